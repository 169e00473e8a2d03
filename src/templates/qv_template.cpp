/*
 * Stores report templates and the reports that companies file from them, and reads both back by
 * name or by key. A template is one rtRptGroup row plus a rtSumFormula row for each formula cell;
 * a filing is one rtRptContent row with rtRptDetail rows pointing to it. Writers first read the
 * caller's workbook object completely, then write in a transaction or savepoint. Passwords are
 * kept elsewhere, and the rows hold only their ids. Apart from GetSumFormula, which answers an
 * error value, members turn a failure into a plain value such as false, 0 or Empty.
 */
#include "templates/qv_template.hpp"

#include <array>
#include <exception>
#include <optional>
#include <vector>

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/records.hpp"
#include "frame/rows.hpp"
#include "frame/session.hpp"
#include "frame/trap.hpp"
#include "frame/work.hpp"
#include "tallyra/client.hpp"
#include "tallyra/os.hpp"

namespace tallyra {

using frame::PrivateFunc;
using frame::trapped;

// sSuperPwd is optional, and AddCompanyRpt treats an omitted one differently from an empty one.
// The edit transaction gets no reload function here because this class keeps no collection that a
// rollback would leave out of date.
const Interface<QVTemplate>& QVTemplate::interface() {
    static const Interface<QVTemplate> i =
        Interface<QVTemplate>("_QVTemplate", frame::ids::iid(frame::ids::kQVTemplate))
            .method("GetList", 0x60030000, &QVTemplate::GetList)
            .method("GetQvsFile", 0x60030001, &QVTemplate::GetQvsFile, {P("sRptName")})
            .method("Add", 0x60030002, &QVTemplate::Add, {P("sRptName"), P("pQvs"), P("sPwd"), P("sSPwd")})
            .method("Save", 0x60030003, &QVTemplate::Save, {P("sRptName"), P("pQvs"), P("sPwd"), P("sSPwd")})
            .method("Exist", 0x60030004, &QVTemplate::Exist, {P("sRptName")})
            .method("Delete", 0x60030005, &QVTemplate::Delete, {P("sRptName")})
            .method("ReName", 0x60030006, &QVTemplate::ReName, {P("sPrevName"), P("sRptName")})
            .method("GetSumFormula", 0x60030007, &QVTemplate::GetSumFormula, {P("sRptName")})
            .with(frame::edit_transaction<QVTemplate>(0x60030009, 0x6003000A, 0x6003000B))
            .method("GetExist", 0x6003000C, &QVTemplate::GetExist, {P("sRptName"), P("lYear"), P("lPeriod")})
            .method("GetCompanyRpt", 0x6003000D, &QVTemplate::GetCompanyRpt,
                    {P("lCompanyID"), P("lRptGroupID"), P("lYear"), P("lPeriod")})
            .method("AddCompanyRpt", 0x6003000E, &QVTemplate::AddCompanyRpt,
                    {P("pQvs"), P("vDetail"), P("sPwd"), P("sSuperPwd").opt()})
            .method("CompactRpt", 0x6003000F, &QVTemplate::CompactRpt)
            .seal();
    return i;
}

QVTemplate::QVTemplate() = default;

namespace {

engine::Database& db() {
    return PrivateFunc::database();
}

// The session's cursor on rtRptGroup, standing on the template named name when there is one.
engine::Cursor& seek_template(const Text& name, bool& found) {
    // When found is false there is no row to rely on: a caller must begin a new one or stop. The
    // cursor is shared, so it should be used before anything else seeks in the same table.
    engine::Cursor& c = PrivateFunc::table_cursor("rtRptGroup");
    found = frame::seek_name(c, name);
    return c;
}

// The test "FRptGroupID / FGroupID is the template named name", bound as ?param.
frame::NameTest template_named(const Text& name, int param) {
    // Turns the name test into a subquery that callers put after an equals sign. The name itself
    // travels in t.value and must be bound as that parameter. An unknown name makes the subquery
    // NULL, and a comparison with NULL is never true, so the outer query finds no rows instead of
    // failing.
    frame::NameTest t = frame::name_equals(db(), "rtRptGroup", "FGroupName", name, param);
    t.sql = "(Select FGroupID From rtRptGroup Where " + t.sql + ")";
    return t;
}

// Cuts the space character only; tabs and line breaks stay. Once a first non-blank is found there
// must be a last one, so the second search cannot fail: "  =A1 " has b = 2 and a last non-blank at
// 4, which gives 4 - 2 + 1 = 3 characters, "=A1".
Text without_outer_blanks(const Text& t) {
    size_t b = t.find_first_not_of(u' ');
    if (b == Text::npos) return Text();
    return t.substr(b, t.find_last_not_of(u' ') - b + 1);
}

// The summary formulas of a workbook: every cell whose text, blanks cut at both ends, begins
// with "=".
struct Formula {
    int32_t row, col;
    Text text;
};

// What a template or a filing keeps of the caller's workbook object, reached late-bound (every
// member a read, by name). It is read whole before any write begins, so that no read of the
// object, however long its scan, holds the database's write lock.
struct WorkbookContents {
    Variant blob, printer_setting;
    std::vector<Formula> formulas;
};

// The first non-blank character decides: "  =B2" is kept as "=B2", while "x=1", blank and empty
// cells are passed over.
void take_formula(std::vector<Formula>& out, int32_t r, int32_t c, const Variant& cell) {
    Variant text = cell.is_text() ? cell : Variant(to_text(cell));
    // Most cells are no formula: looked at in place, copied only when one is.
    const Text& t = text.text();
    size_t first = t.find_first_not_of(u' ');
    if (first == Text::npos || t[first] != u'=') return;
    out.push_back({r, c, without_outer_blanks(t)});
}

// With formulas false only the content and the printer setting are read, which spares a filing the
// scan of the cells.
WorkbookContents read_workbook(const ObjectRef& ref, bool formulas) {
    Object o(ref);
    if (o.is_nothing()) raise(err::ObjectNotSet, u"QVTemplate", u"No workbook object was given.");
    WorkbookContents book;
    std::vector<Variant> none;
    book.blob = o.invoke(u"Blob", InvokeKind::PropertyGet, none);
    book.printer_setting = o.invoke(u"PrinterSetting", InvokeKind::PropertyGet, none);
    if (!formulas) return book;
    // The component's own workbook lists the cells it holds; any other object is walked cell by
    // cell over its used range: Rows read once, Cols again for every row.
    DispId stored_id;
    // Asking for the id shows by its return code whether the object has the member, so another
    // kind of workbook leads to the walk below and not to an error.
    if (o.ref()->get_id_of_name(u"StoredCells", stored_id) == kOk) {
        Variant cells = o.invoke(stored_id, InvokeKind::PropertyGet, none);
        // Empty means that no cells are held; array() is not asked of it.
        if (cells.is_empty()) return book;
        const Array& a = cells.array();
        // Each line of the array is row, column and formula. The columns are counted from the
        // second dimension's own lower bound: with a lower bound of 0 they are 0, 1 and 2, with 1
        // they are 1, 2 and 3.
        for (int32_t i = a.lbound(1); i <= a.ubound(1); ++i)
            take_formula(book.formulas, to_long(a.get({i, a.lbound(2)})),
                         to_long(a.get({i, a.lbound(2) + 1})), a.get({i, a.lbound(2) + 2}));
        return book;
    }
    DispId rows_id = o.id_of(u"Rows"), cols_id = o.id_of(u"Cols"), cell_id = o.id_of(u"CellFormula");
    int32_t rows = to_long(o.invoke(rows_id, InvokeKind::PropertyGet, none));
    for (int32_t r = 1; r <= rows; ++r) {
        none.clear();
        int32_t cols = to_long(o.invoke(cols_id, InvokeKind::PropertyGet, none));
        for (int32_t c = 1; c <= cols; ++c) {
            // The cell's arguments are the row and then the column, both counted from 1.
            std::array<Variant, 2> at{Variant(r), Variant(c)};
            take_formula(book.formulas, r, c, o.invoke(cell_id, InvokeKind::PropertyGet, at));
        }
    }
    return book;
}

// Adds without looking for rows that are already there, so a template that existed before needs
// delete_formulas first. The order of insertion matters too: GetSumFormula reads the rows back by
// rowid.
void insert_formulas(int32_t id, const WorkbookContents& book) {
    for (const Formula& f : book.formulas) {
        std::array<Variant, 4> row{Variant(id), Variant(f.row), Variant(f.col), Variant(f.text)};
        db().execute("Insert Into rtSumFormula (FGroupID, FRow, FCol, FFormula) Values (?1, ?2, ?3, ?4)",
                     row);
    }
}

// Fills the template row being added or edited, its fields in their order, and saves it; answers
// its FGroupID. New password rows are stored every time: files written before rely on it.
int32_t save_template(engine::Cursor& c, const Text& name, const WorkbookContents& book, Text& pwd,
                      Text& super_pwd) {
    int32_t id = 0;
    frame::save_row(c, [&](engine::Cursor& row) {
        row.set_field(u"FContent", book.blob);
        row.set_field(u"FGroupName", name);
        row.set_field(u"FPwdID", PrivateFunc::SetPassWord(pwd));
        row.set_field(u"FSuperPwdID", PrivateFunc::SetPassWord(super_pwd));
        // Set whatever super_pwd holds, an empty text included.
        row.set_field(u"FHasSPwd", true);
        row.set_field(u"FPrintData", book.printer_setting);
        // The id is read while the row is still open, so callers need no further seek to attach
        // the formulas.
        id = to_long(row.field(u"FGroupID"));
    });
    return id;
}

// The workbook read ahead of a write; a failure is kept and raised inside the write, where the
// member's own failure handling (and its edit transaction) meet it as before.
struct ReadAhead {
    // After construction exactly one of the two is set: the book, or the exception that stopped
    // the reading.
    std::optional<WorkbookContents> book;
    std::exception_ptr failed;
    ReadAhead(const ObjectRef& ref, bool formulas) {
        try {
            book = read_workbook(ref, formulas);
        } catch (...) {
            failed = std::current_exception();
        }
    }
    const WorkbookContents& get() const {
        // The failure must be tested first, since book is empty in that case and may not be
        // dereferenced.
        if (failed) std::rethrow_exception(failed);
        return *book;
    }
};

void delete_formulas(int32_t id) {
    Variant key(id);
    db().execute("Delete From rtSumFormula Where FGroupID = ?1", std::span(&key, 1));
}

}  // namespace

Variant QVTemplate::GetList() {
    // Template 1 is never listed.
    return trapped(u"QVTemplate.GetList", Variant(), [] {
        return frame::list_of(*db().open_query("Select FGroupName From rtRptGroup Where FGroupID > 1 Order By FGroupID"),
                              {u"FGroupName"}, VarType::String);
    });
}

// Answers an array with the bounds 1 to 4: content, printer setting, password and super password.
// An unknown name gives Empty.
Variant QVTemplate::GetQvsFile(Text& sRptName) {
    return trapped(u"QVTemplate.GetQvsFile", Variant(), [&] {
        bool found;
        engine::Cursor& c = seek_template(sRptName, found);
        if (!found) return Variant();
        Array a = Array::vector(VarType::Variant, 1, 4);
        a.set({1}, c.field(u"FContent"));
        a.set({2}, c.field(u"FPrintData"));
        int32_t pwd = to_long(c.field(u"FPwdID")), super_pwd = to_long(c.field(u"FSuperPwdID"));
        a.set({3}, Variant(PrivateFunc::GetPassWord(pwd)));
        a.set({4}, Variant(PrivateFunc::GetPassWord(super_pwd)));
        return Variant(std::move(a));
    });
}

// A name that already exists is no error: its row is overwritten and keeps its FGroupID. The
// workbook is read before the transaction opens, and a failed reading is raised inside it by
// read.get().
bool QVTemplate::Add(Text& sRptName, ObjectRef& pQvs, Text& sPwd, Text& sSPwd) {
    ReadAhead read(pQvs, true);
    return frame::in_edit_transaction(u"QVTemplate.Add", [&] {
        const WorkbookContents& book = read.get();
        bool found;
        engine::Cursor& c = seek_template(sRptName, found);
        if (found)
            c.edit();
        else
            c.add_new();
        int32_t id = save_template(c, sRptName, book, sPwd, sSPwd);
        // A new template has no formulas yet; only an existing one may have rows left from its
        // former workbook.
        if (found) delete_formulas(id);
        insert_formulas(id, book);
    });
}

// Ends with the same rows as Add but takes another way for a new name: a row with only the name is
// saved first, and then the full contents are written as an edit, like those of an existing
// template.
bool QVTemplate::Save(Text& sRptName, ObjectRef& pQvs, Text& sPwd, Text& sSPwd) {
    ReadAhead read(pQvs, true);
    return frame::in_edit_transaction(u"QVTemplate.Save", [&] {
        const WorkbookContents& book = read.get();
        bool found;
        engine::Cursor& c = seek_template(sRptName, found);
        if (!found) {
            c.add_new();
            frame::save_row(c, [&](engine::Cursor& row) { row.set_field(u"FGroupName", sRptName); });
            // The edit below works on the row under the cursor, so the new row is sought again by
            // name and not assumed to be current.
            if (!frame::seek_name(c, sRptName))
                raise(engine::code::NoCurrentRecord, engine::kEngineSource,
                      u"The template '" + sRptName + u"' was added but cannot be found.");
        }
        c.edit();
        int32_t id = save_template(c, sRptName, book, sPwd, sSPwd);
        // Needs no test of found: for a template just added it matches no rows.
        delete_formulas(id);
        insert_formulas(id, book);
    });
}

// Answers the template's FGroupID, not a yes or no; 0 stands for an unknown name and for a
// failure.
int32_t QVTemplate::Exist(Text& sRptName) {
    return trapped(u"QVTemplate.Exist", 0, [&] {
        bool found;
        engine::Cursor& c = seek_template(sRptName, found);
        return found ? to_long(c.field(u"FGroupID")) : 0;
    });
}

bool QVTemplate::Delete(Text& sRptName) {
    // Only the template row goes: its formulas and password rows stay.
    return trapped(u"QVTemplate.Delete", false, [&] {
        frame::NameTest named = frame::name_equals(db(), "rtRptGroup", "FGroupName", sRptName, 1);
        // True means that the statement ran. A name that matches no row also answers true.
        db().execute("Delete From rtRptGroup Where " + named.sql, std::span(&named.value, 1));
        return true;
    });
}

// Only the name column changes. Formulas and filings refer to the FGroupID, so they follow the
// template without being touched. False means either an unknown old name or a failure.
bool QVTemplate::ReName(Text& sPrevName, Text& sRptName) {
    return trapped(u"QVTemplate.ReName", false, [&] {
        return frame::atomically("rename_template", [&] {
            bool found;
            engine::Cursor& c = seek_template(sPrevName, found);
            if (!found) return false;
            c.edit();
            frame::save_row(c, [&](engine::Cursor& row) { row.set_field(u"FGroupName", sRptName); });
            return true;
        });
    });
}

// Has its own handler instead of trapped() because the answer to a failure is not fixed: it
// carries the number of the error that occurred.
Variant QVTemplate::GetSumFormula(Text& sRptName) {
    try {
        frame::NameTest named = template_named(sRptName, 1);
        auto rows = db().open_query(
            "Select FRow, FCol, FFormula From rtSumFormula Where FGroupID = " + named.sql + " Order By rowid",
            std::span(&named.value, 1));
        // An unknown template or one without formulas: the engine's no-current-row number.
        rows->move_last();
        int32_t n = rows->record_count();
        // One line for each formula, counted from 1: row, column, formula text and a flag for
        // "add".
        Array a(VarType::Variant, {Bound{1, n}, Bound{1, 4}});
        rows->move_first();
        for (int32_t k = 1; !rows->eof(); ++k, rows->move_next()) {
            Variant formula = rows->field(u"FFormula");
            // The text is folded first, so "=ADD(B2)" and "=Add(B2)" both set the flag and
            // "=SUM(B2)" does not. The search covers the whole text, not just its beginning. It
            // must run before the formula is moved into the array below.
            bool adds = fold_case(to_text(formula)).find(u"add") != Text::npos;
            a.set({k, 1}, rows->field(u"FRow"));
            a.set({k, 2}, rows->field(u"FCol"));
            a.set({k, 3}, std::move(formula));
            a.set({k, 4}, Variant(adds));
        }
        return Variant(std::move(a));
    } catch (...) {
        frame::record_trapped(u"QVTemplate.GetSumFormula");
        return frame::error_value(frame::current_error_number());
    }
}

// Lists the companies that have a detail row for this template in the given year and period. The
// name is bound as ?1, so the order of values has to match the numbers in the statement.
Variant QVTemplate::GetExist(Text& sRptName, int32_t& lYear, int32_t& lPeriod) {
    return trapped(u"QVTemplate.GetExist", Variant(), [&] {
        frame::NameTest named = template_named(sRptName, 1);
        std::array<Variant, 3> values{named.value, Variant(lYear), Variant(lPeriod)};
        auto rows = db().open_query("Select FCompanyID From rtRptDetail Where FRptGroupID = " + named.sql +
                                        " And FYear = ?2 And FPeriod = ?3 Order By rowid",
                                    values);
        return frame::list_of(*rows, {u"FCompanyID"});
    });
}

Variant QVTemplate::GetCompanyRpt(int32_t& lCompanyID, int32_t& lRptGroupID, int32_t& lYear, int32_t& lPeriod) {
    return trapped(u"QVTemplate.GetCompanyRpt", Variant(), [&] {
        std::array<Variant, 4> key{Variant(lCompanyID), Variant(lRptGroupID), Variant(lYear), Variant(lPeriod)};
        auto rows = db().open_query(
            "Select FContent, FPrintData, FPwdID, FSuperPwdID, FHasSPwd From rtRptContent Where FRptID = "
            "(Select FRptID From rtRptDetail Where FCompanyID = ?1 And FRptGroupID = ?2 And FYear = ?3 And "
            "FPeriod = ?4)",
            key);
        // No row means that no detail matches the key or that its FRptID leads to no content; both
        // give Empty.
        if (rows->eof()) return Variant();
        Array a = Array::vector(VarType::Variant, 1, 4);
        a.set({1}, rows->field(u"FContent"));
        a.set({2}, rows->field(u"FPrintData"));
        a.set({3}, Variant(PrivateFunc::GetPassWord(to_long(rows->field(u"FPwdID")))));
        Variant has_super = rows->field(u"FHasSPwd");  // Null counts as false
        // AddCompanyRpt writes no FSuperPwdID when that password is omitted, so the flag must be
        // tested before the id is read. Without it, element 4 stays Empty, which a caller can tell
        // from an empty password.
        if (!has_super.is_null() && to_bool(has_super))
            a.set({4}, Variant(PrivateFunc::GetPassWord(to_long(rows->field(u"FSuperPwdID")))));
        return Variant(std::move(a));
    });
}

namespace {

// One element of vDetail: a T_Detail record, or a Variant that holds one.
const Record& detail_at(const Array& details, int32_t i, Variant& holder) {
    // The record answered lives inside holder, so the caller must keep holder alive and unchanged
    // for as long as it uses the reference.
    holder = details.get({i});
    if (!holder.is_record() || fold_case(holder.record().type().name()) != u"t_detail")
        raise(err::TypeMismatch, u"QVTemplate", u"Element " + from_utf8(std::to_string(i)) + u" of vDetail is no T_Detail.");
    return holder.record();
}

}  // namespace

// Files one workbook for several companies or periods: a single content row is added, and each
// element of vDetail gets a detail row that points to it. Answers the new FRptID, or 0 when
// vDetail is empty or something fails.
int32_t QVTemplate::AddCompanyRpt(ObjectRef& pQvs, Array& vDetail, Text& sPwd, Variant& sSuperPwd) {
    return trapped(u"QVTemplate.AddCompanyRpt", 0, [&] {
        // dimensioned() is asked first because an array without dimensions has no bounds to
        // compare. Without details nothing is written, as the content row would have no detail
        // pointing to it.
        if (!vDetail.dimensioned() || vDetail.ubound(1) < vDetail.lbound(1)) return 0;
        // A savepoint: a caller's own edit transaction still brackets the whole filing.
        WorkbookContents book = read_workbook(pQvs, false);
        return frame::atomically("file_company_report", [&] {
            engine::Cursor& content = PrivateFunc::table_cursor("rtRptContent");
            content.add_new();
            int32_t id = 0;
            frame::save_row(content, [&](engine::Cursor& row) {
                row.set_field(u"FContent", book.blob);
                row.set_field(u"FPrintData", book.printer_setting);
                // Omitted and empty differ: an empty text passed by the caller still sets the flag
                // and stores a password.
                bool has_super = !sSuperPwd.is_missing();
                row.set_field(u"FHasSPwd", has_super);
                if (has_super) {
                    Text super_pwd = to_text(sSuperPwd);
                    row.set_field(u"FSuperPwdID", PrivateFunc::SetPassWord(super_pwd));
                }
                row.set_field(u"FPwdID", PrivateFunc::SetPassWord(sPwd));
                row.set_field(u"FDate", os::today());
                id = to_long(row.field(u"FRptID"));
            });
            engine::Cursor& details = PrivateFunc::table_cursor("rtRptDetail");
            // Elements are handled in turn. If two have the same key, the second finds the row
            // saved by the first and overwrites its FRptID and FPage.
            for (int32_t i = vDetail.lbound(1); i <= vDetail.ubound(1); ++i) {
                Variant holder;
                const Record& d = detail_at(vDetail, i, holder);
                // Company, template, year, period: seek() takes the values by position, so this
                // order must match the fields of the SecondKey index. The same values fill the key
                // fields of a new row below.
                std::array<Variant, 4> key{d.get(u"lCompanyID"), d.get(u"lRptGroupID"), d.get(u"lYear"),
                                           d.get(u"lPeriod")};
                details.set_index("SecondKey");
                // Filing again for the same key redirects the existing detail row. If it pointed
                // to content 10 and the new content is 11, it now holds 11; content 10 remains in
                // the table until CompactRpt finds it unused.
                bool found = details.seek(key);
                if (found)
                    details.edit();
                else
                    details.add_new();
                frame::save_row(details, [&](engine::Cursor& row) {
                    if (!found) {
                        row.set_field(u"FCompanyID", key[0]);
                        row.set_field(u"FRptGroupID", key[1]);
                        row.set_field(u"FYear", key[2]);
                        row.set_field(u"FPeriod", key[3]);
                    }
                    row.set_field(u"FRptID", id);
                    row.set_field(u"FPage", d.get(u"lPage"));
                });
                if (i == vDetail.ubound(1)) break;  // the last index may be the largest Long
            }
            return id;
        });
    });
}

bool QVTemplate::CompactRpt() {
    // Workbooks that no detail row points to; a detail row without a workbook keeps none alive.
    return trapped(u"QVTemplate.CompactRpt", false, [] {
        // The Is Not Null condition is essential: in SQL, Not In against a list that contains a
        // NULL is never true, so a single detail row without an FRptID would keep every content
        // row from being deleted.
        db().execute(
            "Delete From rtRptContent Where FRptID Not In (Select FRptID From rtRptDetail Where FRptID Is Not Null)");
        return true;
    });
}

}  // namespace tallyra
