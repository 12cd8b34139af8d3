#include "core/history/history_backfill.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/history/history_sink.hpp"
#include "core/profiles/data_manager.hpp"
#include "history_fixtures.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using history_test::fixture;
using history_test::golden;
using history_test::slurp;
using history_test::spit;
using history_test::TempDir;
using ojson = nlohmann::ordered_json;

// The fixture folders copied into a temporary folder, with a history beside them.
struct BackfillFolders {
  TempDir dir;
  fs::path logs = dir / "logs";
  fs::path data = dir / "data";
  fs::path history = dir / "data" / "history" / "spins.jsonl";
  BackfillFolders() { fs::copy(fixture("backfill"), dir.path(), fs::copy_options::recursive); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

TEST(HistoryBackfill, MarkerLayoutMatchesPythonAndBadFilesReadEmpty) {
  const ojson g = golden("history_golden.json");
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  EXPECT_EQ(imported_marker_path(store), dir / "spins.jsonl.imported.json");
  save_import_marker(store, g["marker"]["value"]);
  EXPECT_EQ(slurp(imported_marker_path(store)), g["marker"]["text"].get<std::string>());
  EXPECT_EQ(load_import_marker(store), g["marker"]["value"]);

  const std::string empty = g["empty_marker_text"].get<std::string>();
  for (const char* bad : {"", "{not json", "[1, 2]", "\xEF\xBB\xBF{\"logs\": {}}"}) {
    spit(imported_marker_path(store), bad);
    save_import_marker(store, load_import_marker(store));
    EXPECT_EQ(slurp(imported_marker_path(store)), empty) << bad;
  }
  spit(imported_marker_path(store), R"({"sessions": ["b", 3, "a"], "logs": [1]})");
  EXPECT_EQ(load_import_marker(store), ojson::parse(R"({"sessions": ["b", "a"], "logs": {}})"));
}

TEST(HistoryBackfill, LogLinePattern) {
  struct Case {
    std::string line;
    bool matches;
    std::string url, data;
  };
  const Case cases[] = {
      {"t MSG wss://h/x | abc", true, "wss://h/x", "abc"},
      {"t MSG u | a | b", true, "u", "a | b"},
      {"t MSG u | ", true, "u", ""},
      {"t  MSG u | a", false, "", ""},
      {" t MSG u | a", false, "", ""},
      {"t MSG u |a", false, "", ""},
      {"t MSG u", false, "", ""},
      {"t\xC2\xA0x MSG u | a", false, "", ""},      // U+00A0 is white space
      {"t MSG u\xE2\x80\xA8v | a", false, "", ""},  // so is U+2028
      {"t\xC3\xA9 MSG \xC3\xA7 | d\x0B", true, "\xC3\xA7", "d\x0B"},
  };
  for (const Case& c : cases) {
    const auto m = match_log_line(c.line);
    ASSERT_EQ(m.has_value(), c.matches) << c.line;
    if (m) {
      EXPECT_EQ(m->first, c.url);
      EXPECT_EQ(m->second, c.data);
    }
  }
  EXPECT_EQ(parse_log_file(fixture("backfill/logs/extension_ws_a.log")), (std::vector<int>{26, 26, 0, 36}));
  EXPECT_TRUE(parse_log_file(fixture("backfill/logs/none.log")).empty());
}

TEST(HistoryBackfill, ImportsLogsAndSessionsOnceAndSkipsLiveSessions) {
  const ojson expected = golden("backfill_expected.json");
  BackfillFolders f;
  HistoryStore store(f.history);
  const std::string live_session = expected["live_session"].get<std::string>();
  for (const ojson& n : expected["live_numbers"])
    store.append(n, SpinTags{std::nullopt, std::nullopt, live_session, "live"});

  EXPECT_EQ(sync_from_logs(store, f.logs), 5u);
  EXPECT_EQ(sync_from_sessions(store, f.data), 6u);
  const auto lines = lines_of(slurp(store.path()));
  ASSERT_EQ(lines.size(), 3u + expected["lines"].size());
  for (std::size_t i = 0; i < expected["lines"].size(); ++i)
    EXPECT_EQ(lines[3 + i], expected["lines"][i].get<std::string>());
  const std::string marker_text = expected["marker_text"].get<std::string>();
  EXPECT_EQ(slurp(imported_marker_path(store)), marker_text);

  // A second import finds nothing new, also through another store object.
  HistoryStore other(f.history);
  EXPECT_EQ(sync_from_logs(other, f.logs), 0u);
  EXPECT_EQ(sync_from_sessions(other, f.data), 0u);
  EXPECT_EQ(lines_of(slurp(store.path())), lines);
  EXPECT_EQ(slurp(imported_marker_path(store)), marker_text);
}

TEST(HistoryBackfill, GrownLogIsReadOnAndShrunkLogIsNew) {
  const ojson expected = golden("backfill_expected.json");
  BackfillFolders f;
  HistoryStore store(f.history);
  ASSERT_EQ(sync_from_logs(store, f.logs), 5u);
  const fs::path log_b = f.logs / "extension_ws_b.log";
  const std::string original = slurp(log_b);

  spit(log_b, expected["log_b_next"]["text"].get<std::string>(), true);
  EXPECT_EQ(sync_from_logs(store, f.logs), 1u);
  EXPECT_EQ(store.numbers(std::nullopt, "extension_ws_b.log"), (std::vector<int>{12, 19}));
  EXPECT_EQ(load_import_marker(store)["logs"]["extension_ws_b.log"],
            "extension_ws_b.log:" + std::to_string(fs::file_size(log_b)));

  // A line still being written is left for the next import.
  const std::string next = expected["log_b_next"]["text"].get<std::string>();
  spit(log_b, next.substr(0, next.size() - 1), true);
  EXPECT_EQ(sync_from_logs(store, f.logs), 0u);
  spit(log_b, "\n", true);
  EXPECT_EQ(sync_from_logs(store, f.logs), 1u);
  EXPECT_EQ(store.numbers(std::nullopt, "extension_ws_b.log"), (std::vector<int>{12, 19, 19}));

  spit(log_b, original);  // replaced by a shorter file: read from its start
  EXPECT_EQ(sync_from_logs(store, f.logs), 1u);
  EXPECT_EQ(store.numbers(std::nullopt, "extension_ws_b.log"), (std::vector<int>{12, 19, 19, 12}));
}

// The profile store records a session live and saves it; the saved copy is
// never imported on top of the live spins.
TEST(HistoryBackfill, SessionsPlayedLiveAreNotImportedAgain) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path history = data / "history" / "spins.jsonl";
  std::string id;
  {
    DataManager dm(data);
    ASSERT_TRUE(dm.activate_profile("ana", true).first);
    dm.set_history_factory(spin_history_factory(history));
    id = dm.start_session();
    for (int n : {7, 0, 36}) dm.record_spin(n);
    dm.end_session();
  }
  ASSERT_TRUE(fs::exists(data / "sessions_ana.json"));
  HistoryStore store(history);
  EXPECT_EQ(store.numbers(std::nullopt, id), (std::vector<int>{7, 0, 36}));
  EXPECT_EQ(sync_from_sessions(store, data), 0u);
  EXPECT_EQ(store.count(), 3u);
  EXPECT_EQ(load_import_marker(store)["sessions"], ojson::array({id}));
}

TEST(HistoryBackfill, MissingFoldersLeaveNoMarker) {
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  EXPECT_EQ(sync_from_logs(store, dir / "no_logs"), 0u);
  EXPECT_EQ(sync_from_sessions(store, dir / "no_data"), 0u);
  EXPECT_FALSE(fs::exists(imported_marker_path(store)));
  fs::create_directories(dir / "empty");
  EXPECT_EQ(sync_from_logs(store, dir / "empty"), 0u);
  EXPECT_EQ(slurp(imported_marker_path(store)), golden("history_golden.json")["empty_marker_text"].get<std::string>());
}

TEST(HistoryBackfill, ConcurrentImportsImportOnce) {
  BackfillFolders f;
  std::atomic<std::size_t> total{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      HistoryStore store(f.history);
      total += sync_from_logs(store, f.logs);
      total += sync_from_sessions(store, f.data);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total.load(), 14u);  // no live spins here: the 150000 session is imported too
  EXPECT_EQ(HistoryStore(f.history).count(), 14u);
}

TEST(HistoryBackfill, WaitsForAnotherProgramsImport) {
  BackfillFolders f;
  HistoryStore store(f.history);
  LockFile other(fs::path(imported_marker_path(store).string() + ".lock"));
  ASSERT_TRUE(other.try_lock());
  std::atomic<bool> done{false};
  std::thread importer([&] {
    sync_from_logs(store, f.logs);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(fs::exists(imported_marker_path(store)));
  other.unlock();
  importer.join();
  EXPECT_EQ(store.count(), 5u);
}

}  // namespace
}  // namespace kvaro
