// The Jet reader: every column type, long values in their three places, deleted and moved rows,
// compressed text, Jet 3 text in a code page, encrypted pages; hostile files refused. Files come
// from the tests' own writer; where mdbtools is installed it reads them too, and the two readers
// must agree wherever mdbtools is known to be right.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "jet/jet.hpp"
#include "support/jet_fixture.hpp"
#include "support/jet_writer.hpp"
#include "support/temp_home.hpp"

namespace tallyra {
namespace {

namespace w = jet_writer;
using jet::Type;
using jet::Value;

// Declared ahead because JetRows tests call both helpers before their bodies appear. The default
// for extra stands here alone, since C++ forbids repeating it at the definition.
std::string mdb_export(const std::filesystem::path& p, const std::string& table,
                       const std::string& extra = "");
bool have_mdbtools();

// Gathers rows through the reader's callback. Each span is copied into a vector of its own, so the
// rows outlast the call, and rows is cleared first, so a reused vector holds one reading only.
void all_values(const jet::File& f, const jet::Table& t, std::vector<std::vector<Value>>& rows,
                jet::Statistics* stats = nullptr) {
    rows.clear();
    f.rows(
        t, [&](std::span<const Value> r) { rows.emplace_back(r.begin(), r.end()); }, stats);
}

// Opens the file, reads one table and closes the file again. A missing table throws, so that it
// cannot pass for a table without rows. The returned rows are copies and do not depend on the
// closed File.
std::vector<std::vector<Value>> read_rows(const std::filesystem::path& p, const std::string& table,
                                          jet::Options o = {}, jet::Statistics* stats = nullptr) {
    jet::File f(p, o);
    const jet::Table* t = f.find(from_utf8(table));
    if (!t) throw std::runtime_error("no table " + table);
    std::vector<std::vector<Value>> rows;
    all_values(f, *t, rows, stats);
    return rows;
}

// The same value in kind and bits.
void expect_same(const Value& want, const Value& got, const std::string& where) {
    // ASSERT leaves only this helper: the caller's loop goes on to the next value. The other
    // fields mean little once the kinds differ, so they are not compared then.
    ASSERT_EQ(static_cast<int>(want.kind), static_cast<int>(got.kind)) << where;
    EXPECT_EQ(want.integer, got.integer) << where;
    // Compared as bytes, because == would take -0.0 for 0.0 and would never match a NaN with
    // itself. The third row of every_type holds such a -0.0.
    EXPECT_EQ(0, std::memcmp(&want.real, &got.real, sizeof want.real)) << where;
    EXPECT_EQ(0, std::memcmp(&want.single, &got.single, sizeof want.single)) << where;
    EXPECT_EQ(to_utf8(want.text), to_utf8(got.text)) << where;
    EXPECT_EQ(want.bytes, got.bytes) << where;
}

// Repeatable filler for long values. i * 131 alone comes round every 256 bytes, so i >> 8 shifts
// each block by one: with seed 1, byte 0 is 7 and byte 256 is 8. Chunks joined in the wrong order
// therefore do not compare equal.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

// A table of every column type; rows with extremes, Nulls, empty texts, long values in each place.
w::Table every_type(jet::Version v) {
    w::Table t;
    t.name = "tEvery";
    // The order matters: each row below lists its values in it, EveryType looks at columns 0 and 9
    // by index, and the mdbtools test expects these names in this order in the header row.
    t.columns = {{"FID", Type::Long, 0, true}, {"FBool", Type::Boolean},  {"FByte", Type::Byte},
                 {"FInt", Type::Integer},      {"FCur", Type::Currency},  {"FSingle", Type::Single},
                 {"FDouble", Type::Double},    {"FDate", Type::DateTime}, {"FText", Type::Text, 100},
                 {"FMemo", Type::Memo},        {"FOle", Type::OLE},       {"FBin", Type::Binary}};
    // Jet 3 text goes through a code page, and GBK has no ß, so that format gets a shorter text;
    // Jet 4 stores Unicode and can mix all of these.
    std::u16string wide = v == jet::Version::Jet4 ? u"Straße 北京 €" : u"北京 市";
    // Upper and lower limits of the number types. The binary value starts with a zero byte, so its
    // length of 3 is given; built from the bare literal it would come out empty.
    t.rows.push_back({{w::long_(1), w::boolean(true), w::byte(255), w::integer(-32768),
                       w::currency(std::numeric_limits<int64_t>::max()), w::single(1.1f),
                       w::double_(0.1 + 0.2), w::date(45000.123456789), w::text(wide), w::text8("short memo"),
                       w::binary(std::string("\0\1\2", 3)), w::binary("xy")},
                      false,
                      false,
                      w::Placement::Inline});
    // An empty text among Nulls: the two must stay apart on reading, and expect_same tells them
    // apart by kind.
    t.rows.push_back({{w::long_(2), w::boolean(false), w::null(), w::null(), w::null(), w::null(), w::null(),
                       w::null(), w::text8(""), w::null(), w::null(), w::null()}});
    // Values that survive only an exact copy of the bits: negative zero, the smallest denormal
    // double, the lowest Currency, and a negative date with a fraction.
    t.rows.push_back(
        {{w::long_(3), w::boolean(true), w::byte(0), w::integer(32767),
          w::currency(std::numeric_limits<int64_t>::min()), w::single(-0.0f),
          w::double_(std::numeric_limits<double>::denorm_min()), w::date(-693593.5), w::text8("plain ascii"),
          w::text(std::u16string(300, u'x')), w::binary(pattern(1500, 1)), w::binary("")},
         false,
         false,
         w::Placement::OnePage});
    // The true after the values marks the row deleted. The reader must leave it out of the rows
    // and count it in deleted_rows.
    t.rows.push_back({{w::long_(4), w::boolean(false), w::byte(7), w::integer(-1), w::currency(123456),
                       w::single(std::numeric_limits<float>::infinity()), w::double_(-1e308), w::date(0),
                       w::text8("deleted"), w::text8("gone"), w::null(), w::null()},
                      true});
    // Here the flags read not deleted, but moved. Its binary value of 300000 bytes would fill more
    // than 73 pages of 4096 bytes, so the chain has many links to follow.
    t.rows.push_back({{w::long_(5), w::boolean(true), w::byte(1), w::integer(2), w::currency(-10000),
                       w::single(3.5f), w::double_(2.5), w::date(1.5), w::text8("moved row"),
                       w::text(std::u16string(5000, u'z')), w::binary(pattern(300000, 2)), w::binary("m")},
                      false,
                      true,
                      w::Placement::Chain});
    // FID jumps from 5 to 9, so that the next number of 10 expected by EveryType can come only
    // from the highest FID and not from the count of rows, which is six.
    t.rows.push_back(
        {{w::long_(9), w::boolean(false), w::byte(9), w::integer(9), w::currency(9), w::single(9),
          w::double_(9), w::date(9), w::text8("after"), w::text8(""), w::binary(""), w::null()}});
    return t;
}

// One file format to test. A key of 0 means the pages are not encrypted, and name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct Case {
    const char* name;
    jet::Version version;
    uint32_t key;
};
const Case kCases[] = {{"Jet4", jet::Version::Jet4, 0},
                       {"Jet3", jet::Version::Jet3, 0},
                       {"Jet4Encrypted", jet::Version::Jet4, 0x5EED1234},
                       {"Jet3Encrypted", jet::Version::Jet3, 0x0BADF00D}};

class EveryType : public ::testing::TestWithParam<Case> {};

// Writes every_type in one format and reads it back. Deleted rows are dropped from the expected
// list, and what remains must match the reading in number, order and every field.
TEST_P(EveryType, ReadsBackEveryValueExactlyAndSkipsDeletedRows) {
    test::TempDir dir;
    w::Options o;
    o.version = GetParam().version;
    o.key = GetParam().key;
    w::Table t = every_type(o.version);
    auto path = dir.path() / "every.mdb";
    w::write_file(path, {t}, o);

    // The key is not handed to the reader: it has to find out from the file itself that the pages
    // are encrypted and how to read them.
    jet::File f(path);
    EXPECT_EQ(o.version, f.version());
    EXPECT_EQ(o.key != 0, f.encrypted());
    // The table was written as tEvery; finding it in capitals shows that names are matched without
    // regard to case.
    const jet::Table* table = f.find(u"TEVERY");
    ASSERT_NE(nullptr, table);
    EXPECT_FALSE(table->system);
    EXPECT_EQ(10, table->next_number);
    // An ASSERT, since the lines below index into columns and would read past the end of a shorter
    // list.
    ASSERT_EQ(t.columns.size(), table->columns.size());
    EXPECT_EQ(Type::Memo, table->columns[9].type);
    EXPECT_TRUE(table->columns[0].autonumber());
    std::vector<std::vector<Value>> rows;
    jet::Statistics stats;
    all_values(f, *table, rows, &stats);
    EXPECT_EQ(1u, stats.deleted_rows);
    EXPECT_EQ(1u, stats.moved_rows);
    // Pointers into t.rows, so t must not change while live is in use.
    std::vector<const w::Row*> live;
    for (const w::Row& r : t.rows)
        if (!r.deleted) live.push_back(&r);
    // The loops below index rows by live's positions, so unequal counts must stop the test here.
    ASSERT_EQ(live.size(), rows.size());
    // The moved row is read where its pointer stands.
    for (size_t r = 0; r < live.size(); ++r)
        for (size_t c = 0; c < t.columns.size(); ++c) {
            Value want = live[r]->values[c];
            if (want.kind == Value::Kind::Text && t.columns[c].type == Type::Memo)
                want.kind = Value::Kind::Text;
            expect_same(want, rows[r][c], "row " + std::to_string(r) + " column " + t.columns[c].name);
        }
    // The catalogue is a table like the others.
    const jet::Table* catalogue = f.find(u"msysobjects");
    ASSERT_NE(nullptr, catalogue);
    EXPECT_TRUE(catalogue->system);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryType, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JetText, Jet4TextIsCompressedWhereThatIsShorterAndReadEitherWay) {
    test::TempDir dir;
    // The last flag of a column asks for compressed text. Both columns get the same texts, one
    // with it and one without, so each text is read in both forms.
    w::Table t{"tText",
               {{"FText", Type::Text, 255, false, true}, {"FPlain", Type::Text, 255, false, false}},
               {},
               0,
               false};
    // Runs of wide and narrow characters; a character whose low byte is 0 cannot be compressed.
    const std::u16string texts[] = {u"abc", u"ab北京cd", u"北京北京北京", u"\u4E00x", u"", u"Ä"};
    for (const auto& s : texts) t.rows.push_back({{w::text(s), w::text(s)}});
    auto path = dir.path() / "text.mdb";
    std::string bytes = w::write({t}, {});
    // The compressed form is there in the file.
    EXPECT_NE(std::string::npos, bytes.find("\xFF\xFE"
                                            "abc"));
    w::write_file(path, {t}, {});
    auto rows = read_rows(path, "tText");
    ASSERT_EQ(std::size(texts), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(texts[i], rows[i][0].text) << i;
        EXPECT_EQ(texts[i], rows[i][1].text) << i;
    }
}

TEST(JetText, Jet3TextIsReadInTheFilesCodePageOrTheOneGiven) {
    test::TempDir dir;
    w::Options o;
    o.version = jet::Version::Jet3;
    w::Table t{"tGbk", {{"FName", Type::Text}, {"FMemo", Type::Memo}}, {}, 0, false};
    t.rows.push_back({{w::text(u"北京分公司"), w::text(u"汇总 报表")}});
    // The bytes are set directly, since no UTF-16 text would encode to this broken pair.
    Value bad = w::text(u"?");
    bad.bytes = "\x81\x20";  // a lead byte without its trail: no text in GBK
    t.rows.push_back({{bad, w::null()}});
    auto path = dir.path() / "gbk.mdb";
    w::write_file(path, {t}, o);
    auto rows = read_rows(path, "tGbk");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(u"北京分公司", rows[0][0].text);
    EXPECT_EQ(u"汇总 报表", rows[0][1].text);
    EXPECT_FALSE(rows[0][0].unrepresentable);
    // A broken text does not stop the reading: the row is still delivered, with the value flagged.
    EXPECT_TRUE(rows[1][0].unrepresentable);
    // Read as Latin-1 the same bytes are other characters, none lost.
    jet::Options latin;
    latin.code_page = "cp1252";
    auto other = read_rows(path, "tGbk", latin);
    EXPECT_NE(u"北京分公司", other[0][0].text);
    // Five Chinese characters take two bytes each in GBK, and cp1252 makes one character of each
    // byte, hence 10.
    EXPECT_EQ(10u, other[0][0].text.size());
    jet::Options unknown;
    unknown.code_page = "no-such-code-page";
    // The constructor itself must refuse an unknown code page, before any table is asked for.
    EXPECT_THROW(jet::File(path, unknown), jet::FormatError);
}

TEST(JetRows, ManyRowsOverManyPagesAndALargeMapAreAllRead) {
    test::TempDir dir;
    for (jet::Version v : {jet::Version::Jet3, jet::Version::Jet4}) {
        w::Table t{"tMany", {{"FID", Type::Long, 0, true}, {"FName", Type::Text}}, {}, 0, false};
        // Enough pages that the table's page map needs map pages of its own.
        for (int i = 1; i <= 60000; ++i)
            t.rows.push_back(
                {{w::long_(i), w::text8("report " + std::to_string(i) + std::string(i % 40, '.'))},
                 i % 97 == 0});
        w::Options o;
        o.version = v;
        auto path = dir.path() / "many.mdb";
        w::write_file(path, {t}, o);
        jet::Statistics stats;
        auto rows = read_rows(path, "tMany", {}, &stats);
        // 60000 / 97 is 618 in whole numbers, which leaves 59382 live rows. Neither 1 nor 60000 is
        // a multiple of 97, so the first and last rows written are also the first and last read.
        size_t expected = 60000 - 60000 / 97;
        ASSERT_EQ(expected, rows.size());
        EXPECT_EQ(60000u / 97, stats.deleted_rows);
        EXPECT_EQ(1, rows.front()[0].integer);
        EXPECT_EQ(u"report 60000", rows.back()[1].text);
    }
}

// A table whose pages lie spread over more of the file than one map row covers: its page map
// points to map pages of their own. mdbtools reads the same rows.
TEST(JetRows, PagesSpreadOverTheFileAreFoundThroughMapPages) {
    test::TempDir dir;
    w::Table t{"tSpread", {{"FID", Type::Long}, {"FOle", Type::OLE}}, {}, 0, false};
    // Each row's long value takes a page of its own between the table's data pages.
    for (int i = 0; i < 4500; ++i)
        t.rows.push_back({{w::long_(i), w::binary(pattern(3000, static_cast<unsigned>(i)))},
                          false,
                          false,
                          w::Placement::OnePage});
    auto path = dir.path() / "spread.mdb";
    std::string bytes = w::write({t}, {});
    w::write_file(path, {t}, {});
    jet::Statistics stats;
    auto rows = read_rows(path, "tSpread", {}, &stats);
    ASSERT_EQ(4500u, rows.size());
    EXPECT_EQ(4499, rows.back()[0].integer);
    EXPECT_EQ(pattern(3000, 4499), rows.back()[1].bytes);
    // Guards the premise of the test: the file must have more than 4096 pages. With 4500 values on
    // pages of their own it does; with far fewer rows the test could pass without reaching the map
    // pages.
    EXPECT_GT(bytes.size() / 4096, 8u * 512);
    if (have_mdbtools()) {
        std::string csv = mdb_export(path, "tSpread");
        // One header line and 4500 rows. Counting line ends works because binary values are
        // exported as hex, so a 0x0A byte in a pattern adds no line.
        EXPECT_EQ(4501, std::count(csv.begin(), csv.end(), '\n'));
    }
}

// A Jet 3 row over 256 bytes: its variable values are found through the jump table.
TEST(JetRows, Jet3RowsLongerThan256BytesUseTheJumpTable) {
    test::TempDir dir;
    w::Options o;
    o.version = jet::Version::Jet3;
    w::Table t{"tWide", {}, {}, 0, false};
    for (int c = 0; c < 8; ++c) t.columns.push_back({"F" + std::to_string(c), Type::Text});
    std::vector<Value> values;
    // The lengths run 60, 97, 134 and so on up to 319, 1516 characters in all, so the places where
    // the values start pass 256 several times within one row.
    for (int c = 0; c < 8; ++c)
        values.push_back(w::text8(std::string(static_cast<size_t>(c * 37 + 60), static_cast<char>('a' + c))));
    t.rows.push_back({values});
    // The second row has a Null in the middle, so every value after it starts 171 bytes earlier
    // than in the first.
    values[3] = w::null();
    t.rows.push_back({values});
    auto path = dir.path() / "wide.mdb";
    w::write_file(path, {t}, o);
    auto rows = read_rows(path, "tWide");
    ASSERT_EQ(2u, rows.size());
    // values[3] is Null by now, so the expected length of column 3 in the first row is worked out
    // from its neighbour: column 2 has 134 characters, and 134 + 37 = 171.
    for (size_t r = 0; r < 2; ++r)
        for (int c = 0; c < 8; ++c)
            if (r == 1 && c == 3)
                EXPECT_TRUE(rows[r][3].is_null());
            else
                EXPECT_EQ(values[static_cast<size_t>(c) == 3 ? 2 : static_cast<size_t>(c)].text.size() +
                              (c == 3 ? 37u : 0u),
                          rows[r][static_cast<size_t>(c)].text.size())
                    << r << " " << c;
}

// ---- hostile files ----------------------------------------------------------------------------

std::string valid_file(jet::Version v = jet::Version::Jet4) {
    // Two long values in the two places outside the row. Their lengths, 20000 and 1500, differ so
    // that header_of can find each header by its length word.
    w::Table t{"tLong", {{"FID", Type::Long}, {"FOle", Type::OLE}}, {}, 0, false};
    t.rows.push_back({{w::long_(1), w::binary(pattern(20000, 3))}, false, false, w::Placement::Chain});
    t.rows.push_back({{w::long_(2), w::binary(pattern(1500, 4))}, false, false, w::Placement::OnePage});
    w::Options o;
    o.version = v;
    return w::write({t}, o);
}

// Reads four bytes, lowest first. Each goes through uint8_t, as a signed char of 0x80 or more
// would spread its sign over the higher bits; the top byte is widened before the shift to keep it
// out of an int's sign bit. The caller keeps at + 3 within the string.
uint32_t get32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
           (static_cast<uint8_t>(s[at + 2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}
// The counterpart of get32, in the same byte order. It overwrites in place and never lengthens the
// string.
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Where the first long value's twelve-byte header of table tLong sits: found by its length word.
size_t header_of(const std::string& file, uint32_t len_word) {
    // The first match in the whole file is taken, so a length word must not turn up earlier by
    // chance. A word that is nowhere throws, so no damage is applied at a meaningless place.
    std::string needle(4, '\0');
    set32(needle, 0, len_word);
    size_t at = file.find(needle);
    if (at == std::string::npos) throw std::runtime_error("no header");
    return at;
}

// Returns the reader's message, or an empty string when the whole file reads without error. Only
// FormatError is caught: any other exception leaves the function and fails the test.
std::string read_error(const std::string& bytes, const test::TempDir& dir) {
    auto path = dir.path() / "hostile.mdb";
    {
        // The inner block closes the stream, so all bytes are written out before the reader opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        jet::File f(path);
        // Opening alone would not reach damage in rows and long values, so every listed table is
        // read through, with the values thrown away.
        for (const jet::Table& t : f.tables()) f.rows(t, [](std::span<const Value>) {});
    } catch (const jet::FormatError& e) {
        return e.what();
    }
    return "";
}

TEST(JetHostile, DamagedFilesAreRefusedWithWhatIsWrongAndWhere) {
    test::TempDir dir;
    const std::string good = valid_file();
    // The undamaged file must read without error; otherwise the errors below would prove nothing
    // about the damage.
    ASSERT_EQ("", read_error(good, dir));
    struct Damage {
        const char* name;
        // std::function, because some of the lambdas capture chain and one, and a plain function
        // pointer cannot hold those.
        std::function<void(std::string&)> apply;
        const char* says;
    };
    // The top bits of the length word tell the place: none set for a chain, 0x40000000 for a
    // single page. The offsets found in good hold in every copy, because the cases that use them
    // only overwrite bytes.
    size_t chain = header_of(good, 20000), one = header_of(good, 1500 | 0x40000000u);
    Damage damages[] = {
        {"not a database", [](std::string& s) { s.replace(4, 15, "Standard Xyz DB"); }, "not a Jet database"},
        {"cut short", [](std::string& s) { s.resize(s.size() - 100); }, "not a whole number"},
        {"too short for a page", [](std::string& s) { s.resize(1000); }, "shorter than one page"},
        {"version", [](std::string& s) { set32(s, 0x14, 7); }, "not Jet 3 or Jet 4"},
        {"chain loops",
         [&](std::string& s) {
             // The first link points to itself.
             uint32_t first = get32(s, chain + 4);
             size_t page = first >> 8;
             // The page's list of row offsets begins at byte 14 with two bytes a row, so the entry
             // for row 3 would be at 14 + 6 = 20.
             size_t rows_at = page * 4096 + 14;
             // Only the low 13 bits are the row's start; the mask 0x1F drops the three flag bits
             // at the top of the second byte.
             size_t start = static_cast<uint8_t>(s[rows_at + 2 * (first & 0xFF)]) |
                            ((static_cast<uint8_t>(s[rows_at + 2 * (first & 0xFF) + 1]) & 0x1F) << 8);
             // Each chunk of a chain begins with the pointer to the next one. Writing the chunk's
             // own address there makes a chain without end, which the reader must notice.
             set32(s, page * 4096 + start, first);
         },
         "loops"},
        {"value past the file", [&](std::string& s) { set32(s, chain + 4, (0xFFFFu << 8) | 0); },
         "past the file's end"},
        {"claims 2 GB", [&](std::string& s) { set32(s, chain, 0x3FFFFFFF); }, "more than the file holds"},
        {"one page, wrong length", [&](std::string& s) { set32(s, one, 1499 | 0x40000000u); }, "has 1500"},
        {"catalogue points outside",
         [&](std::string& s) {
             // The catalogue's page map names a row that is not there.
             set32(s, 2 * 4096 + 55, (1u << 8) | 200);
         },
         "page map of 'MSysObjects'"},
        {"catalogue is not a definition", [](std::string& s) { s[2 * 4096] = 0x01; }, "table definition"},
        {"row outside its page",
         [&](std::string& s) {
             uint32_t first = get32(s, one + 4);
             size_t rows_at = (first >> 8) * 4096 + 14;
             size_t slot = rows_at + 2 * (first & 0xFF);
             // Together the two bytes give an offset of 0x1FFF, or 8191, beyond a page of 4096
             // bytes, with the three flag bits clear so that the row still counts as a plain one.
             s[slot] = static_cast<char>(0xFF);
             s[slot + 1] = 0x1F;
         },
         "outside"},
    };
    for (auto& d : damages) {
        std::string bad = good;
        d.apply(bad);
        std::string error = read_error(bad, dir);
        // A file read without complaint gives an empty error, in which no text is found, so
        // wrongly accepted damage fails here as well.
        EXPECT_NE(std::string::npos, error.find(d.says)) << d.name << ": " << error;
    }
}

// Random damage anywhere: an error or a reading, never a crash or an unbounded one (the fuzz target
// goes further).
TEST(JetHostile, RandomByteDamageIsAnErrorOrAReading) {
    test::TempDir dir;
    const std::string good = valid_file(jet::Version::Jet3);
    // A fixed start makes every run damage the same bytes, so a failing round can be repeated.
    uint32_t state = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        for (int k = 0; k < 8; ++k) {
            state = state * 1103515245u + 12345u;
            // Place and value come from the higher bits of state, since the lowest bits of such a
            // generator repeat after a few steps. The modulo keeps the place inside the file.
            bad[(state >> 4) % bad.size()] = static_cast<char>(state >> 24);
        }
        // The message is not looked at, as either outcome is right. What fails the test is a crash
        // or an exception other than FormatError.
        read_error(bad, dir);
    }
}

// ---- the second reader ------------------------------------------------------------------------

// mdbtools' mdb-export of a table, as CSV with its own quoting; empty when mdbtools is not there.
std::string mdb_export(const std::filesystem::path& p, const std::string& table, const std::string& extra) {
    // The path stands in single quotes, while table and extra go in as they are, so callers pass
    // plain names. Error output is joined to the CSV, so a failed export shows its reason in the
    // comparison.
    std::string cmd = "mdb-export -D '%Y-%m-%d %H:%M:%S' -b hex -q '\"' " + extra + " '" + p.string() + "' " +
                      table + " 2>&1";
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    return out;
}
bool have_mdbtools() {
    // The shell's exit status is 0 only if it finds the program; its output is discarded to keep
    // the test log clear.
    return std::system("command -v mdb-export >/dev/null 2>&1") == 0;
}

TEST(JetSecondReader, MdbtoolsReadsTheSameCatalogueAndValues) {
    if (!have_mdbtools()) GTEST_SKIP() << "mdbtools is not installed";
    ::setenv("MDB_JET3_CHARSET", "CP936", 1);  // its default for Jet 3 text is Latin-1
    test::TempDir dir;
    for (const Case& c : kCases) {
        w::Options o;
        o.version = c.version;
        o.key = c.key;
        w::Table t = every_type(c.version);
        // mdbtools 1.0 takes the deleted flag for the moved one and the other way round: the
        // fixture for it has neither (the reader's own tests cover them).
        t.rows.erase(std::remove_if(t.rows.begin(), t.rows.end(),
                                    [](const w::Row& r) { return r.deleted || r.moved; }),
                     t.rows.end());
        // Stands in for the moved row just removed: the same long values in a chain, but in a row
        // that stays where it is, so mdbtools still has a chain to follow.
        t.rows.push_back(
            {{w::long_(10), w::boolean(true), w::byte(1), w::integer(2), w::currency(-10000), w::single(3.5f),
              w::double_(2.5), w::date(1.5), w::text8("chained"), w::text(std::u16string(5000, u'z')),
              w::binary(pattern(300000, 2)), w::binary("m")},
             false,
             false,
             w::Placement::Chain});
        auto path = dir.path() / (std::string(c.name) + ".mdb");
        w::write_file(path, {t}, o);
        // The child process inherits the character set put in the environment above, which is why
        // that had to happen before this call.
        std::string csv = mdb_export(path, "tEvery");
        SCOPED_TRACE(std::string(c.name) + ":\n" + csv);
        // The header row and one line a row: the moved row followed, the long values whole.
        EXPECT_EQ(0u, csv.find("FID,FBool,FByte,FInt,FCur,FSingle,FDouble,FDate,FText,FMemo,FOle,FBin\n"));
        EXPECT_NE(std::string::npos, csv.find("\n1,1,255,-32768,"));
        EXPECT_NE(std::string::npos, csv.find("\"plain ascii\",\"" + std::string(300, 'x') + "\""));
        EXPECT_NE(std::string::npos, csv.find("\"chained\",\"" + std::string(5000, 'z') + "\""));
        // Currency is a 64-bit count of ten-thousandths, so the highest value,
        // 9223372036854775807, prints with its last four digits after the point.
        EXPECT_NE(std::string::npos, csv.find("\n1,1,255,-32768,922337203685477.5807,1.1,"));
        EXPECT_NE(std::string::npos, csv.find(",-922337203685477.5808,"));
        EXPECT_NE(std::string::npos, csv.find("\n9,0,9,9,"));
        EXPECT_NE(std::string::npos, csv.find(c.version == jet::Version::Jet4 ? "Straße 北京 €" : "北京 市"));
        size_t lines = static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n'));
        // Four rows of every_type remain and one was added, so six lines with the header. None of
        // the texts contains a line end.
        EXPECT_EQ(t.rows.size() + 1, lines);
    }
}

// A row as mdb-export prints it (-b hex -q '"'): numbers in decimal, Yes/No as 1 or 0, texts
// quoted with quotes doubled, binary as upper-case hex, Null as nothing, and (its known fault) an
// empty text as nothing too.
std::string as_export(std::span<const Value> row) {
    std::string out;
    for (size_t i = 0; i < row.size(); ++i) {
        const Value& v = row[i];
        // The comma depends on the position and not on the value, so a Null still keeps its place:
        // 2, Null, 5 gives "2,,5".
        if (i) out += ',';
        switch (v.kind) {
            case Value::Kind::Null:
                break;
            case Value::Kind::Boolean:
                out += v.integer ? "1" : "0";
                break;
            case Value::Kind::Byte:
            case Value::Kind::Integer:
            case Value::Kind::Long:
                out += std::to_string(v.integer);
                break;
            case Value::Kind::Text: {
                if (v.text.empty()) break;
                out += '"';
                // Going byte by byte is right for UTF-8, because the byte of a quote never occurs
                // inside a longer character.
                for (char c : to_utf8(v.text)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
                out += '"';
                break;
            }
            case Value::Kind::Binary: {
                if (v.bytes.empty()) break;
                static const char* hex = "0123456789ABCDEF";
                out += '"';
                // Unsigned, because a negative char would give a negative index into hex. The byte
                // 0xAB comes out as A, then B.
                for (unsigned char c : v.bytes) {
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                out += '"';
                break;
            }
            default:
                // Kinds without a rule here, such as dates and Currency, give a question mark, so
                // a table holding them fails the comparison instead of passing unnoticed.
                out += "?";
                break;
        }
    }
    return out;
}

// Every table of the system fixture that mdbtools reads rightly (none with deleted or moved rows,
// whose flags it reverses; none with dates or fractions, which it prints its own way), in both
// formats: the two readers give the same rows.
TEST(JetSecondReader, MdbtoolsExportsTheSystemDatabaseAsTheReaderReadsIt) {
    if (!have_mdbtools()) GTEST_SKIP() << "mdbtools is not installed";
    ::setenv("MDB_JET3_CHARSET", "CP936", 1);
    test::TempDir dir;
    for (jet::Version v : {jet::Version::Jet4, jet::Version::Jet3}) {
        jet_fixture::Settings s;
        s.version = v;
        s.workbook_size = 9000;
        auto path = dir.path() / "system.mdb";
        jet_fixture::write(path, s);
        jet::File f(path);
        for (const char* name : {"rtCompany", "rtClass", "rtClsList", "rtClsValue", "rtSumCond", "rtTarget",
                                 "rtRptGroup", "rtSumFormula", "rtRptDetail"}) {
            SCOPED_TRACE(std::string(name) + (v == jet::Version::Jet4 ? " Jet 4" : " Jet 3"));
            const jet::Table* t = f.find(from_utf8(name));
            ASSERT_NE(nullptr, t);
            std::string ours;
            // The header is built from the column names the reader found, so names and column
            // order are compared along with the values.
            for (size_t c = 0; c < t->columns.size(); ++c)
                ours += (c ? "," : "") + to_utf8(t->columns[c].name);
            ours += '\n';
            f.rows(*t, [&](std::span<const Value> r) { ours += as_export(r) + '\n'; });
            // Both exports are compared as one string, so the order of the rows has to agree too.
            EXPECT_EQ(ours, mdb_export(path, name));
        }
    }
    // A Jet 3 row over 256 bytes, whose values are found through its jump table.
    w::Options o;
    o.version = jet::Version::Jet3;
    w::Table wide{"tWide", {}, {}, 0, false};
    std::vector<Value> values;
    for (int c = 0; c < 9; ++c) {
        wide.columns.push_back({"F" + std::to_string(c), Type::Text});
        // Lengths from 50 to 378 in steps of 41, 1926 characters in all, well over 256.
        values.push_back(w::text8(std::string(static_cast<size_t>(c * 41 + 50), static_cast<char>('a' + c))));
    }
    wide.rows.push_back({values});
    // Column 4 becomes Null in the second row only; the first was added with its own copy of the
    // values.
    values[4] = w::null();
    wide.rows.push_back({values});
    auto path = dir.path() / "wide.mdb";
    w::write_file(path, {wide}, o);
    jet::File f(path);
    std::string ours = "F0,F1,F2,F3,F4,F5,F6,F7,F8\n";
    f.rows(*f.find(u"tWide"), [&](std::span<const Value> r) { ours += as_export(r) + '\n'; });
    EXPECT_EQ(ours, mdb_export(path, "tWide"));
}

}  // namespace
}  // namespace tallyra
