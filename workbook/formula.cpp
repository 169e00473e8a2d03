// Cell references and the shifting of formulas, as a shared formula reads in each of its cells.
#include <algorithm>
#include <string>

#include "tallyra/text.hpp"
#include "xlsx.hpp"

namespace tallyra::workbook {

namespace {

// Counts in base 26 without a zero digit: A to Z are 1 to 26, so "AA" gives 1 * 26 + 1 = 27.
// Callers pass at most three ASCII letters, which keeps the result far inside int32_t.
int32_t column_number(std::string_view letters) {
    int32_t col = 0;
    for (char c : letters) col = col * 26 + (ascii_upper(c) - 'A' + 1);
    return col;
}

// The inverse of column_number. Taking 1 off before each remainder and division makes up for the
// missing zero digit: 28 gives 27 % 26 = 1, a B, then 27 / 26 = 1, an A in front of it, so "AB".
std::string column_letters(int32_t col) {
    std::string out;
    for (; col > 0; col = (col - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    return out;
}

// Bytes from 0x80 up are parts of UTF-8 characters; counting them as word characters keeps the A1
// in a name like "éA1" from being shifted.
bool is_word_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// Takes a plain reference without $, in either letter case. When only the final range check fails,
// as for "A0", row and col have already been overwritten, so use them only on true.
bool parse_cell_ref(std::string_view text, int32_t& row, int32_t& col) {
    size_t i = 0;
    while (i < text.size() && ascii_letter(text[i])) ++i;
    if (i == 0 || i > 3 || i == text.size()) return false;
    int64_t r = 0;
    for (size_t j = i; j < text.size(); ++j) {
        if (!ascii_digit(text[j])) return false;
        r = r * 10 + (text[j] - '0');
        // Tested after each digit, so a digit run of any length cannot overflow r.
        if (r > kMaxRow) return false;
    }
    col = column_number(text.substr(0, i));
    row = static_cast<int32_t>(r);
    return row >= 1 && col >= 1 && col <= kMaxCol;
}

// Walks the formula once, left to right, and moves its relative references by drow and dcol, the
// distance from the cell it was written for. "A1+$B$2" moved by one row and two columns reads
// "C2+$B$2".
std::string shift_formula(std::string_view f, int32_t drow, int32_t dcol) {
    std::string out;
    size_t i = 0;
    // Answers 0 for a position off the sheet, which no real row or column has; callers turn it
    // into #REF!. The sum is made in 64 bits so that it cannot overflow.
    auto shifted = [&](bool absolute, int32_t value, int32_t delta, int32_t max) -> int32_t {
        if (absolute || delta == 0) return value;
        int64_t v = int64_t{value} + delta;
        return v < 1 || v > max ? 0 : static_cast<int32_t>(v);
    };
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') {  // a text, or a quoted sheet name: copied whole
            size_t j = i + 1;
            while (j < f.size()) {
                // A doubled quote stands for one inside the text and does not end it.
                if (f[j] == c && j + 1 < f.size() && f[j + 1] == c)
                    j += 2;
                else if (f[j] == c)
                    break;
                else
                    ++j;
            }
            // Without a closing quote j is already at the end, and the limit keeps it there.
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        bool starts_word =
            (ascii_letter(c) || c == '$' || ascii_digit(c)) && (i == 0 || !is_word_char(f[i - 1]));
        if (!starts_word) {
            out += c;
            ++i;
            continue;
        }
        // A reference: [$]letters[$]digits, [$]letters:[$]letters, or [$]digits:[$]digits.
        size_t j = i;
        bool col_abs = false, row_abs = false;
        if (f[j] == '$') col_abs = true, ++j;
        size_t letters_at = j;
        while (j < f.size() && ascii_letter(f[j])) ++j;
        size_t letters = j - letters_at;
        if (j < f.size() && f[j] == '$' && letters > 0) row_abs = true, ++j;
        size_t digits_at = j;
        while (j < f.size() && ascii_digit(f[j])) ++j;
        size_t digits = j - digits_at;
        // A following '(' marks a function such as LOG10(, a following '!' a sheet name such as
        // AB1!; neither may be shifted.
        bool ends = j == f.size() || (!is_word_char(f[j]) && f[j] != '(' && f[j] != '!');
        // Both corners of a range like A1:B2 pass here separately, as the colon ends the first
        // one.
        if (letters >= 1 && letters <= 3 && digits >= 1 && ends) {
            int32_t row = 0, col = 0;
            if (parse_cell_ref(
                    std::string(f.substr(letters_at, letters)) + std::string(f.substr(digits_at, digits)),
                    row, col)) {
                int32_t r = shifted(row_abs, row, drow, kMaxRow), k = shifted(col_abs, col, dcol, kMaxCol);
                if (r == row && k == col)  // not moved: kept as written
                    out.append(f.substr(i, j - i));
                else if (r == 0 || k == 0)
                    out += "#REF!";
                else
                    out +=
                        (col_abs ? "$" : "") + column_letters(k) + (row_abs ? "$" : "") + std::to_string(r);
                i = j;
                continue;
            }
        }
        // A whole column (A:C) or a whole row (2:5) range.
        auto part = [&](size_t at, bool want_letters, size_t& end, bool& abs, int32_t& value) {
            end = at;
            abs = end < f.size() && f[end] == '$';
            if (abs) ++end;
            size_t from = end;
            while (end < f.size() && (want_letters ? ascii_letter(f[end]) : ascii_digit(f[end]))) ++end;
            // Seven digits at most also keep std::stoi below from overflowing.
            if (end == from || end - from > (want_letters ? 3u : 7u)) return false;
            std::string_view v = f.substr(from, end - from);
            value = want_letters ? column_number(v) : std::stoi(std::string(v));
            return end == f.size() || !is_word_char(f[end]);
        };
        bool range = false;
        // Both sides must be of one kind, so "A:5" matches in neither pass.
        for (bool want_letters : {true, false}) {
            size_t end1 = 0, end2 = 0;
            bool abs1 = false, abs2 = false;
            int32_t v1 = 0, v2 = 0;
            if (part(i, want_letters, end1, abs1, v1) && end1 < f.size() && f[end1] == ':' &&
                part(end1 + 1, want_letters, end2, abs2, v2)) {
                int32_t max = want_letters ? kMaxCol : kMaxRow, delta = want_letters ? dcol : drow;
                int32_t a = shifted(abs1, v1, delta, max), b = shifted(abs2, v2, delta, max);
                auto text = [&](bool abs, int32_t v) {
                    return (abs ? "$" : "") + (want_letters ? column_letters(v) : std::to_string(v));
                };
                // "A:$C" moved one column becomes "B:$C"; if either side leaves the sheet, a
                // single #REF! replaces the whole range.
                if (a == v1 && b == v2)
                    out.append(f.substr(i, end2 - i));
                else
                    out += a == 0 || b == 0 ? "#REF!" : text(abs1, a) + ":" + text(abs2, b);
                j = end2;
                range = true;
                break;
            }
        }
        if (!range) {
            // Anything else that begins here (a name, a function, a number) is copied whole.
            j = i + 1;
            while (j < f.size() && (is_word_char(f[j]) || f[j] == '$')) ++j;
            // Copying the word in one go keeps its tail from being read as a reference, like the
            // E5 in the number 1E5.
            out.append(f.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

}  // namespace tallyra::workbook
