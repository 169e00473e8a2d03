// Automation text: UTF-16 code units, as the automation run time counts lengths and positions.
#pragma once

#include <string>
#include <string_view>

#include "tallyra/api.hpp"

namespace tallyra {

using Text = std::u16string;
using TextView = std::u16string_view;

TALLYRA_API Text from_utf8(std::string_view utf8);
TALLYRA_API std::string to_utf8(TextView text);

// Unicode case folding (full folding, so "Straße" equals "STRASSE"), from the run time's own table
// of the Unicode Character Database: the same on every platform. unicode_version() names the
// table's version, which every folded key a database keeps was made with.
TALLYRA_API const char* unicode_version() noexcept;
TALLYRA_API Text fold_case(TextView text);
TALLYRA_API bool equals_nocase(TextView a, TextView b);
// <0, 0, >0 like strcmp, comparing the case-folded texts by code point.
TALLYRA_API int compare_nocase(TextView a, TextView b);
// One UTF-16 unit case-folded on its own (simple folding), and whether it is a decimal digit.
TALLYRA_API char16_t fold_case_unit(char16_t c);
TALLYRA_API bool is_digit_unit(char16_t c);

// ASCII letters and digits of a byte or a unit, and ASCII upper case: the same in every process
// locale, where the C library's isalpha, isdigit and toupper follow it (a Turkish locale upper-cases
// "i" to a letter outside ASCII; a Latin-1 locale calls accented bytes letters).
constexpr bool ascii_letter(char32_t c) noexcept {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
constexpr bool ascii_digit(char32_t c) noexcept {
    return c >= U'0' && c <= U'9';
}
constexpr char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string ascii_lower(std::string s) {
    for (char& c : s) c = ascii_lower(c);
    return s;
}

// Whether text holds a UTF-16 surrogate unit without its partner: such a text has no UTF-8 or
// stored form that reads back the same.
TALLYRA_API bool has_lone_surrogate(TextView text) noexcept;

// The system ANSI code page: a setting (TALLYRA_ANSI_CODEPAGE, default "GBK"), any
// converter name ICU knows. Characters the code page lacks become its substitution byte.
TALLYRA_API std::string ansi_code_page();
TALLYRA_API void set_ansi_code_page(const std::string& name);  // raises 5 for an unknown name
TALLYRA_API std::string to_ansi(TextView text);
TALLYRA_API Text from_ansi(std::string_view bytes);

// Strict conversions through a named code page ("cp936", "GBK", "windows-1252"): false where a
// byte sequence is not valid in it, or a character has no byte form there, rather than a
// substitution; out then holds what could be converted. Raises 5 for an unknown code page.
TALLYRA_API bool decode_code_page(std::string_view bytes, const std::string& code_page, Text& out);
TALLYRA_API bool encode_code_page(TextView text, const std::string& code_page, std::string& out);

}  // namespace tallyra
