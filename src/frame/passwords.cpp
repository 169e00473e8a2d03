// The password store: passwords scrambled with the edition's key into rtPWD, the salted check
// value of that key, and the seeds drawn for each stored password.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>

#include "frame/edition.hpp"
#include "frame/schema.hpp"
#include "frame/session.hpp"
#include "tallyra/edition.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

const std::string& scramble_key() {
    static const std::string kBuiltIn = kBuiltInScrambleKey;
    // The setting is read at every use (a process may change it) but checked again only when it
    // changes: every password read needs the key.
    thread_local std::string last_key;
    const char* setting = std::getenv("TALLYRA_SCRAMBLE_KEY");
    if (!setting || !*setting) return kBuiltIn;
    if (last_key == setting) return last_key;
    std::string_view key(setting);
    bool ok = key.size() == 15;
    for (char c : key) ok = ok && c >= 'A' && c <= 'Z';
    if (!ok) raise(err::InvalidCall, u"", u"TALLYRA_SCRAMBLE_KEY must be 15 upper-case letters A to Z.");
    return last_key = key;
}

Text bytes_to_stored_text(const std::vector<uint8_t>& bytes) {
    Text t;
    t.reserve(bytes.size());
    for (uint8_t b : bytes) t.push_back(static_cast<char16_t>(0x100 + b));
    return t;
}

namespace {
// The stored text's bytes into out (a reader of many passwords keeps no vector for each).
template <class Bytes>
void stored_text_into(const Text& text, Bytes& out) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x100 || c > 0x1FF) throw AutomationError(errPWD, u"", u"A stored password is damaged.");
        out[i] = static_cast<typename Bytes::value_type>(c - 0x100);
    }
}
}  // namespace

std::vector<uint8_t> stored_text_to_bytes(const Text& text) {
    std::vector<uint8_t> b;
    stored_text_into(text, b);
    return b;
}

namespace {
// Scrambles bytes with the key's letters from seed on. key is read from the setting when empty, so
// that a caller scrambling many passwords reads it once. False where the key or the seed is bad
// and the edition shows that instead of raising.
bool scramble_with(std::span<uint8_t> bytes, int16_t seed, std::string& key) {
    try {
        if (seed < 0) raise(err::InvalidCall);  // the key has no letter before its first
        if (key.empty()) key = scramble_key();
    } catch (const AutomationError& e) {
        if constexpr (kEdition == Edition::Compat) {
            // A message box with the error's own description, no caption; the callers raise 1005.
            os::post_message(u"", e.description());
            return false;
        }
        int32_t n = e.number();
        PrivateFunc::HandleError(n);
    }
    uint8_t window[5];
    for (int i = 0; i < 5; ++i) window[i] = static_cast<uint8_t>(key[static_cast<size_t>((seed + i) % 15)]);
    for (size_t j = 0, w = 0; j < bytes.size(); ++j, w = w == 4 ? 0 : w + 1) bytes[j] ^= window[w];
    return true;
}
}  // namespace

bool PrivateFunc::ScrambleBytes(std::vector<uint8_t>& bytes, int16_t seed) {
    std::string key;
    return scramble_with(bytes, seed, key);
}

int16_t PrivateFunc::DrawSeed() {
    std::uniform_real_distribution<double> next(0.0, 1.0);
    return static_cast<int16_t>(std::nearbyint(next(session().random) * 10000.0));  // halves to even
}

namespace {

// The file keeps a salted check value of the scramble key (salted_check), never the key itself.
// Refuses (1005) a scramble key other than the one the file's passwords were stored with. A file
// written before the check value existed is read as it is; the first password written to it stores
// the value (writing true), inside the caller's unit of work.
// Checks the key against the one the passwords were stored with; key is the setting's key.
void check_scramble_key(Session& s, bool writing, std::string& key) {
    key = scramble_key();
    if (s.key_checked == key && !(writing && s.key_check_missing)) return;
    engine::Database& db = PrivateFunc::database();
    std::unique_ptr<engine::Cursor> row;
    try {
        row = db.open_query("Select FValue From rtSetting Where FName = 'ScrambleKeyCheck'");
    } catch (const AutomationError& e) {
        // A file of an earlier version that could not be upgraded (read-only) has no settings table.
        if (e.number() == engine::code::TableNotFound || e.number() == engine::code::SyntaxError) return;
        throw;
    }
    if (!row->eof()) {
        std::string stored = to_utf8(to_text(row->field(u"FValue")));
        if (!check_matches(stored, key))
            throw AutomationError(
                errPWD, u"",
                u"The passwords of this system database were stored with another scramble key "
                u"(TALLYRA_SCRAMBLE_KEY); they cannot be read or written with this one.");
        s.key_check_missing = false;
    } else if (writing) {
        char salt[17];
        std::snprintf(salt, sizeof salt, "%016llx", static_cast<unsigned long long>(s.random()));
        // The key is fifteen letters, not a word a person chose: one round is as strong as many.
        std::vector<Variant> args{Variant(from_utf8(salted_check(salt, key, 1)))};
        db.execute("Insert Into rtSetting (FName, FValue) Values ('ScrambleKeyCheck', ?1)", args);
        return;  // not remembered: the caller's unit of work may still be rolled back
    } else {
        s.key_check_missing = true;  // nothing to check against yet; reads need not ask again
    }
    s.key_checked = key;
}

// The session's password cursor, the scramble key checked; key is the key, for the caller's reads.
engine::Cursor& password_cursor(Session& s, bool writing, std::string& key) {
    if (!s.passwords) raise(err::ObjectNotSet);
    check_scramble_key(s, writing, key);
    return *s.passwords;
}
engine::Cursor& password_cursor(bool writing) {
    std::string key;
    return password_cursor(session(), writing, key);
}

}  // namespace

// A password's bytes are its UTF-8 form, so that every text survives (the ANSI code page would
// lose the characters it lacks).
Text stored_password(const Text& password, int16_t seed) {
    if (has_lone_surrogate(password))
        raise(err::InvalidCall, u"",
              u"Invalid procedure call or argument: a password holds an unpaired surrogate and cannot be "
              u"stored.");
    std::string u8 = to_utf8(password);
    std::vector<uint8_t> bytes(u8.begin(), u8.end());
    if (!PrivateFunc::ScrambleBytes(bytes, seed)) throw AutomationError(errPWD, u"", runtime_message(errPWD));
    return bytes_to_stored_text(bytes);
}

void keep_scramble_key_check(engine::Database& db) {
    std::random_device rd;
    char salt[17];
    std::snprintf(salt, sizeof salt, "%08x%08x", rd(), rd());
    std::vector<Variant> args{Variant(from_utf8(salted_check(salt, scramble_key(), 1)))};
    db.execute("Delete From rtSetting Where FName = 'ScrambleKeyCheck'");
    db.execute("Insert Into rtSetting (FName, FValue) Values ('ScrambleKeyCheck', ?1)", args);
}

namespace {

Variant seek_password(engine::Cursor& c, int32_t id) {
    c.set_index("PrimaryKey");
    Variant key(id);
    if (!c.seek(std::span(&key, 1))) throw AutomationError(errPWD, u"", runtime_message(errPWD));
    return key;
}

// Fills the row being added or edited, reads the number it keeps and saves it.
int32_t write_password(engine::Cursor& c, int16_t seed, const Text& stored) {
    c.set_field(u"FSeed", seed);
    c.set_field(u"FPassWord", stored);
    int32_t id = to_long(c.field(u"FPwdID"));
    c.update();
    return id;
}

}  // namespace

int32_t PrivateFunc::SetPassWord(Text& sPwd) {
    if (sPwd.empty()) return 0;
    int16_t seed = DrawSeed();
    Text stored = stored_password(sPwd, seed);
    engine::Cursor& c = password_cursor(true);
    c.add_new();
    return write_password(c, seed, stored);
}

namespace {
// A stored password in the clear (read for every report a collection loads: the stored text and
// its bytes are not copied again).
Text unscrambled(const Variant& stored, const Variant& seed, std::string& key) {
    Text converted;
    const Text& text = stored.is_text()   ? stored.text()
                       : stored.is_null() ? converted
                                          : (converted = to_text(stored));
    std::string bytes;  // most passwords fit the string's own buffer
    stored_text_into(text, bytes);
    std::span<uint8_t> span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    if (!scramble_with(span, to_integer(seed), key))
        throw AutomationError(errPWD, u"", runtime_message(errPWD));
    return from_utf8(bytes);
}
}  // namespace

Text PrivateFunc::GetPassWord(int32_t lPwdID) {
    if (lPwdID == 0) return Text();
    std::string key;
    Session& s = session();
    engine::Cursor& c = password_cursor(s, false, key);
    seek_password(c, lPwdID);
    return unscrambled(c.take_field(s.password_text), c.take_field(s.password_seed), key);
}

std::unordered_map<int32_t, Text> PrivateFunc::ReportPassWords() {
    std::string key;              // read once for all of them
    password_cursor(session(), false, key);  // the scramble key is checked as for any read
    std::unordered_map<int32_t, Text> out;
    // Two joins rather than a set of numbers: each a look-up by the password's key.
    auto rows = database().open_query(
        "Select p.FPwdID, p.FPassWord, p.FSeed From rtReport r Join rtPWD p On p.FPwdID = r.FPwdID Union All "
        "Select p.FPwdID, p.FPassWord, p.FSeed From rtReport r Join rtPWD p On p.FPwdID = r.FSuperPwdID");
    out.reserve(static_cast<size_t>(rows->record_count()));
    int id = rows->field_index(u"FPwdID"), stored = rows->field_index(u"FPassWord"),
        seed = rows->field_index(u"FSeed");
    for (; !rows->eof(); rows->move_next()) {
        Variant number = rows->take_field(id);
        if (number.is_null()) continue;
        Variant text = rows->take_field(stored);
        out.emplace(to_long(number), unscrambled(text, rows->take_field(seed), key));
    }
    return out;
}

int32_t PrivateFunc::ChangePassWord(int32_t lPwd, Text& sPwd) {
    int16_t seed = 0;
    Text stored;
    if (!sPwd.empty()) {
        seed = DrawSeed();
        stored = stored_password(sPwd, seed);
    }
    engine::Cursor& c = password_cursor(!sPwd.empty());
    if (lPwd != 0) {
        seek_password(c, lPwd);
        if (sPwd.empty()) {
            c.remove();
            return 0;
        }
        c.edit();
    } else {
        if (sPwd.empty()) return 0;
        c.add_new();
    }
    return write_password(c, seed, stored);
}

}  // namespace tallyra::frame
