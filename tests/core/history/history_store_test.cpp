#include "core/history/history_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "history_fixtures.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using history_test::golden;
using history_test::slurp;
using history_test::spit;
using history_test::TempDir;
using ojson = nlohmann::ordered_json;

std::optional<std::string> opt_text(const ojson& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

TEST(HistoryStore, WritesLinesAsPythonAndReadsThemBack) {
  const ojson cases = golden("history_golden.json")["lines"];
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  std::string expected_file;
  for (const ojson& c : cases) {
    const ojson& a = c["args"];
    const std::string want = c["line"].get<std::string>();
    EXPECT_EQ(
        history_line(a[0].get<std::string>(), a[1].get<int>(), opt_text(a[2]), opt_text(a[3]), a[4].get<std::string>()),
        want);
    SpinTags tags{a[0].get<std::string>(), opt_text(a[2]), opt_text(a[3]), a[4].get<std::string>()};
    const ojson record = store.append(a[1], tags);
    EXPECT_EQ(record, ojson::parse(want));
    expected_file += want + "\n";
  }
  EXPECT_EQ(slurp(store.path()), expected_file);
  const auto records = store.read_all();
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i], ojson::parse(cases[i]["line"].get<std::string>()));
}

TEST(HistoryStore, NumberRuleMatchesPython) {
  // Kept in a variable: a range-for over a member of a temporary reads freed memory.
  const ojson cases = golden("history_golden.json");
  for (const ojson& c : cases["numbers"]) {
    ojson value;
    if (c.contains("value")) {
      value = c["value"];
    } else {
      value = c["value_repr"] == "inf" ? std::numeric_limits<double>::infinity() : std::nan("");
    }
    SCOPED_TRACE(c.dump());
    if (c.contains("ok")) {
      EXPECT_EQ(valid_spin_number(value), c["ok"].get<int>());
    } else {
      try {
        valid_spin_number(value);
        ADD_FAILURE() << "accepted";
      } catch (const InvalidSpinNumber& e) {
        EXPECT_EQ(e.what(), c["error"].get<std::string>());
      }
    }
  }
}

TEST(HistoryStore, RefusedNumbersWriteNothing) {
  TempDir dir;
  HistoryStore store(dir / "a" / "b" / "spins.jsonl");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  EXPECT_THROW(store.append(true), InvalidSpinNumber);
  const std::vector<ojson> batch{1, 2, 40};
  EXPECT_THROW(store.append_many(batch), InvalidSpinNumber);
  EXPECT_EQ(store.append_many(std::vector<ojson>{}), 0u);
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  EXPECT_TRUE(store.read_all().empty());
  EXPECT_EQ(store.count(), 0u);
  EXPECT_TRUE(store.tail(5).empty());
  EXPECT_FALSE(std::filesystem::exists(store.path()));
}

TEST(HistoryStore, StampsLocalTimeToTheSecondUnlessTimeGiven) {
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  const ojson stamped = store.append(7);
  EXPECT_TRUE(std::regex_match(stamped["ts"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_EQ(stamped["src"], "live");
  EXPECT_EQ(store.append(8, SpinTags{"", std::nullopt, std::nullopt, "live"})["ts"], "");
  const std::vector<int> three{1, 2, 3};
  EXPECT_EQ(store.append_many(three, SpinTags{std::nullopt, "t", "s", "backfill:log"}), 3u);
  const auto records = store.read_all();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1]["ts"], "");
  EXPECT_EQ(records[4]["table"], "t");
  EXPECT_EQ(records[4]["session"], "s");
  EXPECT_FALSE(records[4]["ts"].get<std::string>().empty());
}

TEST(HistoryStore, SkipsDamagedLinesAndReadsEveryLineEnd) {
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  spit(store.path(),
       "\n"
       "not json\n"
       "[1, 2]\n"
       "{\"ts\": \"\", \"table\": null}\n"
       "{\"n\": true}\n"
       "{\"n\": 37}\n"
       "{\"n\": \"5\", \"table\": \"x\"}  \r\n"
       "{\"n\": 17.0, \"session\": \"s\"}\r"
       "  {\"ts\": \"a\", \"n\": 0, \"src\": \"live\"}\n"
       "\xff\xfe{\"n\": 1}\n"
       "{\"ts\": \"\", \"n\": 9, \"table\": null, \"ses");  // torn by a crash
  const auto records = store.read_all();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], ojson::parse(R"({"n": 5, "table": "x"})"));
  EXPECT_EQ(records[1], ojson::parse(R"({"n": 17, "session": "s"})"));
  EXPECT_EQ(records[2], ojson::parse(R"({"ts": "a", "n": 0, "src": "live"})"));
  EXPECT_EQ(store.count(), 3u);

  // The record after a torn line starts on a line of its own and survives.
  store.append(21, SpinTags{"", std::nullopt, std::nullopt, "live"});
  EXPECT_EQ(store.numbers(), (std::vector<int>{5, 17, 0, 21}));
}

TEST(HistoryStore, FiltersTailAndClear) {
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  store.append(1, SpinTags{"", "t1", "s1", "live"});
  store.append(2, SpinTags{"", std::nullopt, "s1", "live"});
  store.append(3, SpinTags{"", "t1", "s2", "live"});
  spit(store.path(), "{\"n\": 4, \"session\": \"s1\"}\n", true);
  EXPECT_EQ(store.numbers(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(store.numbers("t1"), (std::vector<int>{1, 3}));
  EXPECT_EQ(store.numbers(std::nullopt, "s1"), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(store.numbers("t1", "s1"), (std::vector<int>{1}));
  EXPECT_TRUE(store.tail(0).empty());
  EXPECT_TRUE(store.tail(-3).empty());
  EXPECT_EQ(store.tail(100).size(), 4u);
  const auto last2 = store.tail(2);
  ASSERT_EQ(last2.size(), 2u);
  EXPECT_EQ(last2[0]["n"], 3);
  EXPECT_EQ(last2[1]["n"], 4);
  store.clear();
  EXPECT_EQ(std::filesystem::file_size(store.path()), 0u);
  EXPECT_EQ(store.count(), 0u);
}

TEST(HistoryStore, FileErrorsReachTheCaller) {
  TempDir dir;
  HistoryStore store(dir / "gone" / "spins.jsonl");
  std::filesystem::remove_all(dir / "gone");
  EXPECT_THROW(store.append(1), FileError);
  EXPECT_TRUE(store.read_all().empty());
}

// A hostile line costs bounded work: over-size and over-key-count lines are
// skipped as invalid (one line of 200,000 keys once took minutes).
TEST(HistoryStore, OverSizeAndOverKeyLinesAreSkippedQuickly) {
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  std::string many_keys = "{\"n\": 1";
  for (int i = 0; i < 200000; ++i) many_keys += ", \"k" + std::to_string(i) + "\": 0";
  many_keys += "}";
  std::string sixty_five = "{\"n\": 2";
  for (int i = 0; i < 64; ++i) sixty_five += ", \"k" + std::to_string(i) + "\": 0";
  sixty_five += "}";
  const std::string long_text = "{\"n\": 3, \"table\": \"" + std::string(kMaxHistoryLineBytes, 'x') + "\"}";
  const std::string deep = "{\"n\": 4, \"x\": " + std::string(20, '[') + std::string(20, ']') + "}";
  spit(store.path(), "{\"n\": 10}\n" + many_keys + "\n" + sixty_five + "\n" + long_text + "\n" + deep +
                         "\n{\"n\": 11, \"table\": \"" + std::string(1000, 'y') + "\"}\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(store.numbers(), (std::vector<int>{10, 11}));
  EXPECT_EQ(store.count(), 2u);
  ASSERT_EQ(store.tail(5).size(), 2u);
  EXPECT_EQ(store.tail(1)[0]["n"], 11);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// tail() reads from the end; it gives what read_all() ends with, whatever the
// line ends and damaged or over-size lines, also across the chunks it reads.
TEST(HistoryStore, TailFromTheEndAgreesWithReadAll) {
  TempDir dir;
  HistoryStore store(dir / "spins.jsonl");
  std::string text;
  const char* ends[] = {"\n", "\r\n", "\r", "\n\n"};
  for (int i = 0; text.size() < 3u * 1024 * 1024; ++i) {
    if (i % 97 == 5)
      text += "not json";
    else if (i % 1301 == 7)
      text += "{\"n\": 1, \"t\": \"" + std::string(kMaxHistoryLineBytes + 10, 'z') + "\"}";
    else
      text += "{\"n\": " + std::to_string(i % 37) + ", \"i\": " + std::to_string(i) + "}";
    text += ends[i % 4];
  }
  text += "{\"n\": 36, \"i\": -1}";  // the last line has no line end
  spit(store.path(), text);
  const auto all = store.read_all();
  ASSERT_GT(all.size(), 30000u);
  EXPECT_EQ(store.count(), all.size());
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2}, std::size_t{777}, std::size_t{25000}, all.size(), all.size() + 5}) {
    SCOPED_TRACE(n);
    const auto tail = store.tail(static_cast<std::int64_t>(n));
    const std::size_t want = std::min(n, all.size());
    ASSERT_EQ(tail.size(), want);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(want)));
  }
}

// A link planted at the history's path is refused by every operation.
TEST(HistoryStore, PlantedLinkIsRefusedNeverFollowed) {
  TempDir dir;
  spit(dir / "outside.txt", "{\"n\": 7}\n");
  std::filesystem::create_directories(dir / "history");
  std::filesystem::create_symlink(dir / "outside.txt", dir / "history" / "spins.jsonl");
  HistoryStore store(dir / "history" / "spins.jsonl");
  EXPECT_THROW(store.append(1), FileError);
  EXPECT_THROW(store.append_many(std::vector<int>{1, 2}), FileError);
  EXPECT_THROW(store.read_all(), FileError);
  EXPECT_THROW(store.count(), FileError);
  EXPECT_THROW(store.tail(3), FileError);
  EXPECT_THROW(store.clear(), FileError);
  EXPECT_EQ(slurp(dir / "outside.txt"), "{\"n\": 7}\n");
}

TEST(HistoryStore, TwoStoresAppendingAtOnceNeverInterleave) {
  TempDir dir;
  HistoryStore a(dir / "spins.jsonl");
  HistoryStore b(dir / "spins.jsonl");
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  const std::string wide_table(3000, 'x');  // long lines make a torn write likely if one could happen
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HistoryStore& store = t % 2 ? a : b;
      const std::vector<int> batch{t, t, t};
      for (int i = 0; i < kRounds; ++i) {
        if (i % 2) {
          store.append(t, SpinTags{"", wide_table, std::to_string(t), "live"});
        } else {
          store.append_many(batch, SpinTags{"", wide_table, std::to_string(t), "live"});
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = slurp(a.path());
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < text.size(); ++lines) {
    const auto end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const ojson record = ojson::parse(text.substr(pos, end - pos));
    EXPECT_EQ(record["session"], std::to_string(record["n"].get<int>()));
    pos = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kRounds / 2 * 4));
  EXPECT_EQ(a.count(), lines);
}

// The start-up check: each way a history is spoiled is set aside with its bytes
// kept, the readable records go on in the main file, and the user gets a notice.
TEST(HistoryStore, SpoiledHistoryIsSetAsideAndToldAtStart) {
  namespace fs = std::filesystem;
  const auto own = [](const std::string& ts, const std::string& n) {
    return "{\"ts\": \"" + ts + "\", \"n\": " + n + ", \"table\": \"m\", \"session\": null, \"src\": \"live\"}\n";
  };
  const std::string good = own("t", "7");
  const std::string stamp = "2026-06-18T02:40:00";
  const std::string long_stamp = stamp + "-03:00.123456789";  // 35 bytes: three blocks of sixteen
  std::string cr_records;
  std::size_t cr_count = 0;
  for (; cr_records.size() < 600 * 1024; ++cr_count) cr_records += good.substr(0, good.size() - 1) + "\r";
  struct Case {
    const char* name;
    std::string bytes;  // regular files
    std::size_t readable;
  };
  const std::vector<Case> files = {
      {"torn last line", good + "{\"ts\": \"t\", \"n\": 1", 1},
      {"binary garbage", good + std::string("\x00\xff\xfe\x01garbage\x9c", 12) + "\n" + good, 2},
      {"wrong kinds", "[7]\n{\"n\": \"sete\"}\n{\"n\": true}\n" + good, 1},
      {"over-size line", good + "{\"n\": 3, \"x\": \"" + std::string(kMaxHistoryLineBytes, 'x') + "\"}\n", 1},
      // The program's own layout around a number or a text that no reader takes
      // (out of range, a leading zero, a lone surrogate, a control byte), beside
      // one whose escapes are sound.
      {"own layout, refused values",
       own("t", "37") + own("t", "07") + own("t\\ud800", "7") + own("t\x01", "7") + own("t\\\"\\u00e9\\n", "36"), 1},
      // Bytes that are not UTF-8 (a byte no sequence starts with, a cut sequence, an
      // overlong form, a surrogate's bytes), in the program's layout and in another
      // record's, beside texts of sound UTF-8 that stay.
      {"not valid UTF-8",
       own("t\xff", "7") + own("t\xc3", "8") + own("\xc0\xaf", "9") + own("\xed\xa0\x80", "1") +
           "{\"n\": 5, \"x\": \"\xfe\"}\n" + own("mesa \xc3\xa9 \xf0\x9f\x8e\xb2", "36") +
           "{\"n\": 4, \"x\": \"\xc3\xa9\"}\n",
       2},
      // After lines of the program's layout, lines of the same shape changed in one
      // place: a stamp byte, the number, the end; and two that stay readable.
      {"the program's shape changed in one place",
       good + good + good + own("\xff", "7") + own("\"", "7") + own("t", "37") + own("t", "100") + own("t", "36") +
           good.substr(0, good.size() - 2) + "\n" + good.substr(0, good.size() - 1) + "\r\n" +
           "{\"ts\": \"t\", \"n\": 7, \"table\": \"n\", \"session\": null, \"src\": \"live\"}\n" + good,
       7},
      // The same with stamps of the program's length and longer, changed at their
      // first, middle or last byte: a control byte or one that is not UTF-8 spoils
      // the line; DEL, an escape and sound UTF-8 do not.
      {"the program's shape with long stamps",
       own(stamp, "5") + own(stamp, "5") + own(stamp.substr(0, 18) + "\xff", "5") + own("\x01" + stamp.substr(1), "5") +
           own(stamp.substr(0, 16) + "\\n0", "5") + own(long_stamp, "6") + own(long_stamp, "6") +
           own(long_stamp.substr(0, 20) + "\x7f" + long_stamp.substr(21), "6") +
           own(long_stamp.substr(0, 20) + "\xc3\xa9" + long_stamp.substr(22), "6") +
           own(long_stamp.substr(0, 20) + "\xc3" + long_stamp.substr(21), "6") +
           own(long_stamp.substr(0, 34) + "\x1f", "6"),
       7},
      // Longer than the check's read buffer: an over-size line with no line end
      // for a megabyte, then records cut by lone CRs over more than a buffer.
      {"over-size beyond the read buffer", std::string(1 << 20, 'x') + "\n" + good + cr_records, 1 + cr_count},
  };
  for (const Case& c : files) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "spins.jsonl";
    spit(path, c.bytes);
    const std::optional<std::string> told = set_aside_spoiled_history(path);
    ASSERT_TRUE(told);
    EXPECT_NE(told->find("O histórico de giros " + path.string()), std::string::npos) << *told;
    EXPECT_NE(told->find(path.string() + ".corrupt"), std::string::npos) << *told;
    EXPECT_EQ(slurp(dir / "spins.jsonl.corrupt"), c.bytes);
    HistoryStore store(path);
    EXPECT_EQ(store.count(), c.readable);
    // Mended: the next start finds nothing to tell, and appends go on.
    EXPECT_FALSE(set_aside_spoiled_history(path));
    store.append(9);
    EXPECT_EQ(store.numbers().back(), 9);
  }
  {
    SCOPED_TRACE("a folder in its place");
    TempDir dir;
    fs::create_directories(dir / "spins.jsonl" / "inner");
    ASSERT_TRUE(set_aside_spoiled_history(dir / "spins.jsonl"));
    EXPECT_TRUE(fs::is_directory(dir / "spins.jsonl.corrupt" / "inner"));
    HistoryStore store(dir / "spins.jsonl");
    store.append(4);
    EXPECT_EQ(store.numbers(), std::vector<int>{4});
  }
  {
    SCOPED_TRACE("a link in its place");
    TempDir dir;
    spit(dir / "outside.txt", good);
    fs::create_symlink(dir / "outside.txt", dir / "spins.jsonl");
    ASSERT_TRUE(set_aside_spoiled_history(dir / "spins.jsonl"));
    EXPECT_TRUE(fs::is_symlink(dir / "spins.jsonl.corrupt"));
    EXPECT_EQ(slurp(dir / "outside.txt"), good);  // never followed
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "spins.jsonl")));
  }
  {
    SCOPED_TRACE("sound, blank lines, CR LF and missing: nothing to tell");
    TempDir dir;
    EXPECT_FALSE(set_aside_spoiled_history(dir / "spins.jsonl"));
    spit(dir / "spins.jsonl", good + "\n  \r\n" + good.substr(0, good.size() - 1) + "\r\n" + good +
                                  own("mesa \xc3\xa9 \xf0\x9f\x8e\xb2", "36") + own("t\\u00e9", "0"));
    EXPECT_FALSE(set_aside_spoiled_history(dir / "spins.jsonl"));
    EXPECT_FALSE(fs::exists(dir / "spins.jsonl.corrupt"));
  }
}

// An append already waiting on the history's lock while the start-up mend puts a
// new file in place lands in the new file, not in the one set aside.
TEST(HistoryStore, AnAppendWaitingDuringTheMendLandsInTheNewFile) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path path = dir / "spins.jsonl";
  spit(path, "torn\n");
  LockFile held(path, LockFile::Options{.mode = 0666, .append = true});
  held.lock_wait();
  const auto open_on_path = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec) == path) ++n;
    }
    return n;
  };
  HistoryStore store(path);
  std::thread appender([&] { store.append(5); });
  // The appender has its descriptor on the old file and waits for the lock.
  for (int i = 0; i < 500 && open_on_path() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(open_on_path(), 2);
  atomic_write_file(path, "");  // what the mend does under this same lock
  held.unlock();
  appender.join();
  EXPECT_EQ(store.numbers(), std::vector<int>{5});
}

}  // namespace
}  // namespace kvaro
