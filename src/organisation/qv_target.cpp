/*
 * Answers the by-name calls on rtTarget by seeking a row on the session's one cursor and then
 * reading, removing or filling it, while the two list calls run a query of their own. Because the
 * session shares that cursor, each by-name member seeks afresh before it touches a row and relies
 * on no position left by an earlier call. Rows are written through save_target alone, after the
 * cursor has been put into edit or add mode. Failures are caught at the member's own edge, so
 * callers see a failure value and not an exception.
 */
#include "organisation/qv_target.hpp"

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/records.hpp"
#include "frame/rows.hpp"
#include "frame/session.hpp"
#include "frame/trap.hpp"
#include "frame/work.hpp"

namespace tallyra {

using frame::PrivateFunc;
using frame::trapped;

const Interface<QVTarget>& QVTarget::interface() {
    // A function-local static: built on the first call, once even if threads race for it, then
    // handed out by reference.
    static const Interface<QVTarget> i =
        Interface<QVTarget>("_QVTarget", frame::ids::iid(frame::ids::kQVTarget))
            .method("Delete", 0x60030000, &QVTarget::Delete, {P("sTarget")})
            .method("ReName", 0x60030001, &QVTarget::ReName,
                    {P("sPrev"), P("sTarget"), P("lGroupID"), P("sRForm"), P("sPForm")})
            .method("Add", 0x60030002, &QVTarget::Add,
                    {P("sTarget"), P("lGroupID"), P("sRForm"), P("sPForm")})
            .method("GetInfo", 0x60030003, &QVTarget::GetInfo, {P("sTarget")})
            .returns("T_Target")
            .method("GetList", 0x60030004, &QVTarget::GetList)
            .method("GetNameList", 0x60030005, &QVTarget::GetNameList)
            .with(frame::edit_transaction<QVTarget>(0x60030007, 0x60030008, 0x60030009))
            .seal();
    return i;
}

QVTarget::QVTarget() = default;

namespace {

// The session's cursor on rtTarget, standing on the row named name when there is one.
engine::Cursor& seek_target(const Text& name, bool& found) {
    engine::Cursor& c = PrivateFunc::table_cursor("rtTarget");
    found = frame::seek_name(c, name);
    return c;
}

// Writes a target's four fields into the row being added or edited, and saves it.
void save_target(engine::Cursor& c, const Text& name, int32_t group, const Text& recent,
                 const Text& previous) {
    frame::save_row(c, [&](engine::Cursor& row) {
        row.set_field(u"FName", name);
        row.set_field(u"FGroupID", group);
        row.set_field(u"FRecentForm", recent);
        row.set_field(u"FPrevForm", previous);
    });
}

// Shared by both lists, so that on unchanged data entry k of GetNameList names row k of GetList.
constexpr const char* kTargetListSql = "Select * From rtTarget Order By FID";

}  // namespace

bool QVTarget::Delete(Text& sTarget) {
    // Sought on the key, never pasted into a statement: any name deletes exactly the rows whose
    // name equals it (more than one only in a file written before names were folded).
    return trapped(u"QVTarget.Delete", false, [&] {
        frame::atomically("delete_target", [&] {
            bool found;
            engine::Cursor& c = seek_target(sTarget, found);
            // Removing a row ends its use as a position, so the key is sought again each time.
            // With two rows of equal name the loop seeks three times and removes twice; with an
            // unknown name the body does not run.
            for (; found; found = frame::seek_name(c, sTarget)) c.remove();
        });
        // True says that nothing failed, not that a row was there: an unknown name also answers
        // true.
        return true;
    });
}

bool QVTarget::ReName(Text& sPrev, Text& sTarget, int32_t& lGroupID, Text& sRForm, Text& sPForm) {
    return trapped(u"QVTarget.ReName", false, [&] {
        bool found;
        engine::Cursor& c = seek_target(sPrev, found);
        // An unknown sPrev writes nothing and still answers true. A known one has all four fields
        // overwritten; unlike QVSumCond::ReName, no argument can be left out to keep a stored
        // value.
        if (found) {
            c.edit();
            save_target(c, sTarget, lGroupID, sRForm, sPForm);
        }
        return true;
    });
}

bool QVTarget::Add(Text& sTarget, int32_t& lGroupID, Text& sRForm, Text& sPForm) {
    return frame::in_edit_transaction(u"QVTarget.Add", [&] {
        bool found;
        engine::Cursor& c = seek_target(sTarget, found);
        // A name already present is edited in place, so a second Add replaces the group and both
        // forms of that row and does not make another.
        if (found)
            c.edit();
        else
            c.add_new();
        save_target(c, sTarget, lGroupID, sRForm, sPForm);
    });
}

Record QVTarget::GetInfo(Text& sTarget) {
    // Built before the try block, so the return below has a record to give on every path: full,
    // partly filled after a failure, or as constructed for an unknown name. The trapped helper
    // would answer a fixed failure value and lose the members already set.
    Record r(frame::T_Target());
    try {
        bool found;
        engine::Cursor& c = seek_target(sTarget, found);
        if (found) {
            // Member by member: a failing conversion leaves the later members unfilled.
            r.set(u"lID", to_long(c.field(u"FID")));
            r.set(u"sName", to_text(c.field(u"FName")));
            r.set(u"lGroupID", to_long(c.field(u"FGroupID")));
            r.set(u"sRForm", to_text(c.field(u"FRecentForm")));
            r.set(u"sPForm", to_text(c.field(u"FPrevForm")));
        }
    } catch (...) {
        // Called inside the handler, while the exception is still the current one.
        frame::record_trapped(u"QVTarget.GetInfo");
    }
    return r;
}

Variant QVTarget::GetList() {
    return trapped(u"QVTarget.GetList", Variant(), [] {
        auto rows = PrivateFunc::database().open_query(kTargetListSql);
        return frame::list_of(*rows, {u"FID", u"FName", u"FGroupID", u"FRecentForm", u"FPrevForm"});
    });
}

Variant QVTarget::GetNameList() {
    return trapped(u"QVTarget.GetNameList", Variant(), [] {
        return frame::list_of(*PrivateFunc::database().open_query(kTargetListSql), {u"FName"});
    });
}

}  // namespace tallyra
