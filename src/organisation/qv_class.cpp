/*
 * Keeps the classes of companies, the values each class offers and the values companies hold under
 * them. Every data member does its work inside trapped, which turns whatever is raised into the
 * failure value. Members with several steps also use atomically, nested inside trapped so that an
 * exception reaches the rollback before it is swallowed. Plain action statements go through run
 * with bound values. Work by class name goes through seek_class, and a following edit or removal
 * relies on the position it leaves.
 */
#include "organisation/qv_class.hpp"

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/rows.hpp"
#include "frame/session.hpp"
#include "frame/trap.hpp"
#include "frame/work.hpp"

namespace tallyra {

using frame::PrivateFunc;
using frame::trapped;

// Built once, on the first call, and handed out by reference from then on. ReName's iType defaults
// to 0, the value that leaves the type alone, so a caller changing only the name can omit it.
const Interface<QVClass>& QVClass::interface() {
    static const Interface<QVClass> i =
        Interface<QVClass>("_QVClass", frame::ids::iid(frame::ids::kQVClass))
            .method("GetList", 0x60030000, &QVClass::GetList)
            .method("GetType", 0x60030001, &QVClass::GetType, {P("lID")})
            .method("SetType", 0x60030002, &QVClass::SetType, {P("lID"), P("lType")})
            .method("GetClsList", 0x60030003, &QVClass::GetClsList, {P("lID")})
            .method("AddClsList", 0x60030004, &QVClass::AddClsList, {P("lID"), P("vVal")})
            .method("DelClsList", 0x60030005, &QVClass::DelClsList, {P("lID"), P("vVal")})
            .method("DelAllClsList", 0x60030006, &QVClass::DelAllClsList, {P("lID")})
            .method("SetClsList", 0x60030007, &QVClass::SetClsList, {P("lID"), P("vVal")})
            .method("ReName", 0x60030008, &QVClass::ReName,
                    {P("sPrevName"), P("sName"), P("iType").def(int16_t{0})})
            .method("Add", 0x60030009, &QVClass::Add, {P("sClassName"), P("iType")})
            .method("Remove", 0x6003000A, &QVClass::Remove, {P("sClassName")})
            .with(frame::edit_transaction<QVClass>(0x6003000C, 0x6003000D, 0x6003000E))
            .method("GetCompanyProp", 0x6003000F, &QVClass::GetCompanyProp, {P("lComID")})
            .method("SetCompanyProp", 0x60030010, &QVClass::SetCompanyProp, {P("lComID"), P("vVal")})
            .seal();
    return i;
}

QVClass::QVClass() = default;

namespace {

engine::Database& db() {
    return PrivateFunc::database();
}

// Runs an action statement with its values bound; a statement that ran is a success, also when it
// matched no row.
bool run(std::string_view sql, std::initializer_list<Variant> values) {
    // The span only views the caller's braced list. That list lives until the whole call
    // expression ends, which covers execute.
    db().execute(sql, std::span(values.begin(), values.size()));
    return true;
}

// The session's cursor on rtClass, standing on the class named name when there is one.
engine::Cursor& seek_class(const Text& name, bool& found) {
    engine::Cursor& c = PrivateFunc::table_cursor("rtClass");
    // Callers must test found before using the row: when it is false the cursor stands on no class
    // of that name.
    found = frame::seek_name(c, name);
    return c;
}

// The elements of a one-dimensional array, in index order; anything else raises.
const Array& one_dimensional(const Variant& v) {
    const Array& a = v.array();
    // A two-dimensional array, such as the one SetCompanyProp reads, is refused here instead of
    // being read with a single index.
    if (a.dims() != 1)
        raise(err::SubscriptOutOfRange, u"QVClass", u"A list of values is a one-dimensional array.");
    return a;
}

}  // namespace

Variant QVClass::GetList() {
    return trapped(u"QVClass.GetList", Variant(), [] {
        return frame::list_of(*db().open_query("Select FClsID, FName, FType From rtClass Order By FClsID"),
                              {u"FClsID", u"FName", u"FType"});
    });
}

int32_t QVClass::GetType(int32_t& lID) {
    return trapped(u"QVClass.GetType", 0, [&] {
        Variant id(lID);
        auto rows = db().open_query("Select FType From rtClass Where FClsID = ?1", std::span(&id, 1));
        // 0 is the answer for a class that does not exist as well as for a failure.
        return rows->eof() ? 0 : to_long(rows->field(u"FType"));
    });
}

// True means that the update ran, so an lID matching no class still answers true. An lType of
// 40000 does not fit 16 bits: to_integer raises before the statement runs and the answer is false.
bool QVClass::SetType(int32_t& lID, int32_t& lType) {
    return trapped(u"QVClass.SetType", false, [&] {
        // The type is a 16-bit field: a number outside its range is refused, not cut.
        return run("Update rtClass Set FType = ?1 Where FClsID = ?2", {Variant(to_integer(Variant(lType))), Variant(lID)});
    });
}

Variant QVClass::GetClsList(int32_t& lID) {
    return trapped(u"QVClass.GetClsList", Variant(), [&] {
        Variant id(lID);
        return frame::list_of(
            *db().open_query("Select FValue From rtClsList Where FClsID = ?1 Order By rowid",
                             std::span(&id, 1)),
            {u"FValue"}, VarType::String);
    });
}

bool QVClass::AddClsList(int32_t& lID, Variant& vVal) {
    return trapped(u"QVClass.AddClsList", false, [&] {
        // Inserts without first looking for the class or for an equal value.
        return run("Insert Into rtClsList (FClsID, FValue) Values (?1, ?2)",
                   {Variant(lID), Variant(frame::joined_text(vVal))});
    });
}

// NORTH removes North, and with it every other row of the class that folds to the same text. The
// answer is also true when nothing matched.
bool QVClass::DelClsList(int32_t& lID, Variant& vVal) {
    return trapped(u"QVClass.DelClsList", false, [&] {
        // Values compare as the engine's text keys do, by case folding.
        return run("Delete From rtClsList Where FClsID = ?1 And tallyra_fold(FValue) = ?2",
                   {Variant(lID), Variant(fold_case(frame::joined_text(vVal)))});
    });
}

bool QVClass::DelAllClsList(int32_t& lID) {
    return trapped(u"QVClass.DelAllClsList", false,
                   [&] { return run("Delete From rtClsList Where FClsID = ?1", {Variant(lID)}); });
}

bool QVClass::SetClsList(int32_t& lID, Variant& vVal) {
    return trapped(u"QVClass.SetClsList", false, [&] {
        return frame::atomically("set_class_values", [&] {
            run("Delete From rtClsList Where FClsID = ?1", {Variant(lID)});
            // The old rows are already deleted when the array is examined. If vVal is not a
            // one-dimensional array, the raise passes through atomically, which brings the old
            // rows back, and the call answers false.
            const Array& a = one_dimensional(vVal);
            engine::Cursor& c = PrivateFunc::table_cursor("rtClsList");
            // The counter is wider than the index so that it can step past an upper bound of
            // 2147483647 and end the loop. An array whose upper bound lies below its lower bound
            // adds no row and leaves the class without values.
            for (int64_t i = a.lbound(1); i <= a.ubound(1); ++i) {
                c.add_new();
                frame::save_row(c, [&](engine::Cursor& row) {
                    row.set_field(u"FClsID", lID);
                    row.set_field(u"FValue", a.get({static_cast<int32_t>(i)}));
                });
            }
            return true;
        });
    });
}

int32_t QVClass::ReName(Text& sPrevName, Text& sName, int16_t& iType) {
    return trapped(u"QVClass.ReName", 0, [&] {
        return frame::atomically("rename_class", [&] {
            bool found;
            engine::Cursor& c = seek_class(sPrevName, found);
            // Returning normally releases the savepoint with nothing written.
            if (!found) return 0;
            // Works on the row seek_class found, so no other seek on this cursor may come in
            // between.
            c.edit();
            int32_t id = 0;
            frame::save_row(c, [&](engine::Cursor& row) {
                row.set_field(u"FName", sName);
                if (iType > 0) row.set_field(u"FType", iType);  // 0 or less keeps the type
                id = to_long(row.field(u"FClsID"));
            });
            return id;
        });
    });
}

int32_t QVClass::Add(Text& sClassName, int16_t& iType) {
    return trapped(u"QVClass.Add", 0, [&] {
        return frame::atomically("add_class", [&] {
            bool found;
            engine::Cursor& c = seek_class(sClassName, found);
            // A name already in use answers 0, as a failure does. Outside an edit transaction
            // atomically holds the write lock from the start, so no other writer can add the name
            // between this test and the insert.
            if (found) return 0;
            c.add_new();
            int32_t id = 0;
            frame::save_row(c, [&](engine::Cursor& row) {
                row.set_field(u"FName", sClassName);
                row.set_field(u"FType", iType);
                // FClsID is not set here but read back from the new row. It leaves the callback
                // through id, which the callback captures by reference.
                id = to_long(row.field(u"FClsID"));
            });
            return id;
        });
    });
}

bool QVClass::Remove(Text& sClassName) {
    // Only the class row goes: its offered values and the companies' values under it stay.
    return trapped(u"QVClass.Remove", false, [&] {
        return frame::atomically("remove_class", [&] {
            bool found;
            engine::Cursor& c = seek_class(sClassName, found);
            // Removal acts on the cursor's current row, so it may follow only a successful seek.
            // An unknown name answers false.
            if (found) c.remove();
            return found;
        });
    });
}

Variant QVClass::GetCompanyProp(int32_t& lComID) {
    return trapped(u"QVClass.GetCompanyProp", Variant(), [&] {
        Variant id(lComID);
        return frame::list_of(
            *db().open_query("Select FClsID, FContent From rtClsValue Where FCompanyID = ?1 Order By rowid",
                             std::span(&id, 1)),
            {u"FClsID", u"FContent"});
    });
}

bool QVClass::SetCompanyProp(int32_t& lComID, Variant& vVal) {
    return trapped(u"QVClass.SetCompanyProp", false, [&] {
        return frame::atomically("set_company_properties", [&] {
            // Clears all of the company's values, also those under classes that vVal does not
            // mention: the array is the complete new set.
            run("Delete From rtClsValue Where FCompanyID = ?1", {Variant(lComID)});
            const Array& a = vVal.array();
            // The first dimension runs over the properties. With (1,1) = 3, (1,2) = North, (2,1) =
            // 5 and (2,2) = Retail, the company ends up with North under class 3 and Retail under
            // class 5.
            for (int64_t i = a.lbound(1); i <= a.ubound(1); ++i) {
                auto row = static_cast<int32_t>(i);
                // Index 1 of the second dimension is the class, index 2 the content; a missing
                // index, an empty class or one that is no number fails the whole call.
                Variant cls = a.get({row, 1});
                if (frame::joined_text(cls).empty())
                    raise(err::TypeMismatch, u"QVClass", u"A company property names no class.");
                // The bound values are built before the statement runs, so a class that is no
                // number raises before its row is inserted. Rows from earlier turns of the loop
                // are undone by the rollback.
                run("Insert Into rtClsValue (FClsID, FCompanyID, FContent) Values (?1, ?2, ?3)",
                    {Variant(to_long(cls)), Variant(lComID), Variant(frame::joined_text(a.get({row, 2})))});
            }
            return true;
        });
    });
}

}  // namespace tallyra
