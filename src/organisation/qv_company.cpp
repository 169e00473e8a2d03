#include "organisation/qv_company.hpp"

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/rows.hpp"
#include "frame/session.hpp"
#include "frame/trap.hpp"
#include "frame/work.hpp"

namespace tallyra {

using frame::PrivateFunc;
using frame::trapped;

// An omitted sMother becomes the empty name and an omitted lMotherID becomes 0; either one makes
// the company a root.
const Interface<QVCompany>& QVCompany::interface() {
    static const Interface<QVCompany> i =
        Interface<QVCompany>("_QVCompany", frame::ids::iid(frame::ids::kQVCompany))
            .method("GetList", 0x60030000, &QVCompany::GetList)
            .method("GetNameList", 0x60030001, &QVCompany::GetNameList)
            .method("Refresh", 0x60030002, &QVCompany::Refresh)
            .method("GetID", 0x60030003, &QVCompany::GetID, {P("sCompany")})
            .method("GetIDFromNum", 0x60030004, &QVCompany::GetIDFromNum, {P("sNum")})
            .method("EnumCompany", 0x60030005, &QVCompany::EnumCompany, {P("sCompany").def(Text())})
            .method("Delete", 0x60030006, &QVCompany::Delete, {P("sCompanyID")})
            .method("Add", 0x60030007, &QVCompany::Add,
                    {P("sCompanyName"), P("sNum").opt(), P("sMother").def(Text())})
            .method("ReNameNID", 0x60030008, &QVCompany::ReNameNID,
                    {P("sPrevName"), P("sName"), P("sNum").opt(), P("sMother").def(Text())})
            .method("ReName", 0x60030009, &QVCompany::ReName,
                    {P("lID"), P("sName"), P("sNum").opt(), P("lMotherID").def(int32_t{0})})
            .with(frame::edit_transaction<QVCompany>(0x6003000B, 0x6003000C, 0x6003000D))
            .seal();
    return i;
}

QVCompany::QVCompany() = default;

namespace {

// Ordering by level lists the roots first and each deeper level after the one above it; within a
// level the identifier decides.
constexpr const char* kCompanyListSql =
    "Select FName, FNumber, FLevel, FCompanyID, FMotherID From rtCompany Order By FLevel, FCompanyID";

// The level of the company c stands on, when it becomes a parent: read as an 8-bit unsigned value,
// so a stored level outside 0..255 (or Null) raises.
int32_t parent_level(engine::Cursor& c) {
    return to_byte(c.field(u"FLevel"));
}

// Every write of a company sets all four fields, in this order; id, when asked for, receives the
// row's identifier (a new row's is the one the database gave it).
void save_company(engine::Cursor& c, int32_t level, int32_t mother, const Text& name, const Text& number,
                  int32_t* id = nullptr) {
    frame::save_row(c, [&](engine::Cursor& row) {
        // The levels that arrive here run from 1 to 256: a parent's 0 to 255, plus one. All of
        // them fit the 16-bit value made here.
        row.set_field(u"FLevel", to_integer(Variant(level)));
        row.set_field(u"FMotherID", mother);
        row.set_field(u"FName", name);
        row.set_field(u"FNumber", number);
        if (id) *id = to_long(row.field(u"FCompanyID"));
    });
}

// A parent sought by name: its identifier and level, or nothing when no company has the name.
struct Parent {
    int32_t id = 0;
    int32_t level = 0;
};
std::optional<Parent> parent_named(engine::Cursor& c, const Text& name) {
    // No name means no parent: identifier 0 and level 0, so that a company saved under it gets
    // level 1. A name that is not found answers nullopt instead, and the callers refuse it.
    if (name.empty()) return Parent{};
    if (!frame::seek_name(c, name)) return std::nullopt;
    // Copied out of the row, because the caller's next seek moves c away from the parent.
    Parent p;
    p.id = to_long(c.field(u"FCompanyID"));
    p.level = parent_level(c);
    return p;
}

}  // namespace

Variant QVCompany::GetList() {
    return trapped(u"QVCompany.GetList", Variant(), [] {
        return frame::list_of(*PrivateFunc::database().open_query(kCompanyListSql),
                              {u"FName", u"FNumber", u"FLevel", u"FCompanyID", u"FMotherID"});
    });
}

Variant QVCompany::GetNameList() {
    return trapped(u"QVCompany.GetNameList", Variant(), [] {
        return frame::list_of(*PrivateFunc::database().open_query(kCompanyListSql), {u"FName"});
    });
}

void QVCompany::Refresh() {
    PrivateFunc::company_cursor(true);
}

int32_t QVCompany::GetID(Text& sCompany) {
    engine::Cursor& c = PrivateFunc::company_cursor();
    // Moves the shared cursor as a side effect. 0 means that no company has the name.
    return frame::seek_name(c, sCompany) ? to_long(c.field(u"FCompanyID")) : 0;
}

int32_t QVCompany::GetIDFromNum(Text& sNum) {
    Variant number(sNum);
    // Numbers compare without regard to letter case by the one folding rule of names, on a file and
    // on a server alike.
    auto rows = PrivateFunc::database().open_query(
        "Select FCompanyID From rtCompany Where tallyra_fold(FNumber) = tallyra_fold(?1)", std::span(&number, 1));
    return rows->eof() ? 0 : to_long(rows->field(u"FCompanyID"));
}

Variant QVCompany::EnumCompany(Text& sCompany) {
    // The error value 1 (CVErr(1)) on any failure, never an automation error.
    return trapped(u"QVCompany.EnumCompany", frame::error_value(1), [&] {
        // Finding the parent and listing its children are separate queries. Both see one state of
        // the file, so another writer's change cannot fall between them.
        return frame::consistently([&] {
            engine::Database& db = PrivateFunc::database();
            // Roots are found by their level and not by their parent link, because ReName may
            // store 0 or a negative number as the link of a root.
            if (sCompany.empty())
                return frame::list_of(
                    *db.open_query(
                        "Select FName, FNumber From rtCompany Where FLevel = 1 Order By FCompanyID"),
                    {u"FName", u"FNumber"}, VarType::String);
            frame::NameTest named = frame::name_equals(db, "rtCompany", "FName", sCompany, 1);
            // name_equals supplies the condition together with the value to bind to it; the two
            // have to be used as a pair.
            auto parents = db.open_query("Select FCompanyID From rtCompany Where " + named.sql,
                                         std::span(&named.value, 1));
            // An unknown company answers Empty, which a caller can tell apart from the error value
            // of a failure.
            if (parents->eof()) return Variant();
            // Taken before move_next leaves the first match; the second step only checks whether
            // another company has the same name.
            Variant parent = parents->field(u"FCompanyID");
            parents->move_next();
            if (!parents->eof())
                raise(err::InvalidCall, u"QVCompany",
                      u"More than one company is named '" + sCompany +
                          u"': whose children are meant is unclear.");
            return frame::list_of(
                *db.open_query(
                    "Select FName, FNumber From rtCompany Where FMotherID = ?1 Order By FCompanyID",
                    std::span(&parent, 1)),
                {u"FName", u"FNumber"}, VarType::String);
        });
    });
}

bool QVCompany::Delete(Text& sCompanyID) {
    return trapped(u"QVCompany.Delete", false, [&] {
        // The identifier arrives as text: only a whole number names a row.
        auto id = frame::whole_number(sCompanyID);
        if (!id)
            raise(err::TypeMismatch, u"QVCompany",
                  u"'" + sCompanyID + u"' is not a company identifier (a whole number).");
        // An identifier is a Long: a number beyond its range names no row, on a file as on a server.
        if (*id < INT32_MIN || *id > INT32_MAX) return true;
        Variant key(static_cast<int32_t>(*id));
        PrivateFunc::database().execute("Delete From rtCompany Where FCompanyID = ?1", std::span(&key, 1));
        return true;
    });
}

// -1 covers every refusal: an unknown parent, a parent too deep, a name already in use, and
// anything raised.
int32_t QVCompany::Add(Text& sCompanyName, Text& sNum, Text& sMother) {
    return trapped(u"QVCompany.Add", -1, [&] {
        return frame::atomically("add_company", [&]() -> int32_t {
            engine::Cursor& c = PrivateFunc::company_cursor();
            auto parent = parent_named(c, sMother);
            // The deepest company Add makes is at level 255.
            if (!parent || parent->level > 254) return -1;
            // This seek reuses the cursor that stood on the parent, which is why parent holds
            // copies. Finding the name means refusal, so names stay distinct as far as Add is
            // concerned.
            if (frame::seek_name(c, sCompanyName)) return -1;
            c.add_new();
            int32_t id = 0;
            // Under a parent with identifier 7 at level 2, the new company gets level 3 and parent
            // link 7. With an empty sMother it gets level 1 and link 0.
            save_company(c, parent->level + 1, parent->id, sCompanyName, sNum, &id);
            return id;
        });
    });
}

bool QVCompany::ReNameNID(Text& sPrevName, Text& sName, Text& sNum, Text& sMother) {
    return trapped(u"QVCompany.ReNameNID", false, [&] {
        return frame::atomically("rename_company", [&] {
            engine::Cursor& c = PrivateFunc::company_cursor();
            auto parent = parent_named(c, sMother);
            // sPrevName is sought last because edit works on the row the cursor stands on; in the
            // opposite order the parent's row would be overwritten.
            if (!parent || !frame::seek_name(c, sPrevName)) return false;
            c.edit();
            // All four fields are replaced, so an empty sMother turns the company into a root
            // whatever its parent was before.
            save_company(c, parent->level + 1, parent->id, sName, sNum);
            return true;
        });
    });
}

bool QVCompany::ReName(int32_t& lID, Text& sName, Text& sNum, int32_t& lMotherID) {
    return trapped(u"QVCompany.ReName", false, [&] {
        return frame::atomically("rename_company", [&] {
            engine::Cursor& c = PrivateFunc::company_cursor();
            int32_t level = 0;
            // Only a positive lMotherID is looked up, and it must exist. Otherwise level stays 0
            // and the company is saved at level 1.
            if (lMotherID > 0) {
                if (!frame::seek_key(c, "PrimaryKey", Variant(lMotherID))) return false;
                level = parent_level(c);
            }
            // Must come after the parent's seek, so that edit opens the company's own row. An
            // unknown lID answers false with nothing written.
            if (!frame::seek_key(c, "PrimaryKey", Variant(lID))) return false;
            c.edit();
            // The parent link is the identifier as the caller gave it, 0 or below for a root.
            save_company(c, level + 1, lMotherID, sName, sNum);
            return true;
        });
    });
}

}  // namespace tallyra
