#include "reduvuze_ved/journal/sqlite_db.hpp"

namespace kvaro::journal {

bool SqliteError::is_operational() const {
  switch (primary_code()) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
      return true;
    default:
      return false;
  }
}

const SqlValue& SqlRow::operator[](std::string_view name) const {
  for (std::size_t i = 0; i < names_->size(); ++i) {
    if ((*names_)[i] == name) return values_[i];
  }
  throw std::out_of_range("no such column: " + std::string(name));
}

std::string SqlRow::text(std::string_view name) const {
  const auto& v = (*this)[name];
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  throw std::invalid_argument("column is not text: " + std::string(name));
}

std::optional<std::string> SqlRow::optional_text(std::string_view name) const {
  if (is_null(name)) return std::nullopt;
  return text(name);
}

std::int64_t SqlRow::integer(std::string_view name) const {
  const auto& v = (*this)[name];
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  throw std::invalid_argument("column is not an integer: " + std::string(name));
}

std::optional<std::int64_t> SqlRow::optional_integer(std::string_view name) const {
  if (is_null(name)) return std::nullopt;
  return integer(name);
}

SqliteConnection::SqliteConnection(const std::string& name, int flags) {
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(extended, message);
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteConnection::~SqliteConnection() {
  if (db_) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
}

void SqliteConnection::fail(int rc) const {
  (void)rc;
  throw SqliteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

void SqliteConnection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqliteError(sqlite3_extended_errcode(db_), message);
  }
}

namespace {

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

void SqliteConnection::for_each_row(const std::string& sql, const std::vector<SqlParam>& params,
                                    const std::function<void(sqlite3_stmt*)>& each) {
  Stmt st;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st.s, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i + 1);
    const auto& p = params[i];
    if (std::holds_alternative<std::monostate>(p)) {
      rc = sqlite3_bind_null(st.s, idx);
    } else if (const auto* n = std::get_if<std::int64_t>(&p)) {
      rc = sqlite3_bind_int64(st.s, idx, *n);
    } else if (const auto* d = std::get_if<double>(&p)) {
      rc = sqlite3_bind_double(st.s, idx, *d);
    } else {
      const auto& t = std::get<std::string>(p);
      rc = sqlite3_bind_text(st.s, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(rc);
  }
  while (true) {
    rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc);
    each(st.s);
  }
}

SqlRow SqliteConnection::row_of(sqlite3_stmt* s, std::shared_ptr<std::vector<std::string>>& names) {
  const int columns = sqlite3_column_count(s);
  if (!names) {
    names = std::make_shared<std::vector<std::string>>();
    names->reserve(columns);
    for (int c = 0; c < columns; ++c) names->emplace_back(sqlite3_column_name(s, c));
  }
  std::vector<SqlValue> values;
  values.reserve(columns);
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(s, c)) {
      case SQLITE_NULL:
        values.emplace_back(std::monostate{});
        break;
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s, c)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(s, c));
        break;
      default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        values.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c))));
      }
    }
  }
  return SqlRow(names, std::move(values));
}

std::vector<SqlRow> SqliteConnection::query(const std::string& sql, const std::vector<SqlParam>& params) {
  std::vector<SqlRow> rows;
  std::shared_ptr<std::vector<std::string>> names;
  for_each_row(sql, params, [&](sqlite3_stmt* s) { rows.push_back(row_of(s, names)); });
  return rows;
}

std::optional<SqlRow> SqliteConnection::query_one(const std::string& sql, const std::vector<SqlParam>& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void SqliteConnection::run(const std::string& sql, const std::vector<SqlParam>& params) { (void)query(sql, params); }

void SqliteConnection::rollback_quietly() noexcept {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string sqlite_uri_escape(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace kvaro::journal
