// Text operations over the ICU character database: UTF-8, case folding and the ANSI code page.
#include "tallyra/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tallyra/error.hpp"
#include "text_internal.hpp"

namespace tallyra {

namespace {

// Reinterprets the same 16-bit units without copying. The result need not be terminated, so
// callers pass the length along.
const UChar* uc(TextView t) {
    return reinterpret_cast<const UChar*>(t.data());
}

}  // namespace

namespace {
// ICU's conversion of the rest of a text, each ill-formed part replaced by U+FFFD.
void append_by_icu(std::string_view utf8, Text& out) {
    size_t at = out.size();
    // One unit per byte is enough: four bytes become at most two units, and an ill-formed byte at
    // most one U+FFFD. A completely filled buffer only gives a "not terminated" warning, which
    // U_FAILURE does not count.
    out.resize(at + utf8.size());
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data() + at), static_cast<int32_t>(utf8.size()), &len,
                         utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) raise(err::InvalidCall, u"", u"Invalid UTF-8 text");
    out.resize(at + static_cast<size_t>(len));
}
}  // namespace

Text from_utf8(std::string_view utf8) {
    // Most texts are ASCII or letters of two and three bytes (stored passwords, Chinese names):
    // decoded here, and anything else (four bytes, ill-formed parts) from there on by ICU.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size(), i = 0;
    while (i < n && p[i] < 0x80) ++i;
    // All bytes are below 0x80 here, so widening each one gives its UTF-16 unit.
    if (i == n) return Text(utf8.begin(), utf8.end());
    Text out(n, u'\0');  // a text never has more UTF-16 units than UTF-8 bytes
    char16_t* const begin = out.data();
    char16_t* d = std::copy(p, p + i, begin);
    // i moves only past complete, valid sequences. Two-byte leads start at C2 because C0 and C1
    // could only begin overlong forms; C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            *d++ = static_cast<char16_t>(c);
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            *d++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
                   (p[i + 2] & 0xC0) == 0x80) {
            // For example, E4 B8 AD gives 0x4000 | 0xE00 | 0x2D = 0x4E2D.
            unsigned v = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) break;  // overlong or a surrogate: ICU's to judge
            *d++ = static_cast<char16_t>(v);
            i += 3;
        } else {
            break;
        }
    }
    // Cuts out to the units written so far before ICU appends the rest. i still stands at the
    // start of the sequence that stopped the loop, so ICU sees it whole. The append may
    // reallocate, so begin and d must not be used after it.
    out.resize(static_cast<size_t>(d - begin));
    if (i < n) append_by_icu(utf8.substr(i), out);
    return out;
}

std::string to_utf8(TextView text) {
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units. A lone surrogate becomes U+FFFD, which also takes three.
    std::string out(text.size() * 3, '\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, uc(text),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) raise(err::InvalidCall, u"", u"Invalid UTF-16 text");
    out.resize(static_cast<size_t>(len));
    return out;
}

// ---- ANSI code page ------------------------------------------------------------------------------

namespace {

struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterDeleter>;

// Guards g_cp_name, which stays empty until it is first asked for or set.
std::mutex g_cp_mutex;
std::string g_cp_name;

// The caller must hold g_cp_mutex and copy the result before releasing it, since the reference is
// to the shared string. The environment is consulted only while no name is stored; an empty
// variable counts as unset and gives GBK.
const std::string& current_cp_locked() {
    if (g_cp_name.empty()) {
        const char* env = std::getenv("TALLYRA_ANSI_CODEPAGE");
        g_cp_name = (env && *env) ? env : "GBK";
    }
    return g_cp_name;
}

ConverterPtr open_converter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !c) raise(err::InvalidCall, u"", u"Unknown code page: " + from_utf8(name));
    return c;
}

// One converter per thread, reopened when the setting changes; converters are not thread-safe.
UConverter* converter() {
    thread_local ConverterPtr conv;
    thread_local std::string conv_name;
    std::string name;
    {
        // Held only to copy the name; opening a converter happens outside the lock.
        std::lock_guard lock(g_cp_mutex);
        name = current_cp_locked();
    }
    if (!conv || conv_name != name) {
        // If opening raises, conv and conv_name both keep their old values and still match, so the
        // next call tries again.
        conv = open_converter(name);
        conv_name = name;
    }
    return conv.get();
}

}  // namespace

std::string ansi_code_page() {
    std::lock_guard lock(g_cp_mutex);
    return current_cp_locked();
}

void set_ansi_code_page(const std::string& name) {
    // The converter made here is closed at once. A refused name raises before the lock is taken
    // and leaves the setting as it was; other threads notice a new name at their next call to
    // converter().
    open_converter(name);  // refuses an unknown name before it becomes the setting
    std::lock_guard lock(g_cp_mutex);
    g_cp_name = name;
}

std::string to_ansi(TextView text) {
    UConverter* c = converter();
    // The converter is reused by all calls on this thread, so state left by an earlier conversion
    // must be cleared.
    ucnv_reset(c);
    UErrorCode status = U_ZERO_ERROR;
    // ICU's worst case is (length + 10) times the largest character size: three units at two bytes
    // each reserve 26 bytes. Characters the code page lacks are substituted by ICU's default
    // callback rather than reported as a failure.
    int32_t cap = UCNV_GET_MAX_BYTES_FOR_STRING(static_cast<int32_t>(text.size()), ucnv_getMaxCharSize(c));
    std::string out(static_cast<size_t>(cap), '\0');
    int32_t len = ucnv_fromUChars(c, out.data(), cap, uc(text), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) raise(err::InvalidCall, u"", u"Cannot convert a text to the ANSI code page");
    out.resize(static_cast<size_t>(len));
    return out;
}

Text from_ansi(std::string_view bytes) {
    UConverter* c = converter();
    ucnv_reset(c);
    UErrorCode status = U_ZERO_ERROR;
    // Two units per byte leave room for bytes that decode to a surrogate pair, plus one for the
    // terminator.
    Text out(bytes.size() * 2 + 1, u'\0');
    int32_t len = ucnv_toUChars(c, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) raise(err::InvalidCall, u"", u"Cannot convert a text from the ANSI code page");
    out.resize(static_cast<size_t>(len));
    return out;
}

namespace {
// A converter for one conversion that stops at the first byte or character it cannot convert.
ConverterPtr strict_converter(const std::string& name) {
    // Always a fresh converter: setting the stop callbacks on the thread's shared one would make
    // to_ansi and from_ansi fail where they now substitute.
    ConverterPtr c = open_converter(name);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return c;
}
}  // namespace

// Answers false and leaves out empty when some byte cannot be converted, so no partial text gets
// through. An unknown code page raises instead, from open_converter.
bool decode_code_page(std::string_view bytes, const std::string& code_page, Text& out) {
    ConverterPtr c = strict_converter(code_page);
    UErrorCode status = U_ZERO_ERROR;
    out.assign(bytes.size() * 2 + 1, u'\0');
    int32_t len =
        ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    out.resize(U_FAILURE(status) ? 0 : static_cast<size_t>(len));
    return U_SUCCESS(status);
}

// The counterpart of decode_code_page with the same contract: false and an empty out for a
// character the code page lacks, an error raised for an unknown code page.
bool encode_code_page(TextView text, const std::string& code_page, std::string& out) {
    ConverterPtr c = strict_converter(code_page);
    UErrorCode status = U_ZERO_ERROR;
    int32_t cap =
        UCNV_GET_MAX_BYTES_FOR_STRING(static_cast<int32_t>(text.size()), ucnv_getMaxCharSize(c.get()));
    out.assign(static_cast<size_t>(cap), '\0');
    int32_t len =
        ucnv_fromUChars(c.get(), out.data(), cap, uc(text), static_cast<int32_t>(text.size()), &status);
    out.resize(U_FAILURE(status) ? 0 : static_cast<size_t>(len));
    return U_SUCCESS(status);
}

}  // namespace tallyra
