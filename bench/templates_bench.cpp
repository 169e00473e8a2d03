// Templates through the component against SQLite direct, and Tallyra.Workbook over a large .xlsx
// against unpacking its sheet alone.
//
// Peak memory (the counter peak_MB) is the process's high-water mark, so it belongs to a run of
// one benchmark: ./templates_bench --benchmark_filter=Workbook_OpenAndScan
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "frame/schema.hpp"
#include "tallyra/client.hpp"
#include "tallyra/dispatch.hpp"

using namespace tallyra;

namespace {

// Together 200,000 cells. The formula count of a stored template follows from these and from the
// spacing in CellFormula: 200,000 / 40 = 5,000.
constexpr int32_t kRows = 2000, kCols = 100;

// The run's folder, set in main. It holds the home with the database, the registry and the big
// spreadsheet file.
std::filesystem::path g_root;

// A workbook object of 2,000 rows by 100 columns; every 40th cell holds a formula (5,000 in all),
// with blanks around every tenth of them.
class Book : public AutoObject<Book> {
  public:
    // The table is built on the first call and shared by all books afterwards. It ties each name
    // and id to a method, which is how a caller that knows only names reaches the book; the
    // baseline skips it and calls the methods directly.
    static const Interface<Book>& interface() {
        static const Interface<Book> i = Interface<Book>("IBook", Guid::parse("{0B00C0DE-0000-4000-8000-00000000BE01}"))
                                             .get("Blob", 1, &Book::Blob)
                                             .get("PrinterSetting", 2, &Book::PrinterSetting)
                                             .get("Rows", 3, &Book::Rows)
                                             .get("Cols", 4, &Book::Cols)
                                             .get("CellFormula", 5, &Book::CellFormula, {P("Row"), P("Col")})
                                             .seal();
        return i;
    }
    // Builds a new array of 4,096 equal bytes on each call, to be stored as the template's
    // content.
    Variant Blob() { return Variant(Array::of_bytes(std::vector<uint8_t>(4096, 7))); }
    Variant PrinterSetting() { return Variant(Array::of_bytes(std::vector<uint8_t>(64, 1))); }
    int32_t Rows() { return kRows; }
    int32_t Cols() { return kCols; }
    // Row and Col count from 1, and n numbers the cells row by row. Row 2, column 20 is cell 120,
    // a multiple of 40, and gives =SUM(A2:C2). Other cells give their number as text, so a scan
    // has to look at the first character to tell them apart.
    Text CellFormula(int32_t Row, int32_t Col) {
        int32_t n = (Row - 1) * kCols + Col;
        if (n % 40 != 0) return from_utf8(std::to_string(n));
        Text f = u"=SUM(A" + from_utf8(std::to_string(Row)) + u":C" + from_utf8(std::to_string(Row)) + u")";
        // Cell 400, in row 4 and column 100, is the first with blanks, two before and one after. A
        // scan that tests the first character without trimming would miss it.
        return n % 400 == 0 ? u"  " + f + u" " : f;
    }
};

// The one place that names the database file: main creates it here, the baseline opens it here,
// and TALLYRA_HOME points the component at the same folder.
std::filesystem::path database() {
    return g_root / "home" / "RptSysInfo.mdb";
}

// Every benchmark iteration starts from empty template tables, so that neither side pays for the
// rows the other left.
void empty_template_tables() {
    sqlite3* db;
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Another connection may be open on the file. This waits up to five seconds for its lock
    // instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "DELETE FROM rtSumFormula; DELETE FROM rtRptGroup; DELETE FROM rtPWD;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Strips blanks only, no other white space. For two blanks, =SUM(A4:C4) and one blank, b is 2 and
// the last character is at 12, so 12 - 2 + 1 = 11 units remain. Text that is empty or all blanks
// has no first character and gives an empty text, which also keeps npos out of substr.
Text trimmed(const Text& t) {
    size_t b = t.find_first_not_of(u' ');
    return b == Text::npos ? Text() : t.substr(b, t.find_last_not_of(u' ') - b + 1);
}

// The same template stored with the C API: the group row, then every formula the scan finds.
void Baseline_AddTemplate(benchmark::State& state) {
    Ref<Book> book(new Book);
    sqlite3* db;
    // The connection and both prepared statements last for all iterations, so their cost is not in
    // the measured time.
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt *group, *formula;
    sqlite3_prepare_v2(db,
                       "INSERT INTO rtRptGroup (FGroupName, FGroupName_folded, FContent, FPrintData, FHasSPwd) "
                       "VALUES (?1, lower(?1), ?2, ?3, -1)",
                       -1, &group, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO rtSumFormula (FGroupID, FRow, FCol, FFormula) VALUES (?1, ?2, ?3, ?4)", -1,
                       &formula, nullptr);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        empty_template_tables();
        state.ResumeTiming();
        // The group row and all its formulas go in one transaction, so 5,001 rows cost a single
        // commit.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        std::string name = "Baseline " + std::to_string(n++);
        // The two variables keep the arrays alive while their bytes are being bound.
        Variant blob = book->Blob(), print = book->PrinterSetting();
        sqlite3_bind_text(group, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(group, 2, blob.array().bytes().data(), static_cast<int>(blob.array().bytes().size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_blob(group, 3, print.array().bytes().data(), static_cast<int>(print.array().bytes().size()),
                          SQLITE_TRANSIENT);
        sqlite3_step(group);
        sqlite3_reset(group);
        // Read before the formulas go in, since each of their inserts changes the last row id. It
        // links every formula to its group.
        int64_t id = sqlite3_last_insert_rowid(db);
        // Visits all 200,000 cells by direct C++ calls and stores the 5,000 that hold formulas.
        for (int32_t r = 1; r <= book->Rows(); ++r)
            for (int32_t c = 1; c <= book->Cols(); ++c) {
                // Trimming comes before the test, so formulas with blanks around them are found
                // too, and they are stored without the blanks.
                Text f = trimmed(book->CellFormula(r, c));
                if (f.empty() || f[0] != u'=') continue;
                sqlite3_bind_int64(formula, 1, id);
                sqlite3_bind_int(formula, 2, r);
                sqlite3_bind_int(formula, 3, c);
                sqlite3_bind_text16(formula, 4, f.data(), static_cast<int>(f.size() * 2), SQLITE_TRANSIENT);
                sqlite3_step(formula);
                sqlite3_reset(formula);
            }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(group);
    sqlite3_finalize(formula);
    sqlite3_close(db);
}
BENCHMARK(Baseline_AddTemplate)->Unit(benchmark::kMillisecond);

void QVTemplate_Add(benchmark::State& state) {
    // Held here for the whole benchmark, so the book outlives every Add that is handed a reference
    // to it.
    Ref<Book> book(new Book);
    Object t = Object::create(u"Tallyra.QVTemplate");
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        empty_template_tables();
        state.ResumeTiming();
        // The number in the name moves on with each iteration, and the last one used, n - 1, is
        // read back after the loop.
        if (!to_bool(t.call(u"Add", from_utf8("Template " + std::to_string(n++)), ObjectRef(book.get()), u"", u"")))
            state.SkipWithError("Add failed");
    }
    // The tables are emptied at the start of an iteration, not at its end, so the last template is
    // still there. The counter shows whether its formulas really were stored; it is 0 if the call
    // returned an error.
    Variant f = t.call(u"GetSumFormula", from_utf8("Template " + std::to_string(n - 1)));
    state.counters["formulas"] = f.is_error() ? 0 : f.array().ubound(1);
}
BENCHMARK(QVTemplate_Add)->Unit(benchmark::kMillisecond);

// ---- a 10 MB spreadsheet file ------------------------------------------------------------------

void write_big_file();

// Written on first use, so that the other benchmarks run without it.
std::filesystem::path big_file() {
    // The comma expression writes the file and then yields true. A static local is initialised
    // once, so later calls only build the path.
    static const bool written = (write_big_file(), true);
    (void)written;
    return g_root / "big.xlsx";
}

// 110,000 rows of 12 cells: numbers, a shared-string label, and a formula filled down as a shared
// formula; written straight as the package parts, as a spreadsheet program writes them.
void write_big_file() {
    // A fixed seed gives the same numbers in every run, so file size and times can be compared
    // between runs.
    std::mt19937 random(42);
    // The sheet goes through a file of its own, so that writing it costs this process no memory
    // that would count in the reader's peak.
    std::filesystem::path sheet_file = g_root / "sheet1.xml";
    {
        // The inner block closes the stream, so the sheet is complete on disk before libzip reads
        // it.
        std::ofstream sheet(sheet_file);
        sheet << R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
        constexpr int kBigRows = 110000;
        for (int r = 1; r <= kBigRows; ++r) {
            std::string row = std::to_string(r);
            sheet << "<row r=\"" << row << "\">";
            // Columns A to J. Adding to a character gives an int, so without the cast the column
            // would be written as a number such as 65.
            for (int c = 0; c < 10; ++c)
                sheet << "<c r=\"" << static_cast<char>('A' + c) << row << "\"><v>" << random() % 1000000 << "."
                      << random() % 100 << "</v></c>";
            // With t="s" the value is an index into the shared strings, not a number to show. r %
            // 500 stays within 0 to 499, matching the 500 labels written below; row 500 uses label
            // 0.
            sheet << "<c r=\"K" << row << "\" t=\"s\"><v>" << r % 500 << "</v></c>";
            // Only L1 carries the formula's text and range. The cells below name the same group,
            // si 0, and a reader has to shift the formula for each row: L2 stands for SUM(A2:J2).
            if (r == 1)
                sheet << "<c r=\"L1\"><f t=\"shared\" ref=\"L1:L" << kBigRows << "\" si=\"0\">SUM(A1:J1)</f></c>";
            else
                sheet << "<c r=\"L" << row << "\"><f t=\"shared\" si=\"0\"/></c>";
            sheet << "</row>";
        }
        sheet << "</sheetData><pageSetup orientation=\"landscape\"/></worksheet>";
    }
    std::string strings = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (int i = 0; i < 500; ++i) strings += "<si><t>Label " + std::to_string(i) + "</t></si>";
    strings += "</sst>";
    // The parts lead from one to the next: the package's relations name the workbook, and the
    // workbook's relations name the sheet and the shared strings. The sheet is added separately,
    // from its file. libzip does not copy these buffers, so the map must stay alive until the
    // archive is closed.
    const std::map<std::string, std::string> parts = {
        {"[Content_Types].xml",
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)"},
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/sharedStrings.xml", strings},
    };
    int error = 0;
    zip_t* z = zip_open((g_root / "big.xlsx").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, text] : parts)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), ZIP_FL_OVERWRITE);
    // Start 0 and length -1 take the whole file.
    zip_file_add(z, "xl/worksheets/sheet1.xml", zip_source_file(z, sheet_file.c_str(), 0, -1), ZIP_FL_OVERWRITE);
    zip_close(z);  // reads the buffers and the file, which live until here
    std::filesystem::remove(sheet_file);
}

// Linux gives ru_maxrss in units of 1,024 bytes, so 204,800 becomes 200. The value never falls
// while the process runs, so it includes whatever ran earlier.
double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Unpacking the sheet part alone: what any reader of the file must do at least.
void Baseline_UnpackBigSheet(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        int error = 0;
        zip_t* z = zip_open(big_file().c_str(), ZIP_RDONLY, &error);
        zip_stat_t st;
        // The unpacked size from the archive's directory sizes the buffer, so the sheet is read in
        // one call without growing the text.
        zip_stat(z, "xl/worksheets/sheet1.xml", 0, &st);
        zip_file_t* f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0);
        std::string text(st.size, '\0');
        bytes = static_cast<size_t>(zip_fread(f, text.data(), st.size));
        zip_fclose(f);
        zip_close(z);
        benchmark::DoNotOptimize(text);
    }
    // This counter and the next use millions of bytes, unlike peak_mb, which divides by powers of
    // 1,024.
    state.counters["sheet_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(big_file())) / 1e6;
}
// A fixed count of three passes, instead of letting the library raise the count until it has run
// long enough.
BENCHMARK(Baseline_UnpackBigSheet)->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening alone: unpacking and reading the sheet into cells.
void Workbook_Open(benchmark::State& state) {
    for (auto _ : state) {
        // Each pass starts with a new object, and its release at the end of the body is timed as
        // well.
        Object w = Object::create(u"Tallyra.Workbook");
        w.call(u"Open", from_utf8(big_file().string()));
        benchmark::DoNotOptimize(w.get(u"Rows"));
    }
}
BENCHMARK(Workbook_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

// Open, then read every cell of the used range late-bound, as QVTemplate's scan does.
void Workbook_OpenAndScan(benchmark::State& state) {
    size_t formulas = 0;
    for (auto _ : state) {
        Object w = Object::create(u"Tallyra.Workbook");
        w.call(u"Open", from_utf8(big_file().string()));
        // The name is resolved to its id once, so each of the many cell reads pays for the call
        // alone and not for a name lookup.
        DispId cell = w.id_of(u"CellFormula");
        int32_t rows = to_long(w.get(u"Rows")), cols = to_long(w.get(u"Cols"));
        // Reset in each pass, so the counter shows the formulas of one scan and not the sum of
        // three.
        formulas = 0;
        for (int32_t r = 1; r <= rows; ++r)
            for (int32_t c = 1; c <= cols; ++c) {
                // The arguments go row first, then column, both counted from 1, as in Book's
                // CellFormula.
                std::array<Variant, 2> at{Variant(r), Variant(c)};
                Variant v = w.invoke(cell, InvokeKind::PropertyGet, at);
                // The empty test comes first, so the first character is looked at only where there
                // is one.
                if (!v.text().empty() && v.text()[0] == u'=') ++formulas;
            }
    }
    state.counters["formulas"] = static_cast<double>(formulas);
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(Workbook_OpenAndScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The home folder has to exist before the database and host.json are written into it, and the
// environment, the three servers and the database are all in place before the benchmarks start.
// The process id keeps the folders of parallel runs apart, and the folder goes away after the last
// benchmark, big spreadsheet file included.
int main(int argc, char** argv) {
    g_root = std::filesystem::temp_directory_path() / ("tallyra-templates-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_root / "home");
    ::setenv("TALLYRA_REGISTRY", (g_root / "registry").c_str(), 1);
    ::setenv("TALLYRA_HOME", (g_root / "home").c_str(), 1);
    register_server(TALLYRA_COMPONENT_PATH);
    register_server(TALLYRA_HOST_PATH);
    register_server(TALLYRA_WORKBOOK_PATH);
    frame::create_system_database(database());
    std::ofstream(g_root / "home" / "host.json")
        << R"({"user":"admin","properties":"User=admin;Language=CHS","users":{"admin":{"rights":["All"]}}})";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
}
