#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "core/runtime/logging.hpp"
#include "core/runtime/logging_config.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using namespace kvaro::test;
using nlohmann::json;

json golden() {
  return json::parse(read_file(fs::path(KVARO_SOURCE_DIR) / "tests/fixtures/startup/logging_golden.json"));
}

Level parse_level(const std::string& name) {
  for (Level l : {Level::Debug, Level::Info, Level::Warning, Level::Error, Level::Critical})
    if (level_name(l) == name) return l;
  throw std::invalid_argument(name);
}

TEST(LogFormat, LinesMatchPythonLoggingByteForByte) {
  ScopedEnv tz("TZ", "UTC");
  ::tzset();
  const json g = golden();
  for (const json& c : g["formats"]) {
    SCOPED_TRACE(c["expected"].get<std::string>());
    LogRecord rec;
    rec.created = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(c["created"].get<double>())));
    rec.level = parse_level(c["level"]);
    rec.logger_name = c["name"];
    rec.message = c["message"];
    const LogFormatter f(c["format"].get<std::string>(), c["datefmt"].get<std::string>());
    EXPECT_EQ(f.format(rec), c["expected"].get<std::string>());
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LogFormat, ExceptionFollowsOnTheNextLines) {
  LogRecord rec{std::chrono::system_clock::now(), Level::Critical, "Kvaro", "Exceção não tratada",
                render_exception(std::make_exception_ptr(std::runtime_error("disco cheio")))};
  EXPECT_EQ(LogFormatter("%(name)s: %(message)s").format(rec),
            "Kvaro: Exceção não tratada\nstd::runtime_error: disco cheio");
  EXPECT_EQ(render_exception(std::make_exception_ptr(42)), "int");
}

TEST(RotatingFile, RotatesExactlyAsPythonDoes) {
  const json g = golden();
  for (const json& c : g["rotations"]) {
    TempDir dir;
    {
      RotatingFileLogHandler h(dir / "kvaro.log", c["max_bytes"].get<std::uintmax_t>(), c["backup_count"].get<int>());
      for (const json& m : c["messages"]) h.handle({std::chrono::system_clock::now(), Level::Info, "Kvaro", m, {}});
    }
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path())) files[e.path().filename().string()] = read_file(e.path());
    EXPECT_EQ(files, (c["files"].get<std::map<std::string, std::string>>())) << "max_bytes " << c["max_bytes"];
    EXPECT_LE(files.size(), static_cast<std::size_t>(c["backup_count"].get<int>() + 1));
  }
}

TEST(RotatingFile, ConcurrentRecordsNeverInterleave) {
  TempDir dir;
  auto h = std::make_shared<RotatingFileLogHandler>(dir / "kvaro.log", 0, 3);
  Logger* logger = get_logger("ConcurrentFamily");
  logger->set_level(Level::Debug);
  logger->add_handler(h);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, logger] {
      for (int i = 0; i < 200; ++i) logger->info("t{} i{:03d} {}", t, i, std::string(200, 'a' + t));
    });
  for (auto& th : threads) th.join();
  const auto lines = lines_of(read_file(dir / "kvaro.log"));
  ASSERT_EQ(lines.size(), 1600u);
  const std::regex whole(R"(t([0-7]) i\d{3} ([a-h])\2{199})");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(Loggers, TreeLevelsAndPropagation) {
  Logger* parent = get_logger("TreeA");
  Logger* child = get_logger("TreeA.B.C");
  EXPECT_EQ(child, get_logger("TreeA.B.C"));
  EXPECT_EQ(child->parent()->parent(), parent);
  EXPECT_EQ(get_logger(""), root_logger());
  EXPECT_EQ(root_logger()->effective_level(), Level::Warning);

  auto at_parent = capture("TreeA", Level::Info);
  auto at_root = std::make_shared<CapturingHandler>();
  root_logger()->add_handler(at_root);
  child->debug("abaixo do nível efetivo");
  child->info("do filho {}", 1);
  get_logger("TreeOther.x")->info("fora da família, abaixo do WARNING da raiz");
  get_logger("TreeOther.x")->warning("fora da família");

  EXPECT_EQ(at_parent->lines(), std::vector<std::string>{"INFO|TreeA.B.C|do filho 1"});
  // The root's own level is not tested again for propagated records.
  const auto root_lines = at_root->lines();
  EXPECT_NE(std::find(root_lines.begin(), root_lines.end(), "INFO|TreeA.B.C|do filho 1"), root_lines.end());
  EXPECT_NE(std::find(root_lines.begin(), root_lines.end(), "WARNING|TreeOther.x|fora da família"), root_lines.end());
  for (const auto& l : root_lines) EXPECT_EQ(l.find("abaixo"), std::string::npos) << l;
}

class ThrowingHandler : public LogHandler {
 protected:
  void emit(const std::string&) override { throw std::runtime_error("destino quebrado"); }
};

TEST(Loggers, AFailingHandlerNeitherThrowsNorStopsTheOthers) {
  Logger* logger = get_logger("BrokenHandlerFamily");
  logger->add_handler(std::make_shared<ThrowingHandler>());
  auto ok = capture("BrokenHandlerFamily");
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(logger->error("registro"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("destino quebrado"), std::string::npos);
  EXPECT_EQ(ok->lines(), std::vector<std::string>{"ERROR|BrokenHandlerFamily|registro"});
}

TEST(SetupLogging, FirstRecordsLevelsChildNamesAndNoDoubling) {
  TempDir dir;
  const LoggingSetup setup{.log_name = "FamilyA", .log_dir = dir / "logs"};
  testing::internal::CaptureStdout();
  Logger* logger = setup_logging(setup);
  logger->debug("só no arquivo");
  get_logger("FamilyA.Platform")->info("do filho");
  EXPECT_EQ(setup_logging(setup), logger);
  logger->warning("uma vez");
  const auto console = lines_of(testing::internal::GetCapturedStdout());
  const auto file = lines_of(read_file(dir / "logs/kvaro.log"));

  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  ASSERT_EQ(file.size(), 5u);
  EXPECT_TRUE(std::regex_match(
      file[0], std::regex(stamp + R"(\[INFO    \] FamilyA: Logging inicializado: console=INFO, arquivo=DEBUG)")));
  EXPECT_EQ(file[1].substr(20), "[INFO    ] FamilyA: Arquivo de log: " + fs::absolute(dir / "logs/kvaro.log").string());
  EXPECT_EQ(file[2].substr(20), "[DEBUG   ] FamilyA: só no arquivo");
  EXPECT_EQ(file[3].substr(20), "[INFO    ] FamilyA.Platform: do filho");
  EXPECT_EQ(file[4].substr(20), "[WARNING ] FamilyA: uma vez");
  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[0], file[0]);
  EXPECT_EQ(console[2], file[3]);
  EXPECT_EQ(console[3], file[4]);
}

TEST(SetupLogging, AnUnopenableFileRaisesAndKeepsTheConsole) {
  TempDir dir;
  fs::create_directories(dir / "logs/kvaro.log");  // a folder where the file should be
  const LoggingSetup setup{.log_name = "FamilyBroken", .log_dir = dir / "logs"};
  EXPECT_THROW(setup_logging(setup), std::system_error);
  EXPECT_EQ(get_logger("FamilyBroken")->handlers().size(), 1u);
}

TEST(ExceptionHook, LogsCriticalAndShowsTheBox) {
  const Paths& p = test_paths();
  TempDir dir;
  testing::internal::CaptureStdout();
  Logger* logger = setup_logging({.log_name = "FamilyHook", .log_dir = dir.path()});
  install_global_exception_handler(logger);
  std::vector<std::pair<std::string, std::string>> boxes;
  set_error_box_presenter([&](const std::string& title, const std::string& text) { boxes.emplace_back(title, text); });

  report_uncaught_exception(std::make_exception_ptr(std::runtime_error("disco cheio")));
  report_uncaught_exception(std::make_exception_ptr(std::logic_error("")));
  set_error_box_presenter([](const std::string&, const std::string&) { throw std::runtime_error("sem tela"); });
  EXPECT_NO_THROW(global_exception_handler(std::make_exception_ptr(std::out_of_range("x"))));
  testing::internal::GetCapturedStdout();

  const auto file = lines_of(read_file(dir / "kvaro.log"));
  ASSERT_EQ(file.size(), 8u);
  EXPECT_EQ(file[2].substr(20), "[CRITICAL] FamilyHook: Exceção não tratada");
  EXPECT_EQ(file[3], "std::runtime_error: disco cheio");
  EXPECT_EQ(file[5], "std::logic_error");
  EXPECT_EQ(file[7], "std::out_of_range: x");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].first, "Kvaro - Erro Inesperado");
  EXPECT_EQ(boxes[0].second,
            "Ocorreu um erro inesperado:\n\nstd::runtime_error: disco cheio\n\n"
            "O log completo foi salvo em:\n" +
                (p.logs_dir / "kvaro.log").string() + "\n\nReinicie o aplicativo.");
  EXPECT_NE(boxes[1].second.find("\nstd::logic_error: \n"), std::string::npos);

  // Until the window installs its box, the box text goes to stderr.
  set_error_box_presenter(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  global_exception_handler(std::make_exception_ptr(std::runtime_error("sem janela")));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Kvaro - Erro Inesperado\nOcorreu um erro inesperado:\n\nstd::runtime_error: sem janela\n", 0),
            0u)
      << err;
}

}  // namespace
}  // namespace kvaro
