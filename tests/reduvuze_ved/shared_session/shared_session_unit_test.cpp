// The shared session's pure rules, its store file and its task queues, without
// a browser: the queue tests play the session thread themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "../../support/crash_loop.hpp"
#include "reduvuze_ved/shared_session/session_store.hpp"
#include "reduvuze_ved/shared_session/shared_session.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;

TEST(SourceSlots, SlotIndexIsTheTrailingDigitRunMinusOne) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {{"mesa_1", 0},
                                                                   {"mesa_3", 2},
                                                                   {"mesa_0", 0},
                                                                   {"mesa", 0},
                                                                   {"", 0},
                                                                   {"12", 11},
                                                                   {"mesa_2\n", 1},
                                                                   {"mesa_2\n\n", 0},
                                                                   {"mesa_\xd9\xa3", 2},  // ARABIC-INDIC DIGIT THREE
                                                                   {"mesa_99999999999999999999999", 0},
                                                                   {"m3sa", 0},
                                                                   {"mesa_10", 9}};
  for (const auto& [id, slot] : cases) EXPECT_EQ(_source_index(id), slot) << id;
}

TEST(SourceSlots, TagScriptEscapesTheIdAndRaisesTheVersion) {
  const std::string s = _source_tag_script("mesa_1", 0);
  EXPECT_EQ(s.rfind("(() => { const sid = \"mesa_1\"; const ver = 1;", 0), 0u) << s;
  EXPECT_EQ(s.substr(s.size() - 4), "})()");
  const std::string hostile = _source_tag_script("m\"</script>\xe2\x80\xa8s\xc3\xa3o", 7);
  EXPECT_NE(hostile.find(R"(const sid = "m\"</script>\u2028s\u00e3o"; const ver = 7;)"), std::string::npos) << hostile;
  for (unsigned char ch : hostile) EXPECT_LT(ch, 0x80);
}

TEST(SourceSlots, CheckTimeoutsAcceptOnlyNumbersUpToSixty) {
  for (const nlohmann::json& bad :
       {nlohmann::json(0), nlohmann::json(-1), nlohmann::json(60.5), nlohmann::json(true), nlohmann::json("5"),
        nlohmann::json(std::nan("")), nlohmann::json(std::numeric_limits<double>::infinity()), nlohmann::json(),
        nlohmann::json::array({5})})
    EXPECT_FALSE(valid_check_timeout(bad)) << bad.dump();
  EXPECT_EQ(valid_check_timeout(60), 60.0);
  EXPECT_EQ(valid_check_timeout(60.0), 60.0);
  EXPECT_EQ(valid_check_timeout(0.001), 0.001);
}

TEST(SourceSlots, LobbyWaitDefaultsRaisesAndCaps) {
  EXPECT_EQ(lobby_wait_seconds(std::nullopt), 8.0);
  EXPECT_EQ(lobby_wait_seconds(0.0), 8.0);
  EXPECT_EQ(lobby_wait_seconds(0.3), 1.0);
  EXPECT_EQ(lobby_wait_seconds(20.0), 20.0);
  EXPECT_EQ(static_cast<std::int64_t>(lobby_wait_seconds(20.0) * 1000), 20000);
  EXPECT_EQ(lobby_wait_seconds(std::numeric_limits<double>::infinity()), 3600.0);
  EXPECT_EQ(lobby_wait_seconds(std::nan("")), 8.0);
}

TEST(SourceSlots, OpenDetailKeepsSixKeysReduced) {
  nlohmann::ordered_json d = {{"provider", nullptr},
                              {"text", std::string(600, 'a')},
                              {"href", "/mesa?t=1"},
                              {"selector", 0},
                              {"index", "3"},
                              {"score", "x"},
                              {"x", 5},
                              {"secret", "no"}};
  const auto out = _sanitize_open_detail(d);
  EXPECT_EQ(out.dump(), R"({"provider":"","text":")" + std::string(500, 'a') +
                            R"(","href":"/mesa?t=1","selector":"","index":3.0})");
  EXPECT_EQ(_sanitize_open_detail("texto").dump(), "{}");
  EXPECT_EQ(_sanitize_open_detail({{"score", 2}}).dump(), R"({"score":2.0})");
}

TEST(SourceSlots, AddressesLoseQueryAndFragment) {
  EXPECT_EQ(address_without_secrets("https://c.example/mesa?sessao=abc#x"), "https://c.example/mesa");
  EXPECT_EQ(address_without_secrets("https://c.example/mesa#t"), "https://c.example/mesa");
  EXPECT_EQ(address_without_secrets("/a/b"), "/a/b");
}

TEST(SourceSlots, ProviderTextJoinsTextAndLink) {
  EXPECT_EQ(lobby_candidate_provider_text({{"text", "roulette"}, {"href", ""}}), "roulette ");
  EXPECT_EQ(lobby_candidate_provider_text(nlohmann::ordered_json::object()), " ");
  EXPECT_EQ(lobby_candidate_provider_text({{"href", "/evo-games/x"}, {"text", "Mesa"}}), "Mesa /evo-games/x");
}

// ---------------------------------------------------------------- the store

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvaro_store_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(StoreTest, MissingFileOrFolderReadsNoneAndCreatesNothing) {
  ChromiumSessionStore missing((dir / "a" / "b.json").string());
  EXPECT_FALSE(missing.exists());
  EXPECT_FALSE(missing.read());
  EXPECT_FALSE(fs::exists(dir / "a"));
  fs::create_directories(dir / "pasta");
  ChromiumSessionStore folder((dir / "pasta").string());
  EXPECT_FALSE(folder.exists());
  EXPECT_FALSE(folder.read());
}

TEST_F(StoreTest, WriteCreatesFoldersKeepsAccentsAndReplacesWhole) {
  ChromiumSessionStore store((dir / "x" / "y" / "sessao.json").string());
  nlohmann::ordered_json first = {{"zeta", "sessão"}, {"alfa", {1, 2}}, {"extra", true}};
  store.write_raw(first);
  EXPECT_EQ(read_file(store.path),
            "{\n  \"zeta\": \"sessão\",\n  \"alfa\": [\n    1,\n    2\n  ],\n  \"extra\": true\n}");
  EXPECT_EQ(*store.read(), first);
  store.write_raw({{"so", 1}});
  EXPECT_EQ(store.read()->dump(), R"({"so":1})");
}

TEST_F(StoreTest, TextThatIsNotJsonFailsTheRead) {
  const fs::path p = dir / "ruim.json";
  std::ofstream(p) << "nao e json";
  EXPECT_THROW(ChromiumSessionStore(p.string()).read(), nlohmann::json::parse_error);
}

TEST_F(StoreTest, ACrashAtAnyWriteLeavesTheOldOrTheNewRecord) {
  const fs::path p = dir / "s.json";
  const nlohmann::ordered_json old_record = {{"v", "antigo"}}, new_record = {{"v", "novo"}, {"n", 2}};
  const int points = test::crash_at_every_file_operation(
      [&] { ChromiumSessionStore(p.string()).write_raw(old_record); },
      [&] { ChromiumSessionStore(p.string()).write_raw(new_record); },
      [&](int n) {
        const auto got = ChromiumSessionStore(p.string()).read();
        ASSERT_TRUE(got) << n;
        EXPECT_TRUE(*got == old_record || *got == new_record) << n << " " << got->dump();
      });
  EXPECT_GT(points, 0);
}

// ---------------------------------------------------------------- not running

ReduvuzeVEDConfig plain_config() {
  ReduvuzeVEDConfig c;
  c.storage_dir = "/nonexistent-kvaro";
  return c;
}

TEST(SharedSessionIdle, CommandsBeforeStartAnswerOrRefuse) {
  auto s = std::make_shared<SharedChromiumSession>(plain_config(), ControllerPlatform{});
  EXPECT_FALSE(s->has_page("mesa_1"));
  EXPECT_EQ(s->page_association_liveness("mesa_1"), "unknown");
  EXPECT_EQ(s->page_count(), 0);
  EXPECT_EQ(s->page_mode("mesa_1"), "aba");
  const auto refuses = [](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Chromium compartilhado nao esta rodando");
    }
  };
  refuses([&] { s->open_login(); });
  refuses([&] { s->open_table("mesa_1"); });
  refuses([&] { s->reload_table("mesa_1"); });
  refuses([&] { s->close_table(3); });
  refuses([&] { s->run_on_page<int>("mesa_1", [](const auto&) { return 1; }); });
  s->stop();
  s->stop();
  EXPECT_FALSE(s->is_running);
  EXPECT_FALSE(s->thread_alive());
}

TEST(SharedSessionIdle, InvalidCheckTimeoutsAreRefusedFirst) {
  auto s = std::make_shared<SharedChromiumSession>(plain_config(), ControllerPlatform{});
  for (const nlohmann::json& bad :
       {nlohmann::json(0), nlohmann::json(-1), nlohmann::json(60.5), nlohmann::json(true), nlohmann::json("5"),
        nlohmann::json(std::nan("")), nlohmann::json(std::numeric_limits<double>::infinity())}) {
    try {
      s->has_page("mesa_1", bad);
      ADD_FAILURE() << bad.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Timeout de verificacao de pagina invalido");
    }
    try {
      s->page_association_liveness("mesa_1", bad);
      ADD_FAILURE() << bad.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Timeout de verificacao de liveness invalido");
    }
  }
  EXPECT_FALSE(s->has_page("mesa_1", 60));
  EXPECT_EQ(s->page_association_liveness("mesa_1", 60.0), "unknown");
}

TEST(SharedSessionIdle, ExtensionArgumentsNeedAnExistingFolderAndAWindow) {
  const fs::path folder = fs::temp_directory_path() / ("kvaro_ext_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ReduvuzeVEDConfig c = plain_config();
  c.extension_dir = folder.string();
  c.headless = false;
  c.load_extension = true;
  const auto args = [&](const ReduvuzeVEDConfig& cfg) {
    return std::make_shared<SharedChromiumSession>(cfg, ControllerPlatform{})->_extension_args();
  };
  EXPECT_EQ(args(c), (std::vector<std::string>{"--disable-extensions-except=" + fs::absolute(folder).string(),
                                               "--load-extension=" + fs::absolute(folder).string()}));
  auto off = c;
  off.load_extension = false;
  auto headless = c;
  headless.headless = true;
  auto empty = c;
  empty.extension_dir = "";
  auto missing = c;
  missing.extension_dir = (folder / "nada").string();
  for (const auto& cfg : {off, headless, empty, missing}) EXPECT_TRUE(args(cfg).empty());
  fs::remove_all(folder);
}

TEST(SharedSessionIdle, DiagnosticCaptureKeepsAndMakesItsFolder) {
  const fs::path folder = fs::temp_directory_path() / ("kvaro_diag_" + std::to_string(::getpid())) / "a" / "b";
  auto s = std::make_shared<SharedChromiumSession>(plain_config(), ControllerPlatform{});
  s->enable_diag_capture(true);
  EXPECT_TRUE(s->diag_capture());
  EXPECT_EQ(s->diag_dir(), std::nullopt);
  s->enable_diag_capture(true, folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(s->diag_dir(), folder.string());
  s->enable_diag_capture(false, folder);
  EXPECT_FALSE(s->diag_capture());
  EXPECT_EQ(s->diag_dir(), std::nullopt);
  fs::remove_all(folder.parent_path().parent_path());
}

TEST(SharedSessionIdle, StartWithoutTheDriverSaysSo) {
  auto s = std::make_shared<SharedChromiumSession>(plain_config(), ControllerPlatform{});
  try {
    s->start();
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Playwright nao instalado.", 0), 0u) << e.what();
  }
}

// ---------------------------------------------------------------- the queues

TEST(SharedSessionQueues, APassRunsEightHighThenEveryLowAndLateTasksStillRun) {
  // This thread plays the session thread: it marks the session running and
  // drains by hand; tasks posted with a tiny wait time out at once and stay queued.
  auto s = std::make_shared<SharedChromiumSession>(plain_config(), ControllerPlatform{});
  s->is_running = true;
  std::vector<std::string> order;
  int pass = 0;
  const auto post = [&](const std::string& name, const std::string& priority) {
    try {
      s->_run_on_session<std::string>(
          [&order, &pass, name] {
            order.push_back(std::to_string(pass) + ":" + name);
            return name;
          },
          0.001, priority);
      ADD_FAILURE() << "no time-out for " << name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Timeout executando comando no Chromium compartilhado");
    }
  };
  post("slow", "HIGH");
  ASSERT_EQ(s->queued_tasks(), 1u);
  // The first task posts the others while it runs, as callers would meanwhile.
  std::function<void()> more = [&] {
    for (int i = 1; i <= 20; ++i) post("H" + std::to_string(i), i % 2 ? "high" : "High");
    for (int i = 1; i <= 20; ++i) post("L" + std::to_string(i), i % 2 ? "low" : "urgent");
  };
  EXPECT_THROW(s->_run_on_session<void>(more, 0.001, "high"), std::runtime_error);  // queued behind "slow"
  // "slow" and the poster are queued; draining runs them, the poster adds 40 more.
  pass = 1;
  s->_drain_tasks();
  pass = 2;
  s->_drain_tasks();
  pass = 3;
  s->_drain_tasks();
  pass = 4;
  s->_drain_tasks();
  std::vector<std::string> expected = {"1:slow"};
  for (int i = 1; i <= 6; ++i) expected.push_back("1:H" + std::to_string(i));
  for (int i = 1; i <= 20; ++i) expected.push_back("1:L" + std::to_string(i));
  for (int i = 7; i <= 14; ++i) expected.push_back("2:H" + std::to_string(i));
  for (int i = 15; i <= 20; ++i) expected.push_back("3:H" + std::to_string(i));
  EXPECT_EQ(order, expected);
  EXPECT_EQ(s->queued_tasks(), 0u);
  s->is_running = false;
}

TEST(SharedSessionQueues, ErrorsAndValuesReachTheWaitingCaller) {
  auto s = std::make_shared<SharedChromiumSession>(plain_config(), ControllerPlatform{});
  s->is_running = true;
  std::atomic<bool> stop{false};
  std::thread session([&] {
    while (!stop) s->_drain_tasks();
  });
  EXPECT_EQ(s->_run_on_session<int>([] { return 7; }, 5.0), 7);
  EXPECT_THROW(s->_run_on_session<int>([]() -> int { throw std::out_of_range("x"); }, 5.0), std::out_of_range);
  EXPECT_TRUE(SharedChromiumSession::is_high_priority("HiGh"));
  EXPECT_FALSE(SharedChromiumSession::is_high_priority("urgent"));
  stop = true;
  session.join();
  s->is_running = false;
}

}  // namespace
}  // namespace kvaro
