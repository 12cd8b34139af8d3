// The repair notices file as anyone may have edited it: an entry is taken only in the
// form the program writes it, its ids of their own syntax and its figure a finite
// number, so nothing of its text can reach the user's box.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../runtime/test_support.hpp"
#include "core/profiles/repair_notices.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;
using NoticeKind = RepairNotice::Kind;

const std::string kNoticeKey = "m1:0123456789abcdeffedcba9876543210:divu:journal";

TEST(RepairNoticesFile, OnlyEntriesOfTheProgramsOwnFormAreTaken) {
  test::TempDir dir;
  const RepairNotice restored{.kind = NoticeKind::restored, .key = kNoticeKey, .attempt = "tentativa-1", .amount = 5.0};
  struct Case {
    const char* name;
    std::string entry;  // JSON text of the entry
    bool taken;
  };
  const Case cases[] = {
      {"as written", R"({"kind": "restored", "key": ")" + kNoticeKey + R"(", "attempt": "tentativa-1", "amount": 5.0})",
       true},
      {"a whole number",
       R"({"kind": "restored", "key": ")" + kNoticeKey + R"(", "attempt": "tentativa-1", "amount": 5})", true},
      {"its text beside it",
       R"({"kind": "restored", "key": ")" + kNoticeKey + R"(", "attempt": "tentativa-1", "amount": 5.0, "text": "x"})",
       false},
      {"the earlier form", R"({"key": "restored:tentativa-1", "text": "Crédito de R$ 10.000,00"})", false},
      {"a kind the program has not", R"({"kind": "credit", "key": ")" + kNoticeKey + R"(", "amount": 5.0})", false},
      {"a figure as text", R"({"kind": "restored", "key": ")" + kNoticeKey + R"(", "attempt": "t", "amount": "5.00"})",
       false},
      {"a figure not finite", R"({"kind": "restored", "key": ")" + kNoticeKey + R"(", "attempt": "t", "amount": NaN})",
       false},
      {"a stake of nothing", R"({"kind": "restored", "key": ")" + kNoticeKey + R"(", "attempt": "t", "amount": 0})",
       false},
      {"a figure past any bet",
       R"({"kind": "bet_lost", "key": ")" + kNoticeKey + R"(", "settlement": "s", "amount": -1e12})", false},
      {"a member missing", R"({"kind": "restored", "key": ")" + kNoticeKey + R"(", "amount": 5.0})", false},
      {"a key of no reservation", R"({"kind": "unproven", "key": "chave", "amount": 5.0})", false},
      {"a space in an id", R"({"kind": "closed_unnamed", "session": "20240101 000000", "mission": "m1"})", false},
      {"a bell in an id", R"({"kind": "closed_unnamed", "session": "2024\u0007", "mission": "m1"})", false},
      {"an escape in an id", R"({"kind": "closed_unnamed", "session": "\u001b[2J", "mission": "m1"})", false},
      {"a right-to-left override in an id", R"({"kind": "closed_unnamed", "session": "a\u202eb", "mission": "m1"})",
       false},
      {"a letter outside ASCII in an id", R"({"kind": "closed_unnamed", "session": "sessão", "mission": "m1"})", false},
      {"an id past 200 characters",
       R"({"kind": "closed_unnamed", "session": ")" + std::string(201, 'a') + R"(", "mission": "m1"})", false},
      {"a refused mission without its record", R"({"kind": "refused_counted", "mission": "m1"})", true},
      // The ledger's mark of a record older than risk ids, never shown, taken only where
      // it marks a saved session.
      {"a withheld gain of an older record",
       R"({"kind": "withheld", "session": "20240101_000000", "mission": "legacy:[\"20240101_000000\", 1.0]#1", )"
       R"("amount": 5.0})",
       true},
      {"an older record's mark as a mission",
       R"({"kind": "closed_unnamed", "session": "20240101_000000", "mission": "legacy:[1]#1"})", false},
      // The file's own loss: a kind, a cause of the program's list and where the file went
      // by number, nothing of words or paths.
      {"the file lost", R"({"kind": "file_lost"})", true},
      {"the file lost, with its path", R"({"kind": "file_lost", "file": "/tmp/x"})", false},
      {"the file refused and set aside", R"({"kind": "file_refused", "cause": "not_json", "aside": 2})", true},
      {"the file refused in place", R"({"kind": "file_refused", "cause": "unreadable"})", true},
      {"the file refused for no cause", R"({"kind": "file_refused"})", false},
      {"a cause the program has not", R"({"kind": "file_refused", "cause": "suporte"})", false},
      {"the cause in words", R"({"kind": "file_refused", "cause": "não é JSON"})", false},
      {"a cause of another kind", R"({"kind": "file_lost", "cause": "not_json"})", false},
      {"set aside under a name", R"({"kind": "file_refused", "cause": "not_json", "aside": "x/../../y"})", false},
      {"set aside under no number", R"({"kind": "file_refused", "cause": "not_json", "aside": 0})", false},
      {"set aside under a fraction", R"({"kind": "file_refused", "cause": "not_json", "aside": 1.5})", false},
      {"set aside past any count", R"({"kind": "file_refused", "cause": "not_json", "aside": 99999999999})", false},
      {"the file refused with a text",
       R"({"kind": "file_refused", "cause": "too_large", "text": "Crédito de R$ 10.000,00"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / "repair_notices_ana.json";
    std::ofstream(file, std::ios::trunc) << "[" << c.entry << "]";
    const RepairNotices::Held held = RepairNotices(file).read();
    ASSERT_EQ(held.state, RepairNotices::Held::State::whole);
    EXPECT_EQ(held.notices.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(held.refused_entries, c.taken ? 0u : 1u);
  }
  // What the program writes it reads back, the same notice; one told twice is kept once.
  RepairNotices notices(dir.path() / "repair_notices_ana.json");
  notices.write({});
  notices.add(restored);
  notices.add(restored);
  const RepairNotices::Held held = notices.read();
  ASSERT_EQ(held.notices.size(), 1u);
  EXPECT_EQ(held.notices[0], restored);
  notices.shown({restored.told_key()});
  EXPECT_EQ(notices.read().state, RepairNotices::Held::State::whole) << "kept, empty, once a repair made it";
  EXPECT_TRUE(notices.read().notices.empty());
}

// The file's own loss told in the program's sentences, its path and where it was set
// aside named by the program; each kept and read back as written.
TEST(RepairNoticesFile, TheFilesOwnLossIsToldInTheProgramsSentences) {
  test::TempDir dir;
  const std::string file = (dir.path() / "repair_notices_ana.json").string();
  const RepairNotice lost{.kind = NoticeKind::file_lost, .file = file};
  const RepairNotice refused{
      .kind = NoticeKind::file_refused, .refusal = RepairNotice::Refusal::not_json, .aside = 2, .file = file};
  const RepairNotice in_place{
      .kind = NoticeKind::file_refused, .refusal = RepairNotice::Refusal::too_large, .file = file};
  EXPECT_EQ(lost.text(), "O arquivo de avisos de reparo " + file +
                             " se perdeu: os reparos pendentes que os livros mostram foram refeitos a partir deles.");
  EXPECT_EQ(refused.text(), "Os avisos de reparo em " + file +
                                " foram recusados: o arquivo não é JSON. Ele foi "
                                "guardado como " +
                                file +
                                ".corrupt.2. Os reparos pendentes que os livros mostram "
                                "foram refeitos a partir deles.");
  EXPECT_EQ(in_place.text(), "Os avisos de reparo em " + file +
                                 " foram recusados: o arquivo passa de 2097152 bytes. "
                                 "Os reparos pendentes que os livros mostram foram refeitos a partir deles.");
  RepairNotices notices(file);
  notices.write({lost, refused});
  const RepairNotices::Held held = notices.read();
  ASSERT_EQ(held.notices.size(), 2u);
  EXPECT_EQ(held.refused_entries, 0u);
  for (const RepairNotice& n : held.notices) EXPECT_TRUE(n.file.empty()) << "the path is never kept";
  EXPECT_EQ(held.notices[1].aside, 2);
  EXPECT_EQ(held.notices[1].refusal, RepairNotice::Refusal::not_json);
}

// A refused file keeps its bytes under a name of its own: a regular file stays in place
// under both names until the next write replaces it, and a start that set it aside and
// was killed before that write finds the name it gave it; a folder in its place, or a
// file its folder gives no second name, is moved there.
TEST(RepairNoticesFile, ARefusedFileIsSetAsideOnceAndNeverMissing) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "repair_notices_ana.json";
  RepairNotices notices(file);
  const auto aside = [&](int n) { return notices.aside_name(n); };
  atomic_write_file(file, "[{");
  EXPECT_EQ(notices.set_aside(), 1);
  EXPECT_EQ(read_file(file), "[{") << "still in place";
  EXPECT_EQ(notices.set_aside(), 1) << "the same file, taken again";
  EXPECT_FALSE(std::filesystem::exists(aside(2)));
  notices.write({});
  EXPECT_EQ(read_file(aside(1)), "[{");
  atomic_write_file(file, "{}");
  EXPECT_EQ(notices.set_aside(), 2) << "another file, another name";
  atomic_write_file(file, "x");
  {
    testonly::FileFaultInjector no_link(1);
    EXPECT_EQ(notices.set_aside(), 3);
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "moved";
  EXPECT_EQ(read_file(aside(3)), "x");
  std::filesystem::create_directories(file / "x");
  EXPECT_EQ(notices.set_aside(), 4);
  EXPECT_TRUE(std::filesystem::is_directory(aside(4) / "x"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace kvaro
