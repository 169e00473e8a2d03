// Typed literals on the command line, and the typed printing of results.
//
// Literal syntax (one argument each):
//   str:TEXT            a String (str: alone is the empty text)
//   int:N  long:N       Integer (16-bit) and Long (32-bit)
//   dbl:X               Double
//   bool:true|false     Boolean
//   date:YYYY-MM-DD[ HH:MM[:SS]]
//   empty  null  missing     Empty, Null, and an omitted argument
//   bytes:@FILE         a byte array (from 0) with the file's content
//   bytes:HEX           a byte array from hexadecimal digits ("bytes:" alone is an empty array)
//   array:TYPE:a,b,c    a one-dimensional array from 1 of TYPE (str, int, long, dbl, bool, date, var)
//   array:TYPE:a,b;c,d  a two-dimensional array (rows separated by ";")
//   anything else       a Long when it is a whole number in range, otherwise a String
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tallyra/variant.hpp"

namespace tallyra::tools {

// Raises 5 with a description for a malformed literal.
Variant parse_literal(const std::string& arg);

// "Long 42", "String \"abc\"", "Array Long(1 To 3)" followed by its elements, ...
std::string describe(const Variant& v, int indent = 0);
nlohmann::json to_json(const Variant& v);

// The number of terminal columns a UTF-8 text takes (wide East Asian characters count two).
size_t display_width(const std::string& utf8);

}  // namespace tallyra::tools
