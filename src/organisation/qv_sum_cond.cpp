#include "organisation/qv_sum_cond.hpp"

#include <map>

#include "frame/class_ids.hpp"
#include "frame/edit_transaction.hpp"
#include "frame/rows.hpp"
#include "frame/session.hpp"
#include "frame/trap.hpp"
#include "frame/work.hpp"
#include "organisation/condition.hpp"

namespace tallyra {

using frame::PrivateFunc;
using frame::trapped;

const Interface<QVSumCond>& QVSumCond::interface() {
    static const Interface<QVSumCond> i =
        Interface<QVSumCond>("_QVSumCond", frame::ids::iid(frame::ids::kQVSumCond))
            .method("GetSql", 0x60030000, &QVSumCond::GetSql, {P("sCond")})
            .method("GetList", 0x60030001, &QVSumCond::GetList)
            .method("Add", 0x60030002, &QVSumCond::Add, {P("sName"), P("sSumCond"), P("sOrgText")})
            .method("Remove", 0x60030003, &QVSumCond::Remove, {P("sName")})
            .method("ReName", 0x60030004, &QVSumCond::ReName,
                    {P("sPrevName"), P("sName"), P("sSumCond").opt(), P("sOrgText").opt()})
            .method("GetCompanyList", 0x60030005, &QVSumCond::GetCompanyList, {P("sName")})
            .with(frame::edit_transaction<QVSumCond>(0x60030007, 0x60030008, 0x60030009))
            .seal();
    return i;
}

QVSumCond::QVSumCond() = default;

namespace {

// The session's cursor on rtSumCond, standing on the condition named name when there is one.
engine::Cursor& seek_condition(const Text& name, bool& found) {
    engine::Cursor& c = PrivateFunc::table_cursor("rtSumCond");
    found = frame::seek_name(c, name);
    return c;
}

// A term's test of FContent against its value, bound through slot. Texts compare by case folding,
// as the engine's keys do; Like keeps the stored-condition wildcards.
template <class Slot>
std::string content_test(const organisation::Term& t, Slot&& slot) {
    using organisation::Comparison;
    switch (t.comparison) {
        case Comparison::Like: return "like_pattern(FContent, " + slot(Variant(t.value)) + ")";
        case Comparison::NotLike: return "Not like_pattern(FContent, " + slot(Variant(t.value)) + ")";
        default: break;
    }
    const char* op = "=";
    switch (t.comparison) {
        case Comparison::NotEqual: op = "<>"; break;
        case Comparison::Less: op = "<"; break;
        case Comparison::Greater: op = ">"; break;
        case Comparison::LessOrEqual: op = "<="; break;
        case Comparison::GreaterOrEqual: op = ">="; break;
        default: break;
    }
    return std::string("tallyra_fold(FContent) ") + op + " " + slot(Variant(fold_case(t.value)));
}

// The terms parts[from, to) joined by op as a balanced tree of parentheses. And and Or are each
// associative, so the tree means what the flat chain means; it nests log2(n) deep where the chain
// nests n deep, and the engine refuses expressions nested past a thousand levels.
std::string balanced(std::vector<std::string>& parts, size_t from, size_t to, const char* op) {
    if (to - from == 1) return std::move(parts[from]);
    size_t mid = from + (to - from) / 2;
    return "(" + balanced(parts, from, mid, op) + op + balanced(parts, mid, to, op) + ")";
}

// The statement that selects the companies of a stored condition, and its values. Equal values
// share one parameter, and the class ids (whole numbers the reader has checked) stand as literals,
// so that a condition of many terms stays within the engine's limit on parameters.
std::string company_statement(const organisation::StoredCondition& c, std::vector<Variant>& values) {
    std::map<Text, size_t> text_slots;
    auto slot = [&](Variant v) {
        if (v.type() == VarType::String) {
            auto [at, fresh] = text_slots.emplace(v.text(), values.size() + 1);
            if (fresh) values.push_back(std::move(v));
            return "?" + std::to_string(at->second);
        }
        values.push_back(std::move(v));
        return "?" + std::to_string(values.size());
    };
    std::string sql = "Select FCompanyID, FName From rtCompany Where ";
    if (c.parent) sql += "FMotherID = " + slot(Variant(*c.parent)) + " And ";
    // And binds tighter than Or: the terms fall into groups joined by And, the groups by Or.
    const auto& q = c.query;
    std::vector<std::string> groups, terms;
    for (size_t k = 0; k < q.terms.size(); ++k) {
        if (k > 0 && q.connectors[k - 1] == organisation::Connector::Or) {
            groups.push_back(balanced(terms, 0, terms.size(), " And "));
            terms.clear();
        }
        terms.push_back("(FClsID = " + std::to_string(q.terms[k].class_id) + " And " +
                        content_test(q.terms[k], slot) + ")");
    }
    groups.push_back(balanced(terms, 0, terms.size(), " And "));
    // In the companies' order whichever way the database joins the two tables.
    return sql + "FCompanyID In (Select FCompanyID From rtClsValue Where " +
           balanced(groups, 0, groups.size(), " Or ") + ") Order By FCompanyID";
}

}  // namespace

Text QVSumCond::GetSql(Text& sCond) {
    return trapped(u"QVSumCond.GetSql", Text(), [&] { return organisation::translate_condition(sCond); });
}

Variant QVSumCond::GetList() {
    return trapped(u"QVSumCond.GetList", Variant(), [] {
        return frame::list_of(
            *PrivateFunc::database().open_query("Select FName, FSumCond, FOrgText From rtSumCond Order By FID"),
            {u"FName", u"FSumCond", u"FOrgText"});
    });
}

int32_t QVSumCond::Add(Text& sName, Text& sSumCond, Text& sOrgText) {
    return trapped(u"QVSumCond.Add", 0, [&] {
        return frame::atomically("add_condition", [&] {
            bool found;
            engine::Cursor& c = seek_condition(sName, found);
            if (found) return 0;
            c.add_new();
            int32_t id = 0;
            frame::save_row(c, [&](engine::Cursor& row) {
                row.set_field(u"FName", sName);
                row.set_field(u"FSumCond", sSumCond);
                row.set_field(u"FOrgText", sOrgText);
                id = to_long(row.field(u"FID"));
            });
            return id;
        });
    });
}

bool QVSumCond::Remove(Text& sName) {
    return trapped(u"QVSumCond.Remove", false, [&] {
        return frame::atomically("remove_condition", [&] {
            bool found;
            engine::Cursor& c = seek_condition(sName, found);
            if (found) c.remove();
            return found;
        });
    });
}

int32_t QVSumCond::ReName(Text& sPrevName, Text& sName, Variant& sSumCond, Variant& sOrgText) {
    return trapped(u"QVSumCond.ReName", 0, [&] {
        return frame::atomically("rename_condition", [&] {
            bool found;
            engine::Cursor& c = seek_condition(sPrevName, found);
            if (!found) return 0;
            c.edit();
            int32_t id = 0;
            frame::save_row(c, [&](engine::Cursor& row) {
                row.set_field(u"FName", sName);
                if (!sSumCond.is_missing()) row.set_field(u"FSumCond", sSumCond);
                if (!sOrgText.is_missing()) row.set_field(u"FOrgText", sOrgText);
                id = to_long(row.field(u"FID"));
            });
            return id;
        });
    });
}

Variant QVSumCond::GetCompanyList(Text& sName) {
    return trapped(u"QVSumCond.GetCompanyList", Variant(), [&] {
        return frame::consistently([&] {
            bool found;
            engine::Cursor& c = seek_condition(sName, found);
            if (!found)
                raise(err::InvalidCall, u"QVSumCond", u"No summary condition is named '" + sName + u"'.");
            auto stored = organisation::parse_stored_condition(to_text(c.field(u"FSumCond")));
            if (!stored)
                raise(err::InvalidCall, u"QVSumCond",
                      u"The summary condition '" + sName +
                          u"' is not a parent company and a query in the form GetSql writes; it is not run.");
            std::vector<Variant> values;
            std::string sql = company_statement(*stored, values);
            return frame::list_of(*PrivateFunc::database().open_query(sql, values), {u"FCompanyID", u"FName"});
        });
    });
}

}  // namespace tallyra
