// A system database that a Jet file keeps, brought into a new one of ours (a file or a server
// database) in the one transaction that makes it: every row of every table, identifiers as they
// are, each table's automatic number going on after the highest the Jet file handed out, folded
// keys computed, passwords read with the key they were scrambled with and stored again under ours.
#include <cmath>
#include <random>
#include <unordered_set>

#include "frame/edition.hpp"
#include "frame/engine.hpp"
#include "frame/row_inserter.hpp"
#include "frame/schema.hpp"
#include "frame/session.hpp"
#include "jet/jet.hpp"
#include "tallyra/error.hpp"
#include "tallyra/os.hpp"

namespace tallyra::frame {

namespace {

constexpr int32_t kUnrecognizedFormat = engine::code::UnrecognizedFormat;

Text where_in(const jet::Table& t, const jet::Column& c, uint64_t row) {
    return t.name + u", column " + c.name + u", row " + from_utf8(std::to_string(row));
}

[[noreturn]] void cannot_store(const jet::Table& t, const jet::Column& c, uint64_t row, const Text& why) {
    raise(err::TypeMismatch, engine::kEngineSource,
          u"Cannot import " + where_in(t, c, row) + u": " + why + u"; nothing was kept.");
}

// A Jet value as the field of type type keeps it, exactly, or an error naming where it stands.
Variant field_value(const jet::Value& v, engine::FieldType type, const jet::Table& t, const jet::Column& c,
                    uint64_t row) {
    using K = jet::Value::Kind;
    using F = engine::FieldType;
    if (v.unrepresentable)
        cannot_store(t, c, row,
                     v.kind == K::Text ? u"a text that is not valid in the file's code page"
                                       : u"a value of type " + from_utf8(jet::type_name(c.type)) +
                                             u", which no field of the system database holds");
    if (v.is_null()) return Variant::null();
    auto integral = [&](int64_t i) -> Variant {
        switch (type) {
            case F::Integer:
                if (i < INT16_MIN || i > INT16_MAX) break;
                return Variant(static_cast<int16_t>(i));
            case F::AutoNumber:
            case F::Long:
                if (i < INT32_MIN || i > INT32_MAX) break;
                return Variant(static_cast<int32_t>(i));
            case F::Boolean:
                return Variant(i != 0);
            case F::Double:
                return Variant(static_cast<double>(i));
            case F::Text:
                return Variant(from_utf8(std::to_string(i)));
            default:
                break;
        }
        cannot_store(t, c, row, u"the number " + from_utf8(std::to_string(i)) + u" does not fit the field");
    };
    auto real = [&](double d, bool date) -> Variant {
        if (type == F::Double) return Variant(d);
        if (type == F::Date) return Variant(Date{d});
        if (!date && std::nearbyint(d) == d && std::fabs(d) < 9.2e18)
            return integral(static_cast<int64_t>(d));
        cannot_store(t, c, row, u"a number with a fraction for a whole-number field");
    };
    switch (v.kind) {
        case K::Null:
            return Variant::null();
        case K::Boolean:
            return type == F::Boolean ? Variant(v.integer != 0) : integral(v.integer);
        case K::Byte:
        case K::Integer:
        case K::Long:
            return integral(v.integer);
        case K::Currency:
            if (v.integer % 10000 == 0) return integral(v.integer / 10000);
            if (type == F::Double) {
                double d = static_cast<double>(v.integer) / 10000.0;
                // Kept where the double gives the same amount back, as a Currency conversion would.
                if (std::llround(d * 10000.0) == v.integer) return Variant(d);
            }
            cannot_store(t, c, row, u"a Currency amount this field cannot hold exactly");
        case K::Single:
            return real(static_cast<double>(v.single), false);
        case K::Double:
            return real(v.real, false);
        case K::Date:
            return real(v.real, true);
        case K::Text:
            if (type == F::Text || type == F::LongBinary) return Variant(v.text);
            cannot_store(t, c, row, u"a text for a field of another type");
        case K::Binary:
            if (type == F::LongBinary)
                return Variant(Array::of_bytes(std::vector<uint8_t>(v.bytes.begin(), v.bytes.end())));
            cannot_store(t, c, row, u"binary data for a field of another type");
    }
    cannot_store(t, c, row, u"a value of an unknown kind");
}

Text unknown_password() {
    static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device rd;
    Text out;
    for (int i = 0; i < 24; ++i) out += static_cast<char16_t>(kLetters[rd() % (sizeof kLetters - 1)]);
    return out;
}

bool has_rows(engine::Database& db) {
    for (const char* name : jet::system_tables()) {
        if (ascii_lower(name) == "rtsetting") continue;
        try {
            if (row_count(db, db.table(name)) > 0) return true;
        } catch (const AutomationError& e) {
            if (e.number() != engine::code::TableNotFound) throw;
        }
    }
    return false;
}

// Whether target already holds a system database (answers false for none there at all).
bool target_exists(TextView target, bool& holds_rows) {
    holds_rows = false;
    std::shared_ptr<engine::Database> db;
    if (engine::Database::is_server(target)) {
        EngineLogin login = engine_login();
        db = engine::Database::open_server(to_utf8(target), {}, login.password);
    } else {
        if (!std::filesystem::exists(os::path_of(target))) return false;
        try {
            db = engine::Database::open(os::path_of(target), {});
        } catch (const AutomationError& e) {
            // A file there that is no system database of ours: replaced only when told to.
            if (e.number() != engine::code::UnrecognizedFormat) throw;
            holds_rows = true;
            return true;
        }
    }
    try {
        db->table("rtPWD");
    } catch (const AutomationError& e) {
        if (e.number() == engine::code::TableNotFound) return false;
        throw;
    }
    holds_rows = has_rows(*db);
    return true;
}

// The compatibility edition's file is a workgroup's: where it lists its accounts, the edition's
// engine user must be one of them.
void check_engine_login(const jet::File& f) {
    const jet::Table* accounts = f.find(u"MSysAccounts");
    if (!accounts || kEdition != Edition::Compat) return;
    int name = accounts->column(u"Name");
    if (name < 0) return;
    Text user = from_utf8(engine_login().user);
    bool found = false;
    f.rows(*accounts, [&](std::span<const jet::Value> r) {
        const jet::Value& v = r[static_cast<size_t>(name)];
        if (v.kind == jet::Value::Kind::Text && equals_nocase(v.text, user)) found = true;
    });
    if (!found)
        raise(engine::code::NotAValidLogin, engine::kEngineSource,
              u"Not a valid account name or password: the file's accounts do not include the edition's "
              u"engine user.");
}

}  // namespace

void import_jet_database(const JetImport& in, TextView target) {
    std::unique_ptr<jet::File> file;
    try {
        jet::Options o;
        o.code_page = in.code_page;
        file = std::make_unique<jet::File>(in.file, o);
    } catch (const jet::FormatError& e) {
        raise(kUnrecognizedFormat, engine::kEngineSource,
              u"Unrecognized database format '" + os::text_of(in.file) + u"': " + from_utf8(e.what()) + u".");
    }
    const jet::File& f = *file;
    check_engine_login(f);
    const std::string jet_key = in.key.empty() ? scramble_key() : in.key;
    const std::string ansi = in.code_page.empty() ? ansi_code_page() : in.code_page;

    bool holds_rows = false, exists = target_exists(target, holds_rows);
    if (holds_rows && !in.force)
        raise(58, u"",
              u"File already exists: the system database '" + Text(target) +
                  u"' holds rows; an import replaces them only when told to (--force).");

    Fill fill = [&](engine::Database& to) {
        try {
            bool any_password = false;
            for (const char* name : jet::system_tables()) {
                const jet::Table* t = f.find(from_utf8(name));
                if (!t) continue;
                const engine::TableInfo& dst = to.table(name);
                // Each field of ours from the Jet column of its name, where the file has one.
                std::vector<int> source(dst.columns.size(), -1);
                for (size_t k = 0; k < dst.columns.size(); ++k)
                    if (!dst.columns[k].is_folded) source[k] = t->column(dst.columns[k].name);
                const bool passwords = ascii_lower(name) == "rtpwd";
                int text = t->column(u"FPassWord"), seed = t->column(u"FSeed"), id = t->column(u"FPwdID");
                int auto_column = -1;
                for (size_t k = 0; k < t->columns.size(); ++k)
                    if (t->columns[k].autonumber()) auto_column = static_cast<int>(k);
                int64_t highest = 0;
                uint64_t row = 0;
                std::vector<int32_t> unreadable;
                RowInserter insert(to, dst);
                f.rows(*t, [&](std::span<const jet::Value> r) {
                    ++row;
                    if (passwords && text >= 0 && seed >= 0 && !r[static_cast<size_t>(text)].is_null()) {
                        Text clear;
                        int s = static_cast<int>(r[static_cast<size_t>(seed)].integer);
                        if (!jet::unscramble_password(r[static_cast<size_t>(text)].text, s, jet_key, ansi,
                                                      clear)) {
                            unreadable.push_back(
                                id >= 0 ? static_cast<int32_t>(r[static_cast<size_t>(id)].integer) : 0);
                            // Left out, it is replaced by one no one knows: the row keeps its owner
                            // locked (not opened to all) until an administrator sets a new one.
                            clear = unknown_password();
                        }
                        any_password = true;
                        std::span<Variant> values = insert.next_row();
                        for (size_t k = 0; k < source.size(); ++k) {
                            if (source[k] < 0) continue;
                            const jet::Column& c = t->columns[static_cast<size_t>(source[k])];
                            values[k] = static_cast<int>(k) == dst.column(u"FPassWord")
                                            ? Variant(stored_password(clear, static_cast<int16_t>(s)))
                                            : field_value(r[static_cast<size_t>(source[k])],
                                                          dst.columns[k].type, *t, c, row);
                        }
                    } else {
                        std::span<Variant> values = insert.next_row();
                        for (size_t k = 0; k < source.size(); ++k)
                            if (source[k] >= 0)
                                values[k] =
                                    field_value(r[static_cast<size_t>(source[k])], dst.columns[k].type, *t,
                                                t->columns[static_cast<size_t>(source[k])], row);
                    }
                    if (auto_column >= 0 && !r[static_cast<size_t>(auto_column)].is_null())
                        highest = std::max(highest, r[static_cast<size_t>(auto_column)].integer);
                });
                if (!unreadable.empty() && !in.skip_unreadable_passwords) {
                    auto owners = jet::password_owners(f);
                    Text named;
                    for (size_t i = 0; i < unreadable.size() && i < 10; ++i) {
                        auto it = owners.find(unreadable[i]);
                        named += (i ? u"; " : u"") + from_utf8("row " + std::to_string(unreadable[i])) +
                                 u" (" + (it == owners.end() ? Text(u"no row refers to it") : it->second) +
                                 u")";
                    }
                    raise(errPWD, u"",
                          from_utf8(std::to_string(unreadable.size())) +
                              u" passwords of rtPWD do not read back with this scramble key and code page: " +
                              named + (unreadable.size() > 10 ? u"; …" : u"") +
                              u". Nothing was imported; --skip-unreadable-passwords replaces them with "
                              u"passwords no one knows, "
                              u"to be set again.");
                }
                insert.flush();
                // What was read is what the new database holds, table by table.
                int64_t here = row_count(to, dst), read = static_cast<int64_t>(row);
                if (insert.rows() != read || here != read)
                    raise(engine::code::InvalidOperation, engine::kEngineSource,
                          u"The import of " + from_utf8(name) + u" holds " + from_utf8(std::to_string(here)) +
                              u" rows where '" + os::text_of(in.file) + u"' holds " +
                              from_utf8(std::to_string(read)) + u"; nothing was kept.");
                // The next automatic number goes on after the highest the file handed out.
                if (auto_column >= 0) {
                    int64_t handed = std::max<int64_t>(highest, static_cast<int64_t>(t->next_number) - 1);
                    if (handed > 0)
                        to.keep_sequence(dst, static_cast<int32_t>(std::min<int64_t>(handed, INT32_MAX)));
                }
            }
            if (any_password) keep_scramble_key_check(to);
        } catch (const jet::FormatError& e) {
            raise(kUnrecognizedFormat, engine::kEngineSource,
                  u"Unrecognized database format '" + os::text_of(in.file) + u"': " + from_utf8(e.what()) +
                      u".");
        }
    };
    EngineLogin login = engine_login();
    const EngineLogin* secured = kEdition == Edition::Compat ? &login : nullptr;
    if (engine::Database::is_server(target))
        create_server_database(to_utf8(target), exists, secured, fill);
    else
        create_system_database(os::path_of(target), exists, secured, fill);
}

}  // namespace tallyra::frame
