// The journal's schema script, its structural verification, and the additive
// lineage schema with its reference comparison.
#include <algorithm>
#include <tuple>

#include "reduvuze_ved/journal/real_bet_journal.hpp"

namespace kvaro::journal {

const std::string SCHEMA_SQL = R"SQL(
CREATE TABLE arms (
    arm_id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    creator_run_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    provider TEXT NOT NULL,
    table_id TEXT NOT NULL,
    max_amount TEXT NOT NULL,
    max_total_amount TEXT NOT NULL,
    schema_version INTEGER NOT NULL CHECK(schema_version = 1)
);
CREATE TABLE attempts (
    attempt_id TEXT PRIMARY KEY,
    arm_id TEXT UNIQUE NOT NULL REFERENCES arms(arm_id),
    admitted_at TEXT NOT NULL,
    settlement_deadline TEXT NOT NULL,
    run_id TEXT NOT NULL,
    provider TEXT NOT NULL,
    table_id TEXT NOT NULL,
    strategy TEXT NOT NULL,
    round_id TEXT NOT NULL,
    target_contract TEXT NOT NULL,
    plan_sha256 TEXT NOT NULL CHECK(length(plan_sha256) = 64),
    amount_per_target TEXT NOT NULL,
    total_amount TEXT NOT NULL,
    click_count INTEGER NOT NULL CHECK(click_count > 0),
    schema_version INTEGER NOT NULL CHECK(schema_version = 1)
);
CREATE TABLE audit_events (
    event_seq INTEGER PRIMARY KEY AUTOINCREMENT,
    event_type TEXT NOT NULL,
    event_at TEXT NOT NULL,
    arm_id TEXT REFERENCES arms(arm_id),
    attempt_id TEXT REFERENCES attempts(attempt_id),
    run_id TEXT NOT NULL,
    click_index INTEGER,
    click_kind TEXT,
    locator_key TEXT,
    round_id TEXT,
    amount TEXT,
    balance TEXT,
    result_number INTEGER,
    result_color TEXT,
    payout_amount TEXT,
    reason_code TEXT
);
CREATE TRIGGER arms_append_only_update
BEFORE UPDATE ON arms
BEGIN
    SELECT RAISE(ABORT, 'append_only');
END;
CREATE TRIGGER arms_append_only_delete
BEFORE DELETE ON arms
BEGIN
    SELECT RAISE(ABORT, 'append_only');
END;
CREATE TRIGGER attempts_append_only_update
BEFORE UPDATE ON attempts
BEGIN
    SELECT RAISE(ABORT, 'append_only');
END;
CREATE TRIGGER attempts_append_only_delete
BEFORE DELETE ON attempts
BEGIN
    SELECT RAISE(ABORT, 'append_only');
END;
CREATE TRIGGER audit_events_append_only_update
BEFORE UPDATE ON audit_events
BEGIN
    SELECT RAISE(ABORT, 'append_only');
END;
CREATE TRIGGER audit_events_append_only_delete
BEFORE DELETE ON audit_events
BEGIN
    SELECT RAISE(ABORT, 'append_only');
END;
)SQL";

const std::string LINEAGE_SQL = R"SQL(CREATE TABLE IF NOT EXISTS attempt_lineage (
    attempt_id TEXT PRIMARY KEY REFERENCES attempts(attempt_id),
    account_scope TEXT NOT NULL,
    session_id TEXT NOT NULL,
    mission_id TEXT NOT NULL,
    signal_id TEXT NOT NULL,
    strategy TEXT NOT NULL,
    level INTEGER NOT NULL CHECK(level BETWEEN 0 AND 2),
    base_attempt_id TEXT REFERENCES attempts(attempt_id),
    parent_attempt_id TEXT UNIQUE REFERENCES attempts(attempt_id),
    plan_sha256 TEXT NOT NULL,
    UNIQUE(account_scope, session_id, mission_id, signal_id)
);
CREATE TABLE IF NOT EXISTS attempt_settlements (
    attempt_id TEXT PRIMARY KEY REFERENCES attempt_lineage(attempt_id),
    session_id TEXT NOT NULL,
    mission_id TEXT NOT NULL,
    provider TEXT NOT NULL,
    table_id TEXT NOT NULL,
    result_id TEXT NOT NULL,
    result_number INTEGER NOT NULL CHECK(result_number BETWEEN 0 AND 36),
    payout_amount TEXT NOT NULL,
    loss_amount TEXT NOT NULL,
    UNIQUE(session_id, mission_id, provider, table_id, result_id)
);
CREATE TABLE IF NOT EXISTS recovery_retirements (
    attempt_id TEXT PRIMARY KEY REFERENCES attempt_lineage(attempt_id),
    reason TEXT NOT NULL CHECK(reason = 'balance_below_plan')
);
CREATE TRIGGER IF NOT EXISTS attempt_lineage_append_only_update
BEFORE UPDATE ON attempt_lineage
BEGIN SELECT RAISE(ABORT, 'append_only'); END;
CREATE TRIGGER IF NOT EXISTS attempt_lineage_append_only_delete
BEFORE DELETE ON attempt_lineage
BEGIN SELECT RAISE(ABORT, 'append_only'); END;
CREATE TRIGGER IF NOT EXISTS attempt_settlements_append_only_update
BEFORE UPDATE ON attempt_settlements
BEGIN SELECT RAISE(ABORT, 'append_only'); END;
CREATE TRIGGER IF NOT EXISTS attempt_settlements_append_only_delete
BEFORE DELETE ON attempt_settlements
BEGIN SELECT RAISE(ABORT, 'append_only'); END;
CREATE TRIGGER IF NOT EXISTS recovery_retirements_append_only_update
BEFORE UPDATE ON recovery_retirements
BEGIN SELECT RAISE(ABORT, 'append_only'); END;
CREATE TRIGGER IF NOT EXISTS recovery_retirements_append_only_delete
BEFORE DELETE ON recovery_retirements
BEGIN SELECT RAISE(ABORT, 'append_only'); END;
)SQL";

namespace {

struct ColumnProfile {
  std::string name, type;
  std::int64_t notnull;
  std::optional<std::string> dflt;
  std::int64_t pk, hidden;
  friend bool operator==(const ColumnProfile&, const ColumnProfile&) = default;
};

struct IndexEntry {
  std::optional<std::string> name;
  std::int64_t desc;
  std::string coll;
  std::int64_t key;
  friend auto operator<=>(const IndexEntry&, const IndexEntry&) = default;
};

struct IndexProfile {
  std::int64_t unique;
  std::string origin;
  std::int64_t partial;
  std::vector<IndexEntry> entries;
  friend auto operator<=>(const IndexProfile&, const IndexProfile&) = default;
};

using ForeignKeyProfile = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

struct TableContract {
  std::string name;
  std::vector<std::pair<std::string, std::pair<std::string, int>>> columns;  // name, (type, notnull)
  std::string pk_column;
  std::vector<SqlTokens> checks;
  std::set<IndexProfile> indexes;
  std::set<ForeignKeyProfile> foreign_keys;
};

IndexProfile single_index(std::string origin, std::string column) {
  return {1, std::move(origin), 0, {{column, 0, "BINARY", 1}, {std::nullopt, 0, "BINARY", 0}}};
}

const std::vector<TableContract>& contracts() {
  static const std::vector<TableContract> tables = [] {
    auto text = [](const char* n) { return std::make_pair(std::string(n), std::make_pair(std::string("TEXT"), 1)); };
    auto integer = [](const char* n) {
      return std::make_pair(std::string(n), std::make_pair(std::string("INTEGER"), 1));
    };
    auto nullable = [](const char* n, const char* type) {
      return std::make_pair(std::string(n), std::make_pair(std::string(type), 0));
    };
    std::vector<TableContract> t;
    t.push_back({"arms",
                 {nullable("arm_id", "TEXT"), text("created_at"), text("expires_at"), text("creator_run_id"),
                  text("session_id"), text("provider"), text("table_id"), text("max_amount"), text("max_total_amount"),
                  integer("schema_version")},
                 "arm_id",
                 {{"schema_version", "=", "1"}},
                 {single_index("pk", "arm_id")},
                 {}});
    t.push_back(
        {"attempts",
         {nullable("attempt_id", "TEXT"), text("arm_id"), text("admitted_at"), text("settlement_deadline"),
          text("run_id"), text("provider"), text("table_id"), text("strategy"), text("round_id"),
          text("target_contract"), text("plan_sha256"), text("amount_per_target"), text("total_amount"),
          integer("click_count"), integer("schema_version")},
         "attempt_id",
         {{"click_count", ">", "0"}, {"length", "(", "plan_sha256", ")", "=", "64"}, {"schema_version", "=", "1"}},
         {single_index("pk", "attempt_id"), single_index("u", "arm_id")},
         {{"arms", "arm_id", "arm_id", "NO ACTION", "NO ACTION", "NONE"}}});
    t.push_back({"audit_events",
                 {nullable("event_seq", "INTEGER"), text("event_type"), text("event_at"), nullable("arm_id", "TEXT"),
                  nullable("attempt_id", "TEXT"), text("run_id"), nullable("click_index", "INTEGER"),
                  nullable("click_kind", "TEXT"), nullable("locator_key", "TEXT"), nullable("round_id", "TEXT"),
                  nullable("amount", "TEXT"), nullable("balance", "TEXT"), nullable("result_number", "INTEGER"),
                  nullable("result_color", "TEXT"), nullable("payout_amount", "TEXT"), nullable("reason_code", "TEXT")},
                 "event_seq",
                 {},
                 {},
                 {{"arms", "arm_id", "arm_id", "NO ACTION", "NO ACTION", "NONE"},
                  {"attempts", "attempt_id", "attempt_id", "NO ACTION", "NO ACTION", "NONE"}}});
    for (auto& table : t) std::sort(table.checks.begin(), table.checks.end());
    return t;
  }();
  return tables;
}

constexpr std::pair<std::string_view, std::pair<std::string_view, std::string_view>> kTriggers[] = {
    {"arms_append_only_update", {"arms", "update"}},
    {"arms_append_only_delete", {"arms", "delete"}},
    {"attempts_append_only_update", {"attempts", "update"}},
    {"attempts_append_only_delete", {"attempts", "delete"}},
    {"audit_events_append_only_update", {"audit_events", "update"}},
    {"audit_events_append_only_delete", {"audit_events", "delete"}},
};

std::string upper_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return s;
}

std::string as_text(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

std::optional<std::string> optional_text(const SqlValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return as_text(v);
}

std::int64_t as_int(const SqlValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return -1;
}

std::string quoted_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

bool schema_structure_is_compatible(SqliteConnection& c) {
  for (const auto& table : contracts()) {
    std::vector<ColumnProfile> expected;
    for (const auto& [name, spec] : table.columns) {
      expected.push_back({name, spec.first, spec.second, std::nullopt, name == table.pk_column ? 1 : 0, 0});
    }
    std::vector<ColumnProfile> actual;
    for (const auto& row : c.query("PRAGMA table_xinfo(" + table.name + ")")) {
      actual.push_back({as_text(row["name"]), upper_ascii(as_text(row["type"])), as_int(row["notnull"]),
                        optional_text(row["dflt_value"]), as_int(row["pk"]), as_int(row["hidden"])});
    }
    if (actual != expected) return false;
    auto statement = c.query_one("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table.name});
    if (!statement) return false;
    if (check_expressions(as_text(statement->at(0))) != table.checks) return false;
    std::set<IndexProfile> indexes;
    for (const auto& row : c.query("PRAGMA index_list(" + table.name + ")")) {
      IndexProfile profile{as_int(row["unique"]), as_text(row["origin"]), as_int(row["partial"]), {}};
      for (const auto& entry : c.query("PRAGMA index_xinfo(" + quoted_identifier(as_text(row["name"])) + ")")) {
        profile.entries.push_back(
            {optional_text(entry["name"]), as_int(entry["desc"]), as_text(entry["coll"]), as_int(entry["key"])});
      }
      indexes.insert(std::move(profile));
    }
    if (indexes != table.indexes) return false;
    std::set<ForeignKeyProfile> keys;
    for (const auto& row : c.query("PRAGMA foreign_key_list(" + table.name + ")")) {
      keys.insert({as_text(row["table"]), as_text(row["from"]), as_text(row["to"]), as_text(row["on_update"]),
                   as_text(row["on_delete"]), as_text(row["match"])});
    }
    if (keys != table.foreign_keys) return false;
  }
  for (const auto& [name, target] : kTriggers) {
    auto row = c.query_one("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", {std::string(name)});
    if (!row) return false;
    const std::string expected = "CREATE TRIGGER " + std::string(name) + "\n                BEFORE " +
                                 std::string(target.second) + " ON " + std::string(target.first) +
                                 "\n                BEGIN SELECT RAISE(ABORT, 'append_only'); END";
    if (sql_tokens(as_text(row->at(0))) != sql_tokens(expected)) return false;
  }
  return true;
}

std::vector<std::string> statements(const std::string& script) {
  std::vector<std::string> out;
  std::string pending;
  std::size_t pos = 0;
  while (pos < script.size()) {
    std::size_t end = script.find('\n', pos);
    end = end == std::string::npos ? script.size() : end + 1;
    pending.append(script, pos, end - pos);
    pos = end;
    if (sqlite3_complete(pending.c_str())) {
      out.push_back(std::move(pending));
      pending.clear();
    }
  }
  return out;
}

void ensure_lineage_schema(SqliteConnection& c) {
  c.exec("BEGIN IMMEDIATE");
  try {
    for (const auto& statement : statements(LINEAGE_SQL)) c.exec(statement);
    SqliteConnection reference(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    reference.exec("CREATE TABLE attempts(attempt_id TEXT PRIMARY KEY)");
    reference.exec(LINEAGE_SQL);
    const auto invalid = [] { throw SqliteError(SQLITE_ERROR, "lineage_schema_invalid"); };
    for (const char* table : {"attempt_lineage", "attempt_settlements", "recovery_retirements"}) {
      auto strip_cid = [](const std::vector<SqlRow>& rows) {
        std::vector<std::vector<SqlValue>> out;
        for (const auto& r : rows) {
          std::vector<SqlValue> v;
          for (std::size_t i = 1; i < r.size(); ++i) v.push_back(r.at(i));
          out.push_back(std::move(v));
        }
        return out;
      };
      const std::string pragma = std::string("PRAGMA table_info(") + table + ")";
      if (strip_cid(c.query(pragma)) != strip_cid(reference.query(pragma))) invalid();
    }
    for (const auto& row :
         reference.query("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name != 'attempts'")) {
      auto stored = c.query_one("SELECT sql FROM sqlite_master WHERE name=?", {as_text(row.at(0))});
      if (!stored || std::holds_alternative<std::monostate>(stored->at(0)) ||
          sql_tokens(as_text(stored->at(0))) != sql_tokens(as_text(row.at(1)))) {
        invalid();
      }
    }
    c.exec("COMMIT");
  } catch (...) {
    c.rollback_quietly();
    throw;
  }
}

}  // namespace kvaro::journal
