// Text operations that need no character database.
#include "tallyra/text.hpp"
#include "text_internal.hpp"

namespace tallyra {

bool has_lone_surrogate(TextView text) noexcept {
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        // A high surrogate with a low one behind it is a pair. A low surrogate that reaches this
        // test is alone, because those in pairs are skipped together with their high half.
        if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

bool equals_nocase(TextView a, TextView b) {
    if (a.size() == b.size() && is_ascii(a) && is_ascii(b)) {
        for (size_t i = 0; i < a.size(); ++i)
            if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
        return true;
    }
    // Outside ASCII the lengths decide nothing: "ß" and "ss" are equal once folded.
    return compare_nocase(a, b) == 0;
}

}  // namespace tallyra
