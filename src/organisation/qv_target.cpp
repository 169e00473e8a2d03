#include "organisation/qv_target.hpp"

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/records.hpp"
#include "frame/session.hpp"
#include "frame/trap.hpp"
#include "frame/work.hpp"

namespace tallyra {

using frame::PrivateFunc;
using frame::trapped;

const Interface<QVTarget>& QVTarget::interface() {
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

// A cursor on rtTarget standing on the row named name (no_match() tells whether there is one).
std::unique_ptr<engine::Cursor> seek_target(const Text& name) {
    auto c = PrivateFunc::database().open_table("rtTarget");
    c->set_index("SecondKey");
    Variant key(name);
    c->seek(std::span(&key, 1));
    return c;
}

// The rows of "Select * From rtTarget Order By FID" as a list, or Empty when there are none.
// Nothing is handed out unless every row was read.
template <class Fill>
Variant target_list(const char16_t* member, int columns, Fill fill) {
    return trapped(member, Variant(), [&]() -> Variant {
        auto c = PrivateFunc::database().open_query("Select * From rtTarget Order By FID");
        if (c->eof()) return Variant();
        c->move_last();
        c->move_first();
        int32_t n = c->record_count();
        Array a = columns == 1 ? Array::vector(VarType::Variant, 1, n)
                               : Array(VarType::Variant, {Bound{1, n}, Bound{1, columns}});
        for (int32_t row = 1; !c->eof(); ++row, c->move_next()) fill(a, row, *c);
        return a;
    });
}

}  // namespace

bool QVTarget::Delete(Text& sTarget) {
    // Sought on the key, never pasted into a statement: any name deletes exactly the rows whose
    // name equals it (more than one only in a file written before names were folded).
    return trapped(u"QVTarget.Delete", false, [&] {
        frame::atomically("delete_target", [&] {
            auto c = seek_target(sTarget);
            Variant key(sTarget);
            for (bool found = !c->no_match(); found; found = c->seek(std::span(&key, 1))) c->remove();
        });
        return true;
    });
}

bool QVTarget::ReName(Text& sPrev, Text& sTarget, int32_t& lGroupID, Text& sRForm, Text& sPForm) {
    return trapped(u"QVTarget.ReName", false, [&] {
        auto c = seek_target(sPrev);
        if (!c->no_match()) {
            c->edit();
            c->set_field(u"FName", sTarget);
            c->set_field(u"FGroupID", lGroupID);
            c->set_field(u"FRecentForm", sRForm);
            c->set_field(u"FPrevForm", sPForm);
            c->update();
        }
        return true;
    });
}

bool QVTarget::Add(Text& sTarget, int32_t& lGroupID, Text& sRForm, Text& sPForm) {
    try {
        PrivateFunc::ToDo();
        {
            auto c = seek_target(sTarget);
            if (c->no_match())
                c->add_new();
            else
                c->edit();
            c->set_field(u"FGroupID", lGroupID);
            c->set_field(u"FName", sTarget);
            c->set_field(u"FRecentForm", sRForm);
            c->set_field(u"FPrevForm", sPForm);
            c->update();
        }
        PrivateFunc::DoIt();
        return true;
    } catch (...) {
        frame::record_trapped(u"QVTarget.Add");
        try {
            PrivateFunc::UnDoIt();
        } catch (...) {
        }
        return false;
    }
}

Record QVTarget::GetInfo(Text& sTarget) {
    Record r(frame::T_Target());
    try {
        auto c = seek_target(sTarget);
        if (!c->no_match()) {
            // Member by member: a failing conversion leaves the later members unfilled.
            r.set(u"lID", to_long(c->field(u"FID")));
            r.set(u"sName", to_text(c->field(u"FName")));
            r.set(u"lGroupID", to_long(c->field(u"FGroupID")));
            r.set(u"sRForm", to_text(c->field(u"FRecentForm")));
            r.set(u"sPForm", to_text(c->field(u"FPrevForm")));
        }
    } catch (...) {
        frame::record_trapped(u"QVTarget.GetInfo");
    }
    return r;
}

Variant QVTarget::GetList() {
    return target_list(u"QVTarget.GetList", 5, [](Array& a, int32_t row, engine::Cursor& c) {
        const char16_t* fields[] = {u"FID", u"FName", u"FGroupID", u"FRecentForm", u"FPrevForm"};
        for (int32_t col = 1; col <= 5; ++col) a.set({row, col}, c.field(fields[col - 1]));
    });
}

Variant QVTarget::GetNameList() {
    return target_list(u"QVTarget.GetNameList", 1, [](Array& a, int32_t row, engine::Cursor& c) { a.set({row}, c.field(u"FName")); });
}

}  // namespace tallyra
