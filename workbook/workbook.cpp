// libtallyra_workbook.so: Tallyra.Workbook, a workbook object over a spreadsheet file, answering
// the members QVTemplate reads (Blob, PrinterSetting, Rows, Cols, CellFormula, and StoredCells in
// their stead where the object has it) from a real .xlsx.
#include <filesystem>
#include <fstream>
#include <optional>

#include "tallyra/dispatch.hpp"
#include "tallyra/os.hpp"
#include "tallyra/server.hpp"
#include "package.hpp"
#include "xlsx.hpp"

namespace tallyra::workbook {

namespace {

constexpr char16_t kSource[] = u"Tallyra.Workbook";

std::vector<uint8_t> read_file(const Text& path) {
    std::filesystem::path p = os::path_of(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec))
        raise(err::FileNotFound, kSource, u"Cannot open the file '" + path + u"': no such file.");
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::filesystem::file_size(p, ec)));
    if (!in || ec || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        raise(err::FileNotFound, kSource, u"Cannot read the file '" + path + u"'.");
    return bytes;
}

}  // namespace

class Workbook : public AutoObject<Workbook> {
  public:
    static const Interface<Workbook>& interface() {
        static const Interface<Workbook> i =
            Interface<Workbook>("IWorkbook", Guid::parse("{6D1C2E40-7A3B-4F58-9C21-5B0E8F4A2D01}"))
                .method("Open", 1, &Workbook::Open, {P("Path")})
                .method("FromBlob", 2, &Workbook::FromBlob, {P("Bytes")})
                .method("SaveAs", 3, &Workbook::SaveAs, {P("Path")})
                .get("Blob", 4, &Workbook::Blob)
                .get("PrinterSetting", 5, &Workbook::PrinterSetting)
                .get("Rows", 6, &Workbook::Rows)
                .get("Cols", 7, &Workbook::Cols)
                .get("CellFormula", 8, &Workbook::CellFormula, {P("Row"), P("Col")})
                .get("Path", 9, &Workbook::Path)
                .get("StoredCells", 10, &Workbook::StoredCells)
                .seal();
        return i;
    }

    // Opens a spreadsheet file; a missing file raises 53, one that is no spreadsheet 321, both
    // naming the file. The workbook open before stays open when this fails.
    void Open(Text Path) {
        std::vector<uint8_t> bytes = read_file(Path);
        load(std::move(bytes), os::utf8_of(os::path_of(Path)));
        path_ = Path;
    }
    // The same from a file's bytes, such as a stored template's content.
    void FromBlob(Variant Bytes) {
        if (!Bytes.is_array() || Bytes.array().element_type() != VarType::Byte)
            raise(err::TypeMismatch, kSource, u"FromBlob takes the bytes of a spreadsheet file (a Byte array).");
        load(Bytes.array().bytes(), "the given bytes");
        path_.clear();
    }
    // Writes the workbook's bytes, unchanged, to a file.
    void SaveAs(Text Path) {
        const auto& bytes = opened().bytes;
        std::ofstream out(os::path_of(Path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) raise(75, kSource, u"Cannot write the file '" + Path + u"'.");
    }
    Variant Blob() { return Variant(Array::of_bytes(opened().bytes)); }
    Variant PrinterSetting() {
        const std::string& xml = opened().sheet.page_setup();
        return Variant(Array::of_bytes(std::vector<uint8_t>(xml.begin(), xml.end())));
    }
    int32_t Rows() { return book_ ? book_->sheet.rows() : 0; }
    int32_t Cols() { return book_ ? book_->sheet.cols() : 0; }
    Text CellFormula(int32_t Row, int32_t Col) {
        if (Row < 1 || Col < 1)
            raise(err::InvalidCall, kSource, u"Rows and columns are counted from 1.");
        return book_ ? from_utf8(book_->sheet.cell(Row, Col)) : Text();
    }
    Text Path() { return path_; }
    // The cells with content, by row then column: rows of (row, column, text), counted from 1;
    // Empty when there are none. What a reader walks instead of every cell of the used range,
    // which may span the whole sheet for one cell at its far corner.
    Variant StoredCells() {
        if (!book_ || book_->sheet.stored_cells() == 0) return Variant();
        // Each cell answered is three values: an answer is bounded, whatever the sheet holds.
        if (book_->sheet.stored_cells() > kMaxCallCells)
            raise(err::OutOfMemory, kSource,
                  u"Out of memory: the sheet holds " + from_utf8(std::to_string(book_->sheet.stored_cells())) +
                      u" cells with content, more than the " + from_utf8(std::to_string(kMaxCallCells)) +
                      u" one StoredCells answer holds.");
        auto n = static_cast<int32_t>(book_->sheet.stored_cells());
        Array a(VarType::Variant, {Bound{1, n}, Bound{1, 3}});
        int32_t i = 0;
        book_->sheet.each_cell([&](int32_t row, int32_t col, std::string_view text) {
            ++i;
            a.set({i, 1}, Variant(row));
            a.set({i, 2}, Variant(col));
            a.set({i, 3}, Variant(from_utf8(text)));
        });
        return Variant(std::move(a));
    }

  private:
    struct Book {
        std::vector<uint8_t> bytes;
        Sheet sheet;
    };
    void load(std::vector<uint8_t> bytes, const std::string& name) {
        Sheet sheet = Sheet::read(bytes, name);
        book_ = Book{std::move(bytes), std::move(sheet)};
    }
    const Book& opened() const {
        if (!book_) raise(err::ObjectNotSet, kSource, u"No workbook is open: call Open or FromBlob first.");
        return *book_;
    }
    std::optional<Book> book_;
    Text path_;
};

namespace {

ServerModule& module() {
    static ServerModule m = [] {
        TypeLibInfo lib;
        lib.name = u"TallyraWorkbook";
        lib.libid = Guid::parse("{6D1C2E40-7A3B-4F58-9C21-5B0E8F4A2D00}");
        lib.major = 1;
        lib.lcid = 0x409;
        lib.help = u"Workbook objects over spreadsheet files, for Tallyra templates";
        ServerModule s(std::move(lib));
        s.add_as<Workbook>("Workbook", Guid::parse("{6D1C2E40-7A3B-4F58-9C21-5B0E8F4A2D02}"), u"Tallyra.Workbook");
        return s;
    }();
    return m;
}

}  // namespace

}  // namespace tallyra::workbook

TALLYRA_SERVER_ENTRY_POINTS(tallyra::workbook::module)
