// A client process for the reliability tests: it writes through the component as an application
// would and acknowledges on standard output each write the component reported as done.
//
//   reliability_writer batch ID COUNT   COUNT reports with passwords, COUNT targets, COUNT password
//                                       changes; exits 1 on the first call that fails
//   reliability_writer loop ID          adds and re-passwords reports until it is killed
//   reliability_writer same ID COUNT GO adds the reports Shared-0 .. Shared-COUNT-1, which other
//                                       writers add at the same moment: connected, it waits for
//                                       the file GO to appear, then starts
//
// Acknowledgements: "A name" after Add, "T name" after a target's Add, "C name" after
// SetRptManagerPW, "D name" when Add refused a name another writer had added (1002). Each line is
// written whole and flushed before the next call.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tallyra/client.hpp"

using namespace tallyra;

namespace {

void ack(char kind, const std::string& name) {
    std::printf("%c %s\n", kind, name.c_str());
    std::fflush(stdout);
}

std::string report_name(int id, int i) {
    return "P" + std::to_string(id) + "-R" + std::to_string(i);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s batch ID COUNT | loop ID | same ID COUNT\n", argv[0]);
        return 64;
    }
    std::string mode = argv[1];
    int id = std::atoi(argv[2]);
    int count = argc > 3 ? std::atoi(argv[3]) : 0;
    try {
        Object rpts = Object::create(u"Tallyra.QVRpts");
        Object targets = Object::create(u"Tallyra.QVTarget");
        if (mode == "same") {
            rpts.call(u"Exist", u"Shared-0");  // connected before the start
            while (argc > 4 && !std::filesystem::exists(argv[4]))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; mode == "same" && i < count; ++i) {
            std::string name = "Shared-" + std::to_string(i);
            try {
                rpts.call(u"Add", from_utf8(name), from_utf8("/reports/" + std::to_string(id) + ".xls"));
                ack('A', name);
            } catch (const AutomationError& e) {
                if (e.number() != 1002) throw;
                ack('D', name);
            }
        }
        if (mode == "same") return 0;
        for (int i = 0; mode == "loop" || i < count; ++i) {
            std::string name = report_name(id, i);
            Text n = from_utf8(name);
            rpts.call(u"Add", n, from_utf8("/reports/" + name + ".xls"), u"owner", int32_t{0},
                      from_utf8("m-" + name), from_utf8("s-" + name));
            ack('A', name);
            if (mode == "batch") {
                std::string target = "P" + std::to_string(id) + "-T" + std::to_string(i);
                if (targets.call(u"Add", from_utf8(target), int32_t{id}, u"=A1", u"=B1") != Variant(true)) {
                    std::fprintf(stderr, "target %s was not added\n", target.c_str());
                    return 1;
                }
                ack('T', target);
            }
            rpts.call(u"SetRptManagerPW", n, from_utf8("c-" + name));
            ack('C', name);
        }
    } catch (const AutomationError& e) {
        std::fprintf(stderr, "error %d (%s): %s\n", e.number(), to_utf8(e.source()).c_str(),
                     to_utf8(e.description()).c_str());
        return 1;
    }
    return 0;
}
