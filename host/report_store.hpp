// The report server's own database, CsReport.db in the home: report groups, their samples, the
// companies' data workbooks, deleted samples and reports, currencies and profile values.
//
// Workbook content is kept as the client gave it: bytes as a blob, text, or a number, with its
// automation type beside it so that it comes back as the same Variant.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "recordset.hpp"
#include "sqlite/statement.hpp"
#include "tallyra/os.hpp"

namespace tallyra::host {

class ReportStore {
  public:
    // Opens (and on first use creates) the database of the home.
    ReportStore();
    explicit ReportStore(const std::filesystem::path& file);
    ~ReportStore();
    ReportStore(const ReportStore&) = delete;
    ReportStore& operator=(const ReportStore&) = delete;

    static std::filesystem::path default_path();

    // Runs one statement with its values bound in order and answers the rows. Columns named
    // FIs... read as Booleans, FDay/FUptDate/FDelTime as dates, and a pair FContentType,
    // FRptContent as the one content value FRptContent.
    RowSet query(const char* sql, const std::vector<Variant>& params = {});
    // The same in two steps: a statement prepared with its values bound, whose column names are
    // known before it runs, and then its rows.
    sqlite::Statement prepare(const char* sql, const std::vector<Variant>& params = {});
    static std::vector<Text> columns(sqlite3_stmt* st);
    RowSet read(sqlite3_stmt* st);
    // Runs one statement that answers no rows; the number of rows it changed.
    int64_t run(const char* sql, const std::vector<Variant>& params = {});
    int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }

    // Runs f in one transaction that takes the write lock up front.
    template <class F>
    auto transaction(F&& f) {
        run("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                run("COMMIT");
            } else {
                auto r = f();
                run("COMMIT");
                return r;
            }
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // The automation type tag and the value to bind for a content Variant; content that is not
    // bytes, text, a number, a date, a Boolean, Empty or Null raises 13.
    static std::pair<int32_t, Variant> encode_content(const Variant& content);

  private:
    [[noreturn]] void fail(const char* what) const;

    std::string path_;
    std::optional<os::FileId> id_;  // the file's identity when the store began
    sqlite3* db_ = nullptr;
};

// The date and time now, as an automation date in local time.
Date now();

}  // namespace tallyra::host
