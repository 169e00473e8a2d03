/*
 * Converts a class identity between text and the fields of a Guid, reading it with or without
 * braces and writing it with them, in upper case.
 */
#include <cstdio>

#include "tallyra/object.hpp"

namespace tallyra {

namespace {
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

Guid Guid::parse(std::string_view t) {
    // Braces are dropped only as a pair; with just one, the length is 37 and the next check
    // refuses it.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        raise(err::InvalidCall, u"", u"Malformed class identity: " + from_utf8(t));
    uint8_t b[16];
    size_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        // Each group has an even number of digits, so the last pair starts at 34 and i + 1 stays
        // inside the text. A misplaced hyphen gives -1 and is refused.
        int h = hex(t[i]), l = hex(t[i + 1]);
        if (h < 0 || l < 0) raise(err::InvalidCall, u"", u"Malformed class identity: " + from_utf8(t));
        b[n++] = static_cast<uint8_t>(h * 16 + l);
        ++i;
    }
    Guid g;
    g.data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    g.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    g.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
    return g;
}

std::string Guid::str() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return buf;
}

bool Guid::is_null() const {
    return *this == Guid{};
}

}  // namespace tallyra
