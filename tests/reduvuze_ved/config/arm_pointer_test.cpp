#include "reduvuze_ved/config/arm_pointer.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "../../support/crash_loop.hpp"
#include "config_fixture.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::ConfigTest;
using ArmPointer = ConfigTest;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Temporary files of a publication: util/files names them ".<file>.tmp.<pid>.<n>".
std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path());
  return out;
}

TEST(ArmPointerLine, matches_python_json_dumps) {
  std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/browserconfig/arm_pointer_golden.json");
  const ordered_json cases = ordered_json::parse(in);
  ASSERT_EQ(cases.size(), 4u);
  for (const auto& c : cases) {
    const ArmPointerReceipt receipt{c["arm_id"], c["armed_at"].get<double>(), c["expires_at"].get<double>()};
    EXPECT_EQ(_arm_pointer_line(c["session_id"].get<std::string>(), receipt), c["line"].get<std::string>());
  }
  EXPECT_THROW(_arm_pointer_line("s", {"a", std::nan(""), 1.0}), std::invalid_argument);
}

TEST_F(ArmPointer, publication_writes_this_session_line_and_reads_back) {
  const std::string path = real_bets_arm_file((root / "store").string(), program(false));
  const ArmPointerReceipt receipt{"3f1c2a9e-8b7d-4c6e-9f0a-1b2c3d4e5f60", 1718000000.123456, 1718000030.123456};
  _write_arm_pointer_atomically(path, receipt);
  EXPECT_EQ(slurp(path), _arm_pointer_line(real_bets_session_id(), receipt));
  EXPECT_TRUE(leftovers(root / "store").empty());

  const auto read = _read_arm_pointer(path);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["session_id"], real_bets_session_id());
  EXPECT_EQ((*read)["arm_id"], receipt.arm_id);
  EXPECT_EQ((*read)["armed_at"].get<double>(), receipt.armed_at);
  EXPECT_EQ((*read)["expires_at"].get<double>(), receipt.expires_at);

  // A second publication replaces the first in one step.
  _write_arm_pointer_atomically(path, {"b", 2.0, 3.0});
  EXPECT_EQ((*_read_arm_pointer(path))["arm_id"], "b");
}

TEST_F(ArmPointer, failed_publication_leaves_no_temporary_file_and_keeps_what_was_there) {
  const fs::path store = root / "store";
  fs::create_directories(store / "real_bets_armed.flag" / "inside");  // a folder where the pointer belongs
  EXPECT_THROW(_write_arm_pointer_atomically((store / "real_bets_armed.flag").string(), {"a", 1.0, 2.0}), FileError);
  EXPECT_TRUE(leftovers(store).empty());
  EXPECT_TRUE(fs::is_directory(store / "real_bets_armed.flag" / "inside"));

  EXPECT_THROW(_write_arm_pointer_atomically((root / "missing" / "real_bets_armed.flag").string(), {"a", 1.0, 2.0}),
               FileError);
  EXPECT_THROW(_write_arm_pointer_atomically((store / "p.flag").string(), {"a", INFINITY, 2.0}), std::invalid_argument);
  EXPECT_FALSE(fs::exists(store / "p.flag"));
}

TEST_F(ArmPointer, publication_cut_short_at_any_file_operation_leaves_the_old_or_the_new_pointer) {
  const fs::path store = root / "store";
  fs::create_directories(store);
  const std::string path = (store / "real_bets_armed.flag").string();
  const ArmPointerReceipt old_arm{"old-arm", 1.0, 2.0};
  const ArmPointerReceipt new_arm{"new-arm", 3.0, 4.0};
  // The session id is made here, before any fork, so the child writes the same one.
  const std::string old_line = _arm_pointer_line(real_bets_session_id(), old_arm);
  const std::string new_line = _arm_pointer_line(real_bets_session_id(), new_arm);
  const auto prepare = [&] { _write_arm_pointer_atomically(path, old_arm); };
  const auto publish = [&] { _write_arm_pointer_atomically(path, new_arm); };

  // The process ends at the n-th write, fsync or rename.
  const int crashes = test::crash_at_every_file_operation(prepare, publish, [&](int n) {
    const std::string bytes = read_file(path);
    EXPECT_TRUE(bytes == old_line || bytes == new_line) << "crash at operation " << n << ": " << bytes;
  });
  EXPECT_GT(crashes, 0);
  remove_stale_temporaries(store);  // what the crashed writers left behind

  // The n-th operation fails: the publication reports it, the old pointer
  // stays whole and no temporary file is left.
  for (int n = 1; n <= 20; ++n) {
    prepare();
    testonly::FileFaultInjector faults(n);
    bool failed = false;
    try {
      publish();
    } catch (const FileError&) {
      failed = true;
    }
    EXPECT_EQ(failed, faults.fired()) << "operation " << n;
    EXPECT_EQ(read_file(path), failed ? old_line : new_line) << "operation " << n;
    EXPECT_TRUE(leftovers(store).empty()) << "operation " << n;
    if (!failed) break;
  }
}

TEST_F(ArmPointer, reader_refuses_every_malformed_pointer) {
  const fs::path p = root / "store" / "real_bets_armed.flag";
  const std::string good =
      R"({"enabled":true,"session_id":"","arm_id":"a","journal_filename":"real_bet_journal.sqlite3","armed_at":1,"expires_at":2.5})";
  put(p, good + "\r\n");
  EXPECT_TRUE(_read_arm_pointer(p.string())) << "an empty session id and integer seconds pass";

  const std::pair<std::string, std::string> swaps[] = {
      {R"("enabled":true)", R"("enabled":1)"},
      {R"("enabled":true)", R"("enabled":"true")"},
      {R"("arm_id":"a")", R"("arm_id":"")"},
      {R"("arm_id":"a")", R"("arm_id":5)"},
      {R"("session_id":"")", R"("session_id":null)"},
      {R"("journal_filename":"real_bet_journal.sqlite3")", R"("journal_filename":"other.sqlite3")"},
      {R"("armed_at":1)", R"("armed_at":true)"},
      {R"("armed_at":1)", R"("armed_at":"1")"},
      {R"("armed_at":1)", R"("armed_at":1e999)"},
      {R"("armed_at":1)", R"("armed_at":NaN)"},
      {R"("armed_at":1)", R"("armed_at":)" + std::string(400, '9')},
      {R"("expires_at":2.5)", R"("expires_at":2.5,"extra":0)"},
      {R"("session_id":"",)", ""},
  };
  for (const auto& [from, to] : swaps) {
    std::string bad = good;
    bad.replace(bad.find(from), from.size(), to);
    put(p, bad);
    EXPECT_FALSE(_read_arm_pointer(p.string())) << bad;
  }
  for (const std::string& bad : {std::string(), "\xEF\xBB\xBF" + good, "[" + good + "]", good + good,
                                 std::string("{\"enabled\":true,\"arm_id\":\"\xff\"}")}) {
    put(p, bad);
    EXPECT_FALSE(_read_arm_pointer(p.string())) << bad;
  }
  EXPECT_FALSE(_read_arm_pointer((root / "store" / "none.flag").string()));
  EXPECT_FALSE(_read_arm_pointer((root / "store").string()));

  // A link planted where the pointer belongs is not followed.
  put(root / "elsewhere.flag", good);
  fs::remove(p);
  fs::create_symlink(root / "elsewhere.flag", p);
  EXPECT_FALSE(_read_arm_pointer(p.string()));
}

TEST_F(ArmPointer, removal_reports_whether_the_pointer_is_gone) {
  const fs::path p = root / "store" / "real_bets_armed.flag";
  EXPECT_TRUE(_remove_arm_pointer(p.string()));
  put(p, "x");
  EXPECT_TRUE(_remove_arm_pointer(p.string()));
  EXPECT_FALSE(fs::exists(p));
  fs::create_directories(p);
  EXPECT_FALSE(_remove_arm_pointer(p.string()));
  EXPECT_TRUE(fs::is_directory(p));
}

TEST(Latches, key_is_the_absolute_normal_path) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(_latch_key("/a/b/../c/./real_bets_armed.flag"), "/a/c/real_bets_armed.flag");
  EXPECT_EQ(_latch_key("/a//b/"), "/a/b");
  EXPECT_EQ(_latch_key("//a/b"), "//a/b");
  EXPECT_EQ(_latch_key("///a"), "/a");
  EXPECT_EQ(_latch_key("/../x"), "/x");
  EXPECT_EQ(_latch_key("x/y.flag"), _latch_key(cwd + "/x/y.flag"));
  EXPECT_NE(_latch_key("/A/x.flag"), _latch_key("/a/x.flag"));
}

TEST(Latches, presence_is_the_latch_and_the_value_the_arm) {
  const std::string p = "/tmp/kvaro-latch-test/store/real_bets_armed.flag";
  EXPECT_FALSE(real_bets_latched(p));
  EXPECT_EQ(_latched_arm_id(p), "");
  _latch_real_bets(p);
  EXPECT_TRUE(real_bets_latched("/tmp/kvaro-latch-test/./store//real_bets_armed.flag"));
  EXPECT_EQ(_latched_arm_id(p), "");
  _latch_real_bets(p, "arm-a");
  EXPECT_EQ(_latched_arm_id(p), "arm-a");
  _clear_real_bets_latch(p);
  _clear_real_bets_latch(p);
  EXPECT_FALSE(real_bets_latched(p));
}

// The click executor tests a key while arming threads change the table.
TEST(Latches, readers_and_writers_on_many_threads) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      while (!stop.load()) {
        const std::string p = "/tmp/kvaro-latch-race/" + std::to_string(r % 2) + "/real_bets_armed.flag";
        if (real_bets_latched(p)) (void)_latched_arm_id(p);
        ++reads;
      }
    });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([w] {
      const std::string p = "/tmp/kvaro-latch-race/" + std::to_string(w) + "/real_bets_armed.flag";
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard lock(real_bets_arm_lock());
        _latch_real_bets(p, "arm-" + std::to_string(i));
        if (i % 2) _clear_real_bets_latch(p);
      }
    });
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  // Each writer's last step (i = 19999) latched and cleared its path.
  EXPECT_FALSE(real_bets_latched("/tmp/kvaro-latch-race/0/real_bets_armed.flag"));
  EXPECT_FALSE(real_bets_latched("/tmp/kvaro-latch-race/1/real_bets_armed.flag"));
}

}  // namespace
}  // namespace kvaro
