// A Jet system database as a department's installation would hold one: the tables of the schema
// with every field, registered reports with scrambled passwords, a company tree, a classification
// and a condition over it, a target, templates with their workbooks and summary formulas, and filed
// company reports. The tests, the benchmark and the Windows test make their files from it.
#pragma once

#include <string>
#include <vector>

#include "support/jet_writer.hpp"
#include "tallyra/edition.hpp"

namespace tallyra::jet_fixture {

namespace w = jet_writer;
using jet::Type;

struct Settings {
    jet::Version version = jet::Version::Jet4;
    uint32_t key = 0;                                // non-zero: encrypted pages
    std::string scramble_key = kBuiltInScrambleKey;  // what the passwords were scrambled with
    int extra_reports = 0;                           // reports beyond the three named ones
    int extra_templates = 0;                         // templates beyond the two named ones
    size_t workbook_size = 300000;                   // of each template's workbook
    bool unreadable_password = false;                // one password whose text lost its bytes
    bool colliding_names = false;                    // two companies whose names fold to one
    bool accounts = false;                           // an MSysAccounts table (a workgroup's file)
    std::string account = "";                        // the account it lists
    bool minimal = false;                            // only the password, report and template tables
};

// A workbook's bytes: a pattern that no two templates share.
inline std::string workbook(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// A password as the Jet file keeps it: its bytes in code page cp, scrambled from seed on, read back
// as text through cp. False where the scrambled bytes are no text in cp (the file would have lost them).
inline bool jet_scrambled(const std::u16string& password, int seed, const std::string& key,
                          const std::string& cp, std::u16string& out) {
    std::string bytes;
    if (!encode_code_page(password, cp, bytes)) return false;
    for (size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<char>(static_cast<uint8_t>(bytes[j]) ^
                                     static_cast<uint8_t>(key[(static_cast<size_t>(seed) + j % 5) % 15]));
    return decode_code_page(bytes, cp, out);
}

struct Password {
    int32_t id;
    std::u16string text;
    int seed;
};
// The passwords the fixture keeps, in the clear.
inline std::vector<Password> passwords() {
    return {
        {1, u"secret1", 13}, {2, u"super1", 7000}, {3, u"q-pass", 10000}, {4, u"模板", 42}, {7, u"filed", 0}};
}

inline std::vector<w::Table> tables(const Settings& s) {
    const std::string cp = "cp936";
    auto text = [](const std::u16string& t) { return w::text(t); };
    std::vector<w::Table> out;

    w::Table pwd{"rtPWD",
                 {{"FPwdID", Type::Long, 0, true}, {"FPassWord", Type::Text, 50}, {"FSeed", Type::Integer}},
                 {},
                 0,
                 false};
    for (const Password& p : passwords()) {
        // A seed whose scrambled bytes are text in the code page (as every password of a working
        // installation's file is).
        std::u16string stored;
        int seed = p.seed;
        while (!jet_scrambled(p.text, seed, s.scramble_key, cp, stored)) seed = (seed + 1) % 10001;
        pwd.rows.push_back({{w::long_(p.id), text(stored), w::integer(static_cast<int16_t>(seed))}});
    }
    if (s.unreadable_password) {
        // A password whose scrambled bytes were no text: the program that stored it put a
        // substitute in their place, which reads back as other bytes.
        pwd.rows.push_back({{w::long_(8), text(u"\uFFFD\uFFFD"), w::integer(5)}});
    }
    pwd.rows.push_back({{w::long_(5), text(u"gone"), w::integer(1)}, true});  // deleted
    pwd.next_number = 20;
    out.push_back(pwd);

    out.push_back({"rtUser", {{"FUserID", Type::Long, 0, true}, {"FUserName", Type::Text}}, {}, 0, false});
    out.push_back({"rtRptPerm",
                   {{"FPermID", Type::Long, 0, true},
                    {"FRptName", Type::Text},
                    {"FUserName", Type::Text},
                    {"FPermissions", Type::Long}},
                   {},
                   0,
                   false});

    w::Table reports{"rtReport",
                     {{"FRptName", Type::Text},
                      {"FRptPath", Type::Text},
                      {"FOwner", Type::Text},
                      {"FPwdID", Type::Long},
                      {"FSuperPwdID", Type::Long},
                      {"FPermissions", Type::Long},
                      {"FHasSPwd", Type::Boolean},
                      {"FPrintData", Type::OLE}},
                     {},
                     0,
                     false};
    reports.rows.push_back(
        {{text(u"月报"), text(u"C:\\报表\\月报.qvs"), text(u"admin"), w::long_(1), w::long_(2), w::long_(7),
          w::boolean(true), w::binary(std::string("\x01\x02\x00\xFF", 4))}});
    reports.rows.push_back({{text(u"Quarterly"), text(u"D:\\q.qvs"), w::null(), w::long_(3), w::long_(0),
                             w::long_(1), w::boolean(false), w::null()},
                            false,
                            true});  // moved
    reports.rows.push_back({{text(u"年报"), w::null(), text(u""), w::long_(0), w::long_(0), w::long_(0),
                             w::boolean(false), w::null()}});
    reports.rows.push_back({{text(u"Deleted report"), text(u"x"), w::null(), w::long_(0), w::long_(0),
                             w::long_(0), w::boolean(false), w::null()},
                            true});
    if (s.unreadable_password)
        reports.rows.push_back({{text(u"Lost"), text(u"l.qvs"), w::null(), w::long_(8), w::long_(0),
                                 w::long_(0), w::boolean(false), w::null()}});
    for (int i = 0; i < s.extra_reports; ++i)
        reports.rows.push_back(
            {{w::text8("report " + std::to_string(i)), w::text8("C:\\r\\" + std::to_string(i) + ".qvs"),
              w::text8("user" + std::to_string(i % 50)), w::long_(0), w::long_(0), w::long_(i % 16),
              w::boolean(false), w::null()}});
    out.push_back(reports);

    w::Table companies{"rtCompany",
                       {{"FCompanyID", Type::Long, 0, true},
                        {"FName", Type::Text},
                        {"FNumber", Type::Text},
                        {"FLevel", Type::Integer},
                        {"FMotherID", Type::Long}},
                       {},
                       40,
                       false};
    companies.rows.push_back({{w::long_(1), text(u"总公司"), text(u"01"), w::integer(1), w::long_(0)}});
    companies.rows.push_back({{w::long_(2), text(u"北京分公司"), text(u"0101"), w::integer(2), w::long_(1)}});
    companies.rows.push_back({{w::long_(3), text(u"Shanghai"), text(u""), w::integer(2), w::long_(1)}});
    companies.rows.push_back({{w::long_(5), text(u"Haidian"), text(u"010101"), w::integer(3), w::long_(2)}});
    if (s.colliding_names)
        companies.rows.push_back({{w::long_(6), text(u"SHANGHAI"), text(u"9"), w::integer(2), w::long_(1)}});
    out.push_back(companies);

    out.push_back({"rtClass",
                   {{"FClsID", Type::Long, 0, true}, {"FName", Type::Text}, {"FType", Type::Integer}},
                   {{{w::long_(1), text(u"地区"), w::integer(1)}}},
                   0,
                   false});
    out.push_back({"rtClsList",
                   {{"FClsID", Type::Long}, {"FValue", Type::Text}},
                   {{{w::long_(1), text(u"北方")}}, {{w::long_(1), text(u"南方")}}},
                   0,
                   false});
    out.push_back({"rtClsValue",
                   {{"FClsID", Type::Long}, {"FCompanyID", Type::Long}, {"FContent", Type::Text}},
                   {{{w::long_(1), w::long_(2), text(u"北方")}},
                    {{w::long_(1), w::long_(5), text(u"北方")}},
                    {{w::long_(1), w::long_(3), text(u"南方")}}},
                   0,
                   false});
    out.push_back({"rtSumCond",
                   {{"FID", Type::Long, 0, true},
                    {"FName", Type::Text},
                    {"FSumCond", Type::Memo},
                    {"FOrgText", Type::Memo}},
                   {{{w::long_(1), text(u"北方公司"),
                      text(u"1\tSelect FCompanyID From rtClsValue Where (FClsID = 1 And FContent = '北方') "),
                      text(u"1\t=\t北方")}}},
                   0,
                   false});
    out.push_back({"rtTarget",
                   {{"FID", Type::Long, 0, true},
                    {"FName", Type::Text},
                    {"FGroupID", Type::Long},
                    {"FRecentForm", Type::Memo},
                    {"FPrevForm", Type::Memo}},
                   {{{w::long_(1), text(u"利润"), w::long_(3), text(u"=A1+B1"), w::null()}}},
                   0,
                   false});

    w::Table groups{"rtRptGroup",
                    {{"FGroupID", Type::Long, 0, true},
                     {"FGroupName", Type::Text},
                     {"FContent", Type::OLE},
                     {"FPrintData", Type::OLE},
                     {"FPwdID", Type::Long},
                     {"FSuperPwdID", Type::Long},
                     {"FHasSPwd", Type::Boolean}},
                    {},
                    0,
                    false};
    groups.rows.push_back({{w::long_(1), text(u"资产负债表"), w::binary(workbook(s.workbook_size, 1)),
                            w::binary("pd"), w::long_(4), w::long_(0), w::boolean(false)}});
    groups.rows.push_back({{w::long_(2), text(u"Small"), w::binary(workbook(40, 2)), w::null(), w::long_(0),
                            w::long_(0), w::boolean(false)}});
    for (int i = 0; i < s.extra_templates; ++i)
        groups.rows.push_back({{w::long_(10 + i), w::text8("template " + std::to_string(i)),
                                w::binary(workbook(s.workbook_size, 100 + static_cast<unsigned>(i))),
                                w::null(), w::long_(0), w::long_(0), w::boolean(false)}});
    out.push_back(groups);
    out.push_back(
        {"rtSumFormula",
         {{"FGroupID", Type::Long}, {"FRow", Type::Long}, {"FCol", Type::Long}, {"FFormula", Type::Memo}},
         {{{w::long_(1), w::long_(3), w::long_(2), text(u"=SUM(B1:B2)")}},
          {{w::long_(1), w::long_(4), w::long_(2), text(u"=B3*2")}}},
         0,
         false});
    out.push_back({"rtRptContent",
                   {{"FRptID", Type::Long, 0, true},
                    {"FContent", Type::OLE},
                    {"FPrintData", Type::OLE},
                    {"FPwdID", Type::Long},
                    {"FSuperPwdID", Type::Long},
                    {"FHasSPwd", Type::Boolean},
                    {"FDate", Type::DateTime}},
                   {{{w::long_(1), w::binary(workbook(s.workbook_size / 2, 7)), w::null(), w::long_(7),
                      w::long_(0), w::boolean(false), w::date(45292.0)}}},
                   0,
                   false});
    out.push_back({"rtRptDetail",
                   {{"FCompanyID", Type::Long},
                    {"FRptGroupID", Type::Long},
                    {"FYear", Type::Long},
                    {"FPeriod", Type::Long},
                    {"FRptID", Type::Long},
                    {"FPage", Type::Long}},
                   {{{w::long_(2), w::long_(1), w::long_(2024), w::long_(1), w::long_(1), w::long_(1)}}},
                   0,
                   false});
    if (s.minimal) {
        std::vector<w::Table> few;
        for (auto& t : out)
            if (t.name == "rtPWD" || t.name == "rtReport" || t.name == "rtRptGroup")
                few.push_back(std::move(t));
        return few;
    }
    if (s.accounts)
        out.push_back({"MSysAccounts",
                       {{"Name", Type::Text}, {"FGroup", Type::Integer}},
                       {{{w::text8(s.account), w::integer(0)}}},
                       0,
                       true});
    return out;
}

inline void write(const std::filesystem::path& path, const Settings& s) {
    w::Options o;
    o.version = s.version;
    o.key = s.key;
    w::write_file(path, tables(s), o);
}

}  // namespace tallyra::jet_fixture
