// The stored-condition pattern matcher: any value against any pattern answers, in time linear in
// practice, with the same answer as a plain backtracking reference on short inputs.
#include "frame/engine.hpp"
#include "input.hpp"

using namespace tallyra;

namespace {

// The obvious exponential definition, kept only for short inputs.
bool reference(TextView v, TextView p) {
    if (p.empty()) return v.empty();
    if (p[0] == u'*') {
        for (size_t k = 0; k <= v.size(); ++k)
            if (reference(v.substr(k), p.substr(1))) return true;
        return false;
    }
    if (v.empty()) return false;
    // One-character tokens other than '*' are checked by the engine on their own.
    size_t close = p[0] == u'[' ? p.find(u']') : TextView::npos;
    size_t len = close == TextView::npos ? 1 : close + 1;
    if (!engine::like_pattern(v.substr(0, 1), p.substr(0, len))) return false;
    return reference(v.substr(1), p.substr(len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    Text value = in.text(), pattern = in.text();
    // Mostly wildcard characters, so that the interesting shapes come up often.
    for (auto& c : pattern) {
        static constexpr char16_t kPick[] = u"*?#[]!-aAb1";
        if ((c & 0xC000) == 0) c = kPick[c % 11];
    }
    bool fast = engine::like_pattern(value, pattern);
    if (value.size() <= 12 && pattern.size() <= 12 && fast != reference(value, pattern)) __builtin_trap();
    return 0;
}
