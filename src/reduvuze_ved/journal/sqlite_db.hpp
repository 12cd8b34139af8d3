#pragma once
// A small RAII layer over the SQLite C API for the real-bet journal: one
// connection, prepared statements with positional parameters, rows read by
// column name or position, and one exception type that keeps SQLite's primary
// and extended result codes and its message.
//
// Thread contract: a SqliteConnection and its statements belong to one thread
// at a time (the journal opens one per operation on the calling thread).
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvaro::journal {

// A failure reported by SQLite (or raised by the journal in SQLite's name, as
// the lineage check does with "lineage_schema_invalid").
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extended_code, const std::string& message)
      : std::runtime_error(message), extended_code_(extended_code) {}
  int primary_code() const { return extended_code_ & 0xFF; }
  // 0 when the failure carries no extended code.
  int extended_code() const { return extended_code_; }
  // A constraint (integrity) failure.
  bool is_constraint() const { return primary_code() == SQLITE_CONSTRAINT; }
  // What Python's sqlite3 calls an OperationalError.
  bool is_operational() const;

 private:
  int extended_code_;
};

// One column value as SQLite returns it.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// One result row: values in column order, names shared by the rows of a query.
class SqlRow {
 public:
  SqlRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<SqlValue> values)
      : names_(std::move(names)), values_(std::move(values)) {}
  std::size_t size() const { return values_.size(); }
  const SqlValue& at(std::size_t index) const { return values_.at(index); }
  // Throws std::out_of_range for an unknown column name.
  const SqlValue& operator[](std::string_view name) const;
  const std::vector<std::string>& names() const { return *names_; }
  bool is_null(std::string_view name) const { return std::holds_alternative<std::monostate>((*this)[name]); }
  // Typed reads; a value of another storage class throws std::invalid_argument.
  std::string text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  std::optional<std::int64_t> optional_integer(std::string_view name) const;

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<SqlValue> values_;
};

using SqlParam = std::variant<std::monostate, std::int64_t, double, std::string>;

class SqliteConnection {
 public:
  // Opens `name` with sqlite3_open_v2 and `flags`; on failure the handle is
  // closed and SqliteError thrown.
  SqliteConnection(const std::string& name, int flags);
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteConnection& operator=(SqliteConnection&&) = delete;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs a script of one or more statements (sqlite3_exec).
  void exec(const std::string& sql);
  // Runs one statement with parameters and returns every row.
  std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlParam>& params = {});
  // Runs one statement and hands each row, as SQLite's statement positioned
  // on it, to `each`; SqliteConnection::row_of() turns it into a SqlRow.
  void for_each_row(const std::string& sql, const std::vector<SqlParam>& params,
                    const std::function<void(sqlite3_stmt*)>& each);
  // The current row of a statement being stepped by for_each_row.
  static SqlRow row_of(sqlite3_stmt* statement, std::shared_ptr<std::vector<std::string>>& names);
  // The first row, or none.
  std::optional<SqlRow> query_one(const std::string& sql, const std::vector<SqlParam>& params = {});
  // Runs one statement for its effect.
  void run(const std::string& sql, const std::vector<SqlParam>& params = {});
  // Rolls back an open transaction; never throws.
  void rollback_quietly() noexcept;
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  sqlite3* handle() const { return db_; }

  [[noreturn]] void fail(int rc) const;

 private:
  sqlite3* db_ = nullptr;
};

// Text with SQLite's URI escaping: every byte outside the unreserved set
// (letters, digits, "-", ".", "_", "~") and "/" written as %XX.
std::string sqlite_uri_escape(std::string_view path);

}  // namespace kvaro::journal
