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

}  // namespace
}  // namespace kvaro
