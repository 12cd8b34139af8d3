#include "reduvuze_ved/journal/journal_release.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "reduvuze_ved/journal/journal_questions.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"
#include "util/digest.hpp"

namespace kvaro::journal {
namespace {

namespace fs = std::filesystem;

// The fields of an identity, as journal_identity writes them.
struct Identity {
  std::string application;  // 8 hexadecimal digits
  std::string device;       // hexadecimal
  std::string inode;        // hexadecimal
  std::int64_t newest = 0;  // the newest event's sequence; 0: none
  std::string digest;       // 16 hexadecimal digits of that row; "0" with none
  std::int64_t mark = 0;    // the write mark the reservation took; 0: made without one
};

std::optional<Identity> parse_identity(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Five fields: an identity kept by a build that took no write mark.
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  Identity id{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), 0, std::string(parts[4])};
  const auto number = [](std::string_view field, std::int64_t& out) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
    return error == std::errc() && end == field.data() + field.size() && out >= 0;
  };
  if (!number(parts[3], id.newest)) return std::nullopt;
  if (parts.size() == 6 && (!number(parts[5], id.mark) || id.mark == 0)) return std::nullopt;
  return id;
}

// The journal's write mark: the highest event sequence it ever handed out (SQLite
// keeps it for the AUTOINCREMENT key and never lowers it), 0 before its first.
std::int64_t write_mark(SqliteConnection& c) {
  const std::optional<SqlRow> row = c.query_one("SELECT seq FROM sqlite_sequence WHERE name = 'audit_events'");
  return row ? row->integer("seq") : 0;
}

// The database file itself, never through a link.
std::optional<struct stat> database_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

SqliteConnection open_database(const fs::path& path, bool write, int busy_ms) {
  const int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW;
  SqliteConnection c("file:" + sqlite_uri_escape(path.string()) + (write ? "?mode=rw" : "?mode=ro"), flags);
  sqlite3_busy_timeout(c.handle(), busy_ms);
  return c;
}

std::string application_id(SqliteConnection& c) {
  const std::int64_t id = c.query_one("PRAGMA application_id")->integer("application_id");
  return fmt::format("{:08x}", static_cast<std::uint32_t>(id));
}

// The digest of one event row, as far as an identity needs it.
std::string event_digest(const SqlRow& row) {
  const auto text = [&](const char* name) { return row.optional_text(name).value_or("\x01"); };
  return sha256_hex(std::to_string(row.integer("event_seq")) + '\n' + row.text("event_type") + '\n' +
                    row.text("event_at") + '\n' + row.text("run_id") + '\n' + text("arm_id") + '\n' +
                    text("attempt_id"))
      .substr(0, 16);
}

constexpr const char* kEventColumns =
    "SELECT event_seq, event_type, event_at, run_id, arm_id, attempt_id FROM audit_events";

}  // namespace

std::optional<std::string> journal_identity(const fs::path& storage_dir) {
  const fs::path path = storage_dir / std::string(JOURNAL_FILENAME);
  try {
    const std::optional<struct stat> before = database_file(path);
    if (!before) return std::nullopt;
    SqliteConnection c = open_database(path, true, 2000);
    c.exec("BEGIN IMMEDIATE");
    try {
      // The mark moves past every state the journal had before this reservation: a copy
      // of any of them, put back however, is behind the mark the reservation keeps. The
      // next event's sequence skips the number taken; nothing reads sequences as dense.
      const std::int64_t mark = write_mark(c) + 1;
      if (mark == 1) {
        c.run("INSERT INTO sqlite_sequence (name, seq) VALUES ('audit_events', 1)");
      } else {
        c.run("UPDATE sqlite_sequence SET seq = ? WHERE name = 'audit_events'", {mark});
      }
      const std::string application = application_id(c);
      const std::optional<SqlRow> newest = c.query_one(std::string(kEventColumns) + " ORDER BY event_seq DESC LIMIT 1");
      // The file read is the one looked at (nothing was swapped in between).
      const std::optional<struct stat> after = database_file(path);
      if (!after || after->st_dev != before->st_dev || after->st_ino != before->st_ino) {
        c.rollback_quietly();
        return std::nullopt;
      }
      c.exec("COMMIT");
      return fmt::format("{}.{:x}.{:x}.{}.{}.{}", application, static_cast<std::uint64_t>(before->st_dev),
                         static_cast<std::uint64_t>(before->st_ino), newest ? newest->integer("event_seq") : 0,
                         newest ? event_digest(*newest) : "0", mark);
    } catch (...) {
      c.rollback_quietly();
      throw;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ReleaseVerdict journal_release_verdict(const fs::path& storage_dir, std::string_view identity_text,
                                       std::string_view signal_digest, int lock_wait_ms) {
  const auto kept = [](std::string why) { return ReleaseVerdict{false, std::move(why)}; };
  const std::optional<Identity> identity = parse_identity(identity_text);
  if (!identity) return kept("a reserva não traz a identidade do diário de apostas em que foi feita");
  try {
    validate_journal_marker((storage_dir / std::string(JOURNAL_MARKER_FILENAME)).string());
  } catch (const std::exception&) {
    return kept("o arquivo de marca do diário de apostas está danificado");
  }
  const fs::path path = storage_dir / std::string(JOURNAL_FILENAME);
  try {
    const std::optional<struct stat> file = database_file(path);
    if (!file) return kept("o diário de apostas não está no lugar");
    SqliteConnection c = open_database(path, true, lock_wait_ms);
    // The write lock for the whole check: no admission can commit while the journal's
    // silence is read, and one that is under way keeps the reservation.
    try {
      c.exec("BEGIN IMMEDIATE");
    } catch (const SqliteError& e) {
      if (e.primary_code() == SQLITE_BUSY || e.primary_code() == SQLITE_LOCKED)
        return kept("uma gravação do diário de apostas está em andamento");
      throw;
    }
    ReleaseVerdict verdict{true, {}};
    const std::optional<struct stat> locked = database_file(path);
    if (!locked || locked->st_dev != file->st_dev || locked->st_ino != file->st_ino ||
        fmt::format("{:x}", static_cast<std::uint64_t>(file->st_dev)) != identity->device ||
        fmt::format("{:x}", static_cast<std::uint64_t>(file->st_ino)) != identity->inode ||
        application_id(c) != identity->application) {
      verdict = kept("o diário de apostas não é o mesmo em que a reserva foi feita");
    } else if (identity->mark == 0) {
      verdict = kept("a reserva foi feita sem a marca de gravação do diário de apostas");
    } else if (const std::int64_t mark = write_mark(c); mark < identity->mark) {
      // Whatever put it back (a copy over the file, a rename): this journal is older
      // than the reservation, and its silence says nothing of the bet.
      verdict = kept(fmt::format(
          "o diário de apostas está atrás da marca de gravação em que a reserva foi feita (marca {}, diário em {}): "
          "ele foi restaurado de uma cópia anterior à aposta",
          identity->mark, mark));
      verdict.put_back = true;
    } else if (identity->newest > 0) {
      const std::optional<SqlRow> anchor =
          c.query_one(std::string(kEventColumns) + " WHERE event_seq = ?", {identity->newest});
      if (!anchor || event_digest(*anchor) != identity->digest)
        verdict = kept("o diário de apostas não é o mesmo em que a reserva foi feita");
    }
    if (verdict.release) {
      const std::optional<SqlRow> untraced = c.query_one(
          "SELECT COUNT(*) AS n FROM attempts a LEFT JOIN attempt_lineage l ON l.attempt_id = a.attempt_id "
          "WHERE l.attempt_id IS NULL");
      if (!untraced || untraced->integer("n") != 0)
        verdict = kept("há tentativas no diário de apostas sem o sinal que as originou");
    }
    if (verdict.release) {
      for (const SqlRow& row : c.query("SELECT signal_id FROM attempt_lineage"))
        if (journal::signal_digest(row.text("signal_id")) == signal_digest) {
          verdict = kept("o diário de apostas tem uma tentativa deste sinal");
          break;
        }
    }
    c.rollback_quietly();
    return verdict;
  } catch (const std::exception& e) {
    return kept(std::string("o diário de apostas não pôde ser lido (") + e.what() + ")");
  }
}

}  // namespace kvaro::journal
