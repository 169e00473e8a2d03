// What both text back ends share: the ASCII fast paths.
#pragma once

#include <algorithm>

#include "tallyra/text.hpp"

namespace tallyra {

inline bool is_ascii(TextView t) {
    for (char16_t c : t)
        if (c >= 0x80) return false;
    return true;
}

// Letters outside A to Z come back unchanged, so callers check is_ascii first where full folding
// matters.
inline char16_t ascii_fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

inline int compare_ascii_nocase(TextView a, TextView b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = ascii_fold(a[i]), y = ascii_fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With a common prefix the shorter text comes first: "ab" against "ABC" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace tallyra
