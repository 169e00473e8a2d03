// Letter case and digits from the run time's own table of the Unicode Character Database (made
// at build time by unicode/make_tables.py), the same on every platform: a name folded on one
// machine is found on every other, whatever its system's own services would say.
#include <algorithm>

#include "tallyra/text.hpp"
#include "text_internal.hpp"

namespace tallyra {

namespace {

struct FoldEntry {
    char32_t from;
    char32_t to[3];
};
struct UnitEntry {
    char16_t from, to;  // a mapping, or a range's first and last
};
#include "fold_table.inc"

const FoldEntry* full_folding(char32_t c) {
    auto it = std::lower_bound(std::begin(kFullFolding), std::end(kFullFolding), c,
                               [](const FoldEntry& e, char32_t v) { return e.from < v; });
    return it != std::end(kFullFolding) && it->from == c ? it : nullptr;
}

void append(Text& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// Code unit order puts surrogates (D800-DFFF) below E000-FFFF; code point order puts them above.
char32_t point_order(char16_t c) {
    return (c >= 0xD800 && c <= 0xDFFF) ? char32_t{c} + 0x10000 : char32_t{c};
}

}  // namespace

const char* unicode_version() noexcept {
    return kUnicodeVersion;
}

Text fold_case(TextView text) {
    Text out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u < 0x80) {
            out += ascii_fold(u);
            continue;
        }
        char32_t c = u;
        size_t units = 1;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        }
        if (const FoldEntry* e = full_folding(c)) {
            for (char32_t t : e->to)
                if (t) append(out, t);
        } else {
            out.append(text.substr(i, units));
        }
        i += units - 1;
    }
    return out;
}

char16_t fold_case_unit(char16_t c) {
    if (c < 0x80) return ascii_fold(c);
    auto it = std::lower_bound(std::begin(kSimpleFolding), std::end(kSimpleFolding), c,
                               [](const UnitEntry& e, char16_t v) { return e.from < v; });
    return it != std::end(kSimpleFolding) && it->from == c ? it->to : c;
}

bool is_digit_unit(char16_t c) {
    if (c < 0x80) return c >= u'0' && c <= u'9';
    auto it = std::upper_bound(std::begin(kDigitRanges), std::end(kDigitRanges), c,
                               [](char16_t v, const UnitEntry& e) { return v < e.from; });
    return it != std::begin(kDigitRanges) && c <= (it - 1)->to;
}

int compare_nocase(TextView a, TextView b) {
    if (is_ascii(a) && is_ascii(b)) return compare_ascii_nocase(a, b);
    Text x = fold_case(a), y = fold_case(b);
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return point_order(x[i]) < point_order(y[i]) ? -1 : 1;
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

}  // namespace tallyra
