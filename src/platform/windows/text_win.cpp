// Text operations over the Windows API, where there is no ICU: UTF-8 and code pages (letter case
// and digits come from the run time's own table, fold.cpp).
#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "tallyra/error.hpp"
#include "tallyra/text.hpp"
#include "text_internal.hpp"

namespace tallyra {

namespace {

// Windows' wchar_t is 16 bits wide, so the UTF-16 units are viewed in place. A view need not end
// in a zero, so callers pass its length along.
const wchar_t* wc(TextView t) {
    return reinterpret_cast<const wchar_t*>(t.data());
}

// Converts in two calls: the first, given no buffer, returns the number of UTF-16 units, the
// second fills a text of that size. With flags 0 malformed bytes do not fail the conversion;
// decode_code_page is the strict counterpart.
Text from_code_page(UINT cp, std::string_view bytes) {
    // The system call reports a length of 0 as an error, so an empty input has to be answered
    // before it.
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) raise(err::InvalidCall, u"", u"Cannot convert a text to UTF-16");
    Text out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

// The same measure-then-fill pattern the other way. A character the code page lacks is silently
// replaced by the default character; encode_code_page refuses it instead.
std::string to_code_page(UINT cp, TextView text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(cp, 0, wc(text), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) raise(err::InvalidCall, u"", u"Cannot convert a text from UTF-16");
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, wc(text), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

Text from_utf8(std::string_view utf8) {
    return from_code_page(CP_UTF8, utf8);
}

std::string to_utf8(TextView text) {
    return to_code_page(CP_UTF8, text);
}

// ---- ANSI code page ------------------------------------------------------------------------------

namespace {

// Guards g_cp_name, where an empty name means that the setting has not been determined yet.
std::mutex g_cp_mutex;
std::string g_cp_name;

// A code page name as the setting spells it ("GBK", "cp1252", "windows-1252", "UTF-8", "936"),
// as a Windows code page number; 0 for a name Windows does not know.
UINT code_page_number(std::string name) {
    name = ascii_lower(std::move(name));
    struct Named {
        const char* name;
        UINT cp;
    };
    static const Named names[] = {
        {"gbk", 936},  {"gb2312", 936}, {"utf-8", CP_UTF8},    {"utf8", CP_UTF8},   {"shift_jis", 932},
        {"big5", 950}, {"euc-kr", 949}, {"iso-8859-1", 28591}, {"us-ascii", 20127}, {"gb18030", 54936}};
    for (auto& n : names)
        if (name == n.name) return n.cp;
    // The empty prefix comes last and takes bare digits: "windows-1252" leaves "1252", "936" stays
    // whole, and a lone "cp" matches nothing and gives 0.
    for (const char* prefix : {"windows-", "cp", "ibm-", ""}) {
        std::string p = prefix;
        if (name.compare(0, p.size(), p) != 0 || name.size() == p.size()) continue;
        std::string digits = name.substr(p.size());
        // Five digits at most, so that stoul cannot overflow.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) continue;
        UINT cp = static_cast<UINT>(std::stoul(digits));
        return IsValidCodePage(cp) ? cp : 0;
    }
    return 0;
}

// The caller holds g_cp_mutex, for the call and for as long as it uses the returned reference. The
// environment is consulted only while no name is stored; an unset or empty variable gives GBK.
const std::string& current_cp_locked() {
    if (g_cp_name.empty()) {
        const char* env = std::getenv("TALLYRA_ANSI_CODEPAGE");
        g_cp_name = (env && *env) ? env : "GBK";
    }
    return g_cp_name;
}

UINT current_cp() {
    std::lock_guard lock(g_cp_mutex);
    UINT cp = code_page_number(current_cp_locked());
    // A name from the environment is first checked here, not when it is read. Building the message
    // is possible under the lock because from_utf8 never takes it.
    if (!cp) raise(err::InvalidCall, u"", u"Unknown code page: " + from_utf8(current_cp_locked()));
    return cp;
}

}  // namespace

std::string ansi_code_page() {
    std::lock_guard lock(g_cp_mutex);
    return current_cp_locked();
}

void set_ansi_code_page(const std::string& name) {
    // Checked before anything is stored, so a bad name leaves the old setting in force. An empty
    // name is refused too, which keeps empty free to mean "not determined yet".
    if (!code_page_number(name)) raise(err::InvalidCall, u"", u"Unknown code page: " + from_utf8(name));
    std::lock_guard lock(g_cp_mutex);
    g_cp_name = name;
}

std::string to_ansi(TextView text) {
    return to_code_page(current_cp(), text);
}

Text from_ansi(std::string_view bytes) {
    return from_code_page(current_cp(), bytes);
}

// An unknown code page raises; malformed bytes return false with out left empty.
bool decode_code_page(std::string_view bytes, const std::string& code_page, Text& out) {
    UINT cp = code_page_number(code_page);
    if (!cp) raise(err::InvalidCall, u"", u"Unknown code page: " + from_utf8(code_page));
    out.clear();
    if (bytes.empty()) return true;
    int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                nullptr, 0);
    if (n <= 0) return false;
    out.assign(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return true;
}

bool encode_code_page(TextView text, const std::string& code_page, std::string& out) {
    UINT cp = code_page_number(code_page);
    if (!cp) raise(err::InvalidCall, u"", u"Unknown code page: " + from_utf8(code_page));
    out.clear();
    if (text.empty()) return true;
    BOOL defaulted = FALSE;
    // UTF-8 and UTF-7 take no default character: every character has a form there.
    BOOL* used = cp == CP_UTF8 || cp == CP_UTF7 ? nullptr : &defaulted;
    // Without WC_NO_BEST_FIT_CHARS a lookalike could stand in unnoticed, such as A for Ā in 1252.
    // For UTF-8 the other flag makes an unpaired surrogate an error.
    DWORD flags = used ? WC_NO_BEST_FIT_CHARS : WC_ERR_INVALID_CHARS;
    int n =
        WideCharToMultiByte(cp, flags, wc(text), static_cast<int>(text.size()), nullptr, 0, nullptr, used);
    // The measuring call already sets defaulted, so a lossy text is refused before out receives
    // anything.
    if (n <= 0 || defaulted) return false;
    out.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, flags, wc(text), static_cast<int>(text.size()), out.data(), n, nullptr, used);
    return true;
}

}  // namespace tallyra
