// What an import would meet in a Jet system database, found by reading all of it: the rows of each
// table, names that fold to one, values no field of the system database can hold, passwords that
// do not read back.
#include <map>

#include "jet/jet.hpp"

namespace tallyra::jet {

const std::vector<const char*>& system_tables() {
    static const std::vector<const char*> names = {"rtPWD",        "rtSetting",    "rtUser",     "rtRptPerm",
                                                   "rtReport",     "rtCompany",    "rtClass",    "rtClsList",
                                                   "rtClsValue",   "rtSumCond",    "rtTarget",   "rtRptGroup",
                                                   "rtSumFormula", "rtRptContent", "rtRptDetail"};
    return names;
}

namespace {

// The name columns that are sought by name (their SecondKey), whose folded forms must differ.
struct NameKey {
    const char16_t* table;
    const char16_t* column;
};
constexpr NameKey kNameKeys[] = {{u"rtReport", u"FRptName"}, {u"rtCompany", u"FName"},
                                 {u"rtClass", u"FName"},     {u"rtSumCond", u"FName"},
                                 {u"rtTarget", u"FName"},    {u"rtRptGroup", u"FGroupName"}};

Text quoted(const Text& t) {
    return u"'" + t + u"'";
}

}  // namespace

std::unordered_map<int32_t, Text> password_owners(const File& f) {
    std::unordered_map<int32_t, Text> owners;
    struct Owner {
        const char16_t* table;
        const char16_t* name;  // the column that names the row
        const char16_t* column;
        const char16_t* role;
    };
    static const Owner kOwners[] = {
        {u"rtReport", u"FRptName", u"FPwdID", u"manager password"},
        {u"rtReport", u"FRptName", u"FSuperPwdID", u"super password"},
        {u"rtRptGroup", u"FGroupName", u"FPwdID", u"password"},
        {u"rtRptGroup", u"FGroupName", u"FSuperPwdID", u"super password"},
        {u"rtRptContent", u"FRptID", u"FPwdID", u"password"},
        {u"rtRptContent", u"FRptID", u"FSuperPwdID", u"super password"},
    };
    for (const Owner& o : kOwners) {
        const Table* t = f.find(o.table);
        if (!t) continue;
        int name = t->column(o.name), id = t->column(o.column);
        if (id < 0) continue;
        f.rows(*t, [&](std::span<const Value> r) {
            const Value& v = r[static_cast<size_t>(id)];
            if (v.is_null() || v.integer == 0) return;
            Text who = name < 0 || r[static_cast<size_t>(name)].is_null() ? Text(u"?")
                       : r[static_cast<size_t>(name)].kind == Value::Kind::Text
                           ? quoted(r[static_cast<size_t>(name)].text)
                           : from_utf8(std::to_string(r[static_cast<size_t>(name)].integer));
            owners.try_emplace(static_cast<int32_t>(v.integer), Text(o.table) + u" " + who + u", " + o.role);
        });
    }
    return owners;
}

Inspection inspect(const File& f, std::string_view key, const std::string& ansi_code_page) {
    Inspection out;
    for (const char* name : system_tables()) {
        Inspection::TableRows tr;
        tr.name = from_utf8(name);
        const Table* t = f.find(tr.name);
        if (!t) {
            out.tables.push_back(tr);
            continue;
        }
        tr.present = true;
        // Folded name → the names as they stand, for the table's name key.
        int name_column = -1;
        for (const NameKey& k : kNameKeys)
            if (tr.name == k.table) name_column = t->column(k.column);
        std::map<Text, std::vector<Text>> folded;
        int pwd_text = -1, pwd_seed = -1, pwd_id = -1;
        if (tr.name == u"rtPWD") {
            pwd_text = t->column(u"FPassWord");
            pwd_seed = t->column(u"FSeed");
            pwd_id = t->column(u"FPwdID");
        }
        std::unordered_map<int32_t, Text> owners;
        std::vector<int32_t> unreadable;
        uint64_t row = 0;
        Statistics stats;
        f.rows(
            *t,
            [&](std::span<const Value> r) {
                ++row;
                for (size_t c = 0; c < r.size(); ++c)
                    if (r[c].unrepresentable)
                        out.unrepresentable.push_back(
                            {tr.name, t->columns[c].name, row,
                             r[c].kind == Value::Kind::Text
                                 ? "a text that is not valid in code page " + f.code_page()
                                 : std::string("a value of type ") + type_name(t->columns[c].type) +
                                       ", which no field of the system database holds"});
                if (name_column >= 0 && !r[static_cast<size_t>(name_column)].is_null()) {
                    const Text& n = r[static_cast<size_t>(name_column)].text;
                    folded[fold_case(n)].push_back(n);
                }
                if (pwd_text >= 0 && pwd_seed >= 0 && pwd_id >= 0) {
                    ++out.passwords;
                    const Value& text = r[static_cast<size_t>(pwd_text)];
                    Text clear;
                    if (!text.is_null() &&
                        !unscramble_password(text.text,
                                             static_cast<int>(r[static_cast<size_t>(pwd_seed)].integer), key,
                                             ansi_code_page, clear))
                        unreadable.push_back(static_cast<int32_t>(r[static_cast<size_t>(pwd_id)].integer));
                }
            },
            &stats);
        tr.rows = stats.live_rows;
        tr.deleted = stats.deleted_rows;
        tr.moved = stats.moved_rows;
        for (auto& [fold, names] : folded)
            if (names.size() > 1)
                out.collisions.push_back({tr.name, t->columns[static_cast<size_t>(name_column)].name, names});
        if (!unreadable.empty()) {
            owners = password_owners(f);
            for (int32_t id : unreadable) {
                auto it = owners.find(id);
                out.unreadable_passwords.push_back(
                    {id, it == owners.end() ? Text(u"no row refers to it") : it->second});
            }
        }
        out.tables.push_back(tr);
    }
    return out;
}

}  // namespace tallyra::jet
