// Writes a Jet system database fixture: for the Windows test, the benchmark and a person trying
// an import by hand.
//   make_jet_fixture OUT [--jet3] [--encrypt] [--unreadable] [--colliding] [--minimal] [--reports N]
//                        [--templates N] [--workbook-size BYTES]
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/jet_fixture.hpp"

// Exit status 2 means the command line was wrong, 1 that writing the fixture failed, and 0 that
// the file was written.
int main(int argc, char** argv) {
    namespace fx = tallyra::jet_fixture;
    if (argc < 2) {
        std::cerr << "usage: make_jet_fixture OUT [--jet3] [--encrypt] [--unreadable] [--colliding] "
                     "[--minimal] [--reports N] "
                     "[--templates N] [--workbook-size BYTES]\n";
        return 2;
    }
    fx::Settings s;
    // Options start at index 2 because argv[1] is the output path. A repeated option simply
    // overwrites the earlier setting.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference and moves it onto the value, so the loop's own ++i then steps
        // past it. For "--reports 5" at index 2, i becomes 3 and the next option is read at 4.
        auto number = [&]() -> long {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a number");
            return std::strtol(argv[++i], nullptr, 10);
        };
        if (a == "--jet3")
            s.version = tallyra::jet::Version::Jet3;
        else if (a == "--encrypt")
            s.key = 0x2F1E3D4Cu;
        else if (a == "--unreadable")
            s.unreadable_password = true;
        else if (a == "--colliding")
            s.colliding_names = true;
        else if (a == "--minimal")
            s.minimal = true;
        else if (a == "--reports")
            s.extra_reports = static_cast<int>(number());
        else if (a == "--templates")
            s.extra_templates = static_cast<int>(number());
        else if (a == "--workbook-size")
            s.workbook_size = static_cast<size_t>(number());
        else {
            std::cerr << "make_jet_fixture: unknown option " << a << '\n';
            return 2;
        }
    }
    // Settings are complete before anything is written, so an unknown option returns without
    // reaching this call.
    try {
        fx::write(argv[1], s);
    } catch (const std::exception& e) {
        std::cerr << "make_jet_fixture: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
