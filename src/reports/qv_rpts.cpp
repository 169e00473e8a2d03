#include "reports/qv_rpts.hpp"

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/rows.hpp"
#include "frame/session.hpp"
#include "frame/trap.hpp"
#include "frame/work.hpp"
#include "reports/print_setting.hpp"

namespace tallyra {

using frame::atomically;
using frame::PrivateFunc;
using frame::trapped;

// Built once, on the first call, and shared from then on. Callers may bind by dispatch id, so the
// numbers must stay as they are: 0 makes Item the default member and -4 marks the enumerator, as
// COM automation defines them, and the put and get of CurrentRptName share one id because they are
// one property. The def() values replace omitted arguments: Add with only a name and a path gets
// an empty owner, permissions 0 and two empty passwords.
const Interface<QVRpts>& QVRpts::interface() {
    static const Interface<QVRpts> i =
        Interface<QVRpts>("_QVRpts", frame::ids::iid(frame::ids::kQVRpts))
            .put("CurrentRptName", 0x68030002, &QVRpts::PutCurrentRptName, {P("sName")})
            .get("CurrentRpt", 0x68030001, &QVRpts::CurrentRpt)
            .returns("QVRpt")
            .get("CurrentRptName", 0x68030002, &QVRpts::GetCurrentRptName)
            .method("ReName", 0x60030003, &QVRpts::ReName,
                    {P("OldName"), P("NewName"), P("OldPath").def(Text()), P("NewPath").def(Text())})
            .method("Add", 0x60030004, &QVRpts::Add,
                    {P("RptName"), P("RptPath"), P("Owner").def(Text()), P("Permissions").def(int32_t{0}),
                     P("ManPwd").def(Text()), P("SuperManPwd").def(Text())})
            .returns("QVRpt")
            .get("Item", 0, &QVRpts::Item, {P("vntIndexKey")})
            .returns("QVRpt")
            .get("Count", 0x68030000, &QVRpts::Count)
            .method("Remove", 0x60030005, &QVRpts::Remove, {P("vntIndexKey")})
            .get("NewEnum", -4, &QVRpts::NewEnum)
            .with(frame::edit_transaction<QVRpts>(0x6003000b, 0x6003000c, 0x6003000d, &QVRpts::Reload))
            .method("Exist", 0x6003000e, &QVRpts::Exist, {P("RptName")})
            .method("GetNameFromPath", 0x6003000f, &QVRpts::GetNameFromPath, {P("RptPath")})
            .method("SetRptSuperPW", 0x60030010, &QVRpts::SetRptSuperPW, {P("mRptName"), P("SuperPW")})
            .method("SetRptManagerPW", 0x60030011, &QVRpts::SetRptManagerPW, {P("mRptName"), P("mPW")})
            .method("SetRptPerm", 0x60030012, &QVRpts::SetRptPerm, {P("mRptName"), P("mPerm")})
            .method("GetRptSuperPW", 0x60030013, &QVRpts::GetRptSuperPW, {P("mRptName")})
            .method("GetRptManagerPW", 0x60030014, &QVRpts::GetRptManagerPW, {P("mRptName")})
            .method("GetRptPerm", 0x60030015, &QVRpts::GetRptPerm, {P("mRptName")})
            .method("HasOwner", 0x60030016, &QVRpts::HasOwner, {P("mRptName")})
            .method("HasSPwd", 0x60030017, &QVRpts::HasSPwd, {P("mRptName")})
            .method("SetHasSPwd", 0x60030018, &QVRpts::SetHasSPwd, {P("mRptName"), P("mHas")})
            .method("GetPrintBuf", 0x60030019, &QVRpts::GetPrintBuf, {P("mRptName")})
            .method("SetPrintBuf", 0x6003001a, &QVRpts::SetPrintBuf, {P("mRptName"), P("bPrintBuf")})
            .seal();
    return i;
}

namespace {

// Tests for a closed database on each call, so no caller has to. The cursor belongs to the
// session: a seek by one member moves it for the others too.
engine::Cursor& report_cursor() {
    auto& c = frame::session().reports;
    if (!c)
        throw AutomationError(engine::code::ObjectInvalid, engine::kEngineSource,
                              u"Object invalid or no longer set: the system database is closed.");
    return *c;
}

// Stands the shared report cursor on the row named name; answers whether there is one.
bool seek_report(const Text& name) {
    return frame::seek_name(report_cursor(), name);
}

// A column that must hold a value; a Null one stops with a clear error.
Variant required(Variant v, const char16_t* field, const Text& report) {
    if (v.is_null())
        raise(err::InvalidUseOfNull, u"",
              u"Invalid use of Null: the registered report '" + report + u"' has no " + Text(field) + u".");
    return v;
}

// A field's text, taken over where it is one.
Text text_or_empty(Variant&& v) {
    // Null reads as the empty text, and a value of another type is converted. The parameter is an
    // rvalue so that a text can be moved out instead of copied.
    if (v.is_text()) return std::move(v.text());
    return v.is_null() ? Text() : to_text(v);
}

QVRpt& as_report(const ObjectRef& o) {
    // The cast is unchecked. It holds because load_rows, Add and ReName put nothing but QVRpt
    // objects into reports_; keep it so.
    return static_cast<QVRpt&>(*o.get());
}

}  // namespace

QVRpts::QVRpts() {
    // The scope must be open before the load, because report_cursor() asks frame::session() for
    // its cursor.
    auto scope = call_scope();
    LoadReports();
}

QVRpts::~QVRpts() = default;

void QVRpts::LoadReports() {
    engine::Cursor& c = report_cursor();
    // One read of the whole register, not a transaction per row, and no write lock for it.
    frame::consistently([&] { load_rows(c); });
}

void QVRpts::load_rows(engine::Cursor& c) {
    c.set_index("SecondKey");
    // No count first (on a server, a round trip of its own): an empty register has no first row.
    try {
        c.move_first();
    } catch (const AutomationError& e) {
        if (e.number() == engine::code::NoCurrentRecord) return;
        throw;
    }
    // Every report's passwords in one read, not a seek each (on a server, a round trip each).
    std::unordered_map<int32_t, Text> passwords = PrivateFunc::ReportPassWords();
    auto password = [&](int32_t id) {
        if (id == 0) return Text();
        auto it = passwords.find(id);
        if (it == passwords.end()) throw AutomationError(frame::errPWD, u"", runtime_message(frame::errPWD));
        return it->second;
    };
    // The fields by position, found once.
    const int name_at = c.field_index(u"FRptName"), path_at = c.field_index(u"FRptPath"),
              owner_at = c.field_index(u"FOwner"), permissions_at = c.field_index(u"FPermissions"),
              manager_at = c.field_index(u"FPwdID"), super_at = c.field_index(u"FSuperPwdID");
    for (; !c.eof(); c.move_next()) {
        auto rpt = make_object<QVRpt>();
        Variant name = c.take_field(name_at);
        if (name.is_null())
            raise(err::InvalidUseOfNull, u"", u"Invalid use of Null: a registered report has no name.");
        rpt->set_name(text_or_empty(std::move(name)));
        const Text& named = rpt->name();
        rpt->set_permissions(to_long(required(c.take_field(permissions_at), u"FPermissions", named)));
        rpt->set_manager_password(password(to_long(required(c.take_field(manager_at), u"FPwdID", named))));
        rpt->set_super_password(password(to_long(required(c.take_field(super_at), u"FSuperPwdID", named))));
        rpt->set_path(text_or_empty(c.take_field(path_at)));
        rpt->set_owner(text_or_empty(c.take_field(owner_at)));
        // A file written before names were compared by case folding may hold two names that are
        // now equal: the first in name order is the one every by-name member finds.
        reports_.add_if_absent(ObjectRef(rpt.get()), rpt->name());
    }
}

void QVRpts::InsertReportRecord(const Text& name, const Text& path, const Text& owner, int32_t permissions,
                                Text manager_password, Text super_password) {
    // The passwords and the row stand or fall together; the name is sought under the write lock,
    // so that no other process can register it in between.
    atomically("insert_report", [&] {
        // Both places are asked: the collection for what this object holds, the table for what was
        // registered since it was loaded. Nothing returns after HandleError, so the insertion
        // relies on it to raise.
        if (reports_.contains(name) || seek_report(name)) {
            int32_t n = frame::errHasRpt;
            PrivateFunc::HandleError(n);
        }
        // The row stores the ids that SetPassWord answers, not the passwords, so both calls come
        // before the row is begun.
        int32_t manager = PrivateFunc::SetPassWord(manager_password);
        int32_t super = PrivateFunc::SetPassWord(super_password);
        engine::Cursor& c = report_cursor();
        c.add_new();
        c.set_field(u"FRptName", name);
        c.set_field(u"FRptPath", path);
        c.set_field(u"FOwner", owner);
        c.set_field(u"FPwdID", manager);
        c.set_field(u"FSuperPwdID", super);
        c.set_field(u"FPermissions", permissions);
        c.update();
    });
}

// Builds the object first, writes the record next and extends the collection last. When the name
// is taken or the write fails, the exception passes through and the collection has not changed.
Ref<QVRpt> QVRpts::Add(Text RptName, Text RptPath, Text Owner, int32_t Permissions, Text ManPwd,
                       Text SuperManPwd) {
    auto rpt = make_object<QVRpt>();
    rpt->set_name(RptName);
    rpt->set_manager_password(ManPwd);
    rpt->set_super_password(SuperManPwd);
    rpt->set_path(RptPath);
    rpt->set_permissions(Permissions);
    // The owner is in the row, but the returned object learns it only at the next load.
    InsertReportRecord(RptName, RptPath, Owner, Permissions, ManPwd, SuperManPwd);
    reports_.add(ObjectRef(rpt.get()), RptName);
    return rpt;
}

void QVRpts::DeleteReportRecord(const Text& name) {
    // A row is never left pointing at a password that was already removed.
    atomically("delete_report", [&] {
        // The seek does two jobs: it proves that the report exists and leaves the cursor on the
        // row that the lines below read and remove.
        if (!seek_report(name)) {
            int32_t n = frame::errNoRpt;
            PrivateFunc::HandleError(n);
        }
        engine::Cursor& c = report_cursor();
        Text empty;
        // The empty text asks for the password's removal. The id answered is dropped, since the
        // row that would hold it goes next.
        PrivateFunc::ChangePassWord(to_long(c.field(u"FPwdID")), empty);
        PrivateFunc::ChangePassWord(to_long(c.field(u"FSuperPwdID")), empty);
        c.remove();
    });
}

void QVRpts::Remove(Variant& vntIndexKey) {
    // The table is sought by name, so the caller's key is first resolved to an entry and its name.
    // The entry leaves the collection only after the row is gone; if the deletion raises, both
    // remain.
    ObjectRef entry = reports_.item(vntIndexKey);
    Text name = as_report(entry).name();
    DeleteReportRecord(name);
    reports_.remove(vntIndexKey);
}

// Answers true also when OldName has no row, in which case nothing changes; a failure answers
// false. The path is replaced only when both paths are given: with OldPath empty and NewPath
// "b.qvs" the stored path stays. OldPath is only tested for being empty, never compared with the
// stored one.
bool QVRpts::ReName(Text OldName, Text NewName, Text OldPath, Text NewPath) {
    return trapped(u"QVRpts.ReName", false, [&] {
        bool replace_path = !NewPath.empty() && !OldPath.empty();
        // A fresh object takes the old one's place in the collection. It is filled from the row
        // before the edit begins; a caller who still holds the old object keeps the old name and
        // path.
        auto rpt = make_object<QVRpt>();
        if (!seek_report(OldName)) return true;
        engine::Cursor& c = report_cursor();
        rpt->set_name(NewName);
        rpt->set_permissions(to_long(c.field(u"FPermissions")));
        rpt->set_manager_password(PrivateFunc::GetPassWord(to_long(c.field(u"FPwdID"))));
        rpt->set_super_password(PrivateFunc::GetPassWord(to_long(c.field(u"FSuperPwdID"))));
        rpt->set_path(replace_path ? NewPath : text_or_empty(c.field(u"FRptPath")));
        rpt->set_owner(text_or_empty(c.field(u"FOwner")));
        // The file first: a name it refuses (another report's) leaves the collection as it was.
        c.edit();
        c.set_field(u"FRptName", NewName);
        if (replace_path) c.set_field(u"FRptPath", NewPath);
        frame::save_row(c);
        // The old key goes first because names compare without regard to case: renaming "Sales" to
        // "SALES" would otherwise find NewName already present and keep the old object.
        if (reports_.contains(OldName)) reports_.remove(Variant(OldName));
        if (!reports_.contains(NewName)) reports_.add(ObjectRef(rpt.get()), NewName);
        return true;
    });
}

// PutCurrentRptName stores its name unchecked, so this is where a name that is not in the
// collection comes to light.
ObjectRef QVRpts::CurrentRpt() {
    return reports_.item(Variant(current_name_));
}

ObjectRef QVRpts::Item(Variant& vntIndexKey) {
    return reports_.item(vntIndexKey);
}

// Answers from the collection, not from the table: a report registered by another process is
// unknown here until Reload().
bool QVRpts::Exist(Text& RptName) {
    return trapped(u"QVRpts.Exist", false, [&] { return reports_.contains(RptName); });
}

// Paths are no key of the collection, so this walks the entries and answers the first match,
// compared without regard to case. No match gives the empty text. A report without a path holds
// the empty text, so an empty RptPath finds the first such report.
Text QVRpts::GetNameFromPath(Text& RptPath) {
    return trapped(u"QVRpts.GetNameFromPath", Text(), [&] {
        for (auto& e : reports_.entries())
            if (equals_nocase(as_report(e.object).path(), RptPath)) return as_report(e.object).name();
        return Text();
    });
}

void QVRpts::Reload() {
    // Clearing comes first because load_rows only adds names that are absent: without it, removed
    // reports would stay and changed ones would keep their old values. If the load then fails, the
    // old entries are gone.
    reports_.clear();
    LoadReports();
}

// ---- values by report name -----------------------------------------------------------------------

namespace {

// Edits the found row with f and saves it; answers false when there is no such row. A failure
// raises, and nothing f did stays (a password it changed included).
template <class F>
bool edit_report(const Text& name, F&& f) {
    // f gets the cursor already standing on the row and must call edit() itself before it sets a
    // field; saving is done here.
    if (!seek_report(name)) return false;
    engine::Cursor& c = report_cursor();
    atomically("edit_report", [&] {
        try {
            f(c);
        } catch (...) {
            // The cursor outlives this call, so the half-made edit is dropped before the error
            // leaves; the next user of the cursor would otherwise meet it.
            c.cancel_update();
            throw;
        }
        frame::save_row(c);
    });
    return true;
}

// The same for members whose failure value is false.
template <class F>
bool edit_report_trapped(const char16_t* member, const Text& name, F&& f) {
    // False therefore means either that there is no such report or that the edit failed; the
    // caller cannot tell which.
    return trapped(member, false, [&] { return edit_report(name, std::forward<F>(f)); });
}

template <class R, class F>
R read_report(const char16_t* member, const Text& name, R none, F&& f) {
    // none answers both for an unknown report and for a failed read. GetRptPerm, for example,
    // gives 0 for a name that is not registered as well as for a stored 0.
    return trapped(member, none, [&]() -> R {
        if (!seek_report(name)) return none;
        return f(report_cursor());
    });
}

void change_password(const Text& name, const char16_t* field, Text password) {
    // The answer of edit_report is dropped, so an unknown name changes nothing and tells the
    // caller nothing.
    edit_report(name, [&](engine::Cursor& c) {
        c.edit();
        // The column holds a password id. ChangePassWord gets the old id with the new text, and
        // the id it answers is written back, since it may differ from the old one.
        c.set_field(field, PrivateFunc::ChangePassWord(to_long(c.field(field)), password));
    });
}

}  // namespace

void QVRpts::SetRptSuperPW(Text mRptName, Text SuperPW) {
    change_password(mRptName, u"FSuperPwdID", std::move(SuperPW));
}

void QVRpts::SetRptManagerPW(Text mRptName, Text mPW) {
    change_password(mRptName, u"FPwdID", std::move(mPW));
}

// Only the row changes. The QVRpt in the collection shows the old permissions until the next
// Reload().
void QVRpts::SetRptPerm(Text mRptName, int32_t mPerm) {
    edit_report(mRptName, [&](engine::Cursor& c) {
        c.edit();
        c.set_field(u"FPermissions", mPerm);
    });
}

// Reads the row and not the loaded object, so a password set through SetRptSuperPW is seen at
// once.
Text QVRpts::GetRptSuperPW(Text mRptName) {
    return read_report(u"QVRpts.GetRptSuperPW", mRptName, Text(), [](engine::Cursor& c) {
        return PrivateFunc::GetPassWord(to_long(c.field(u"FSuperPwdID")));
    });
}

Text QVRpts::GetRptManagerPW(Text mRptName) {
    return read_report(u"QVRpts.GetRptManagerPW", mRptName, Text(), [](engine::Cursor& c) {
        return PrivateFunc::GetPassWord(to_long(c.field(u"FPwdID")));
    });
}

int32_t QVRpts::GetRptPerm(Text mRptName) {
    return read_report(u"QVRpts.GetRptPerm", mRptName, int32_t{0},
                       [](engine::Cursor& c) { return to_long(c.field(u"FPermissions")); });
}

bool QVRpts::HasOwner(Text mRptName) {
    return read_report(u"QVRpts.HasOwner", mRptName, false,
                       [](engine::Cursor& c) { return !to_text(c.field(u"FOwner")).empty(); });
}

// Reads a flag of its own, not the password id: SetRptSuperPW does not change it, only SetHasSPwd
// does in this class.
bool QVRpts::HasSPwd(Text mRptName) {
    return read_report(u"QVRpts.HasSPwd", mRptName, false,
                       [](engine::Cursor& c) { return to_bool(c.field(u"FHasSPwd")); });
}

bool QVRpts::SetHasSPwd(Text mRptName, bool mHas) {
    return edit_report_trapped(u"QVRpts.SetHasSPwd", mRptName, [&](engine::Cursor& c) {
        c.edit();
        c.set_field(u"FHasSPwd", mHas);
    });
}

// Three outcomes: an error value when the read fails, Empty when the report is unknown, otherwise
// the decoded setting.
Variant QVRpts::GetPrintBuf(Text mRptName) {
    return trapped(u"QVRpts.GetPrintBuf", Variant::error(hresult_from_number(1)), [&] {
        if (!seek_report(mRptName)) return Variant();
        engine::Cursor& c = report_cursor();
        Variant type;  // a file opened read-only may predate the column
        // Only the type may be absent. The catch leaves it Empty, and the decoder still gets the
        // stored data.
        try {
            type = c.field(u"FPrintType");
        } catch (const AutomationError&) {
        }
        return reports::decode_print_setting(c.field(u"FPrintData"), type);
    });
}

bool QVRpts::SetPrintBuf(Text mRptName, Variant& bPrintBuf) {
    return edit_report_trapped(u"QVRpts.SetPrintBuf", mRptName, [&](engine::Cursor& c) {
        // Data and type come from one encoding and are saved in one edit, because GetPrintBuf
        // needs the type to decode the data.
        auto [stored, type] = reports::encode_print_setting(bPrintBuf);
        c.edit();
        c.set_field(u"FPrintData", stored);
        c.set_field(u"FPrintType", type);
    });
}

}  // namespace tallyra
