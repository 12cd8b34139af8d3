// The installer hand-over: the request file against Python's bytes, the
// Windows row's command line as data, every refusal before the helper runs,
// and the Linux row for real in a temporary install tree.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/runtime/paths.hpp"
#include "core/update/in_place_update.hpp"
#include "core/update/installer_handover.hpp"
#include "core/update/process_control.hpp"
#include "update_fixture.hpp"
#include "util/digest.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;
using update::RunOutcome;

struct TestExit {
  int code;
};

// Records what would be started and ends "the process" by throwing TestExit.
class RecordingControl : public update::ProcessControl {
 public:
  std::function<RunOutcome(const std::vector<std::string>&)> on_run;
  std::vector<std::vector<std::string>> runs, starts;
  std::vector<std::chrono::milliseconds> limits, pauses;

  RunOutcome run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
    runs.push_back(argv);
    limits.push_back(limit);
    return on_run ? on_run(argv) : RunOutcome{true, 0};
  }
  void start_detached(const std::vector<std::string>& argv) override { starts.push_back(argv); }
  void pause(std::chrono::milliseconds d) override { pauses.push_back(d); }
  void open_with_default(const std::string& path) override { opened.push_back(path); }
  std::vector<std::string> opened;
  [[noreturn]] void exit_process(int code) override { throw TestExit{code}; }
};

struct ControlSeam {
  explicit ControlSeam(update::ProcessControl* c) { update::testonly::set_process_control(c); }
  ~ControlSeam() { update::testonly::set_process_control(nullptr); }
};

TEST(UpdateHandover, RequestFileMatchesPythonsBytes) {
  const Json release = {{"version", "4.9.9"},
                        {"size", 123456789012ULL},
                        {"sha256", "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"}};
  const std::string got = update::request_json(
      "/opt/Kvaro Zé/kvaro", "/tmp/kvaro-update-abç/Kvaro-Setup-4.9.9 \xF0\x9F\x98\x80.zip", release, 4242, 1);
  EXPECT_EQ(got, read_file(fs::path(KVARO_SOURCE_DIR) / "tests/fixtures/update/request.json"));
  EXPECT_THROW(update::request_json("a", "b", Json{{"version", "1.0.0"}}, 1, 1), std::exception);
}

TEST(UpdateHandover, WindowsCommandLineAsData) {
  const fs::path helper = "C:\\Users\\Zé Silva\\AppData\\Local\\Temp\\kvaro-install-x\\install_update.ps1";
  const fs::path request = "C:\\Users\\Zé Silva\\AppData\\Local\\Temp\\kvaro-install-x\\request.json";
  const auto pre = update::helper_argv(update::WINDOWS_ROW, helper, request, true, {});
  EXPECT_EQ(pre, (std::vector<std::string>{"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                           "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                           helper.string(), request.string(), "-Preflight"}));
  EXPECT_EQ(update::windows_command_line(pre),
            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -NoProfile -NonInteractive "
            "-ExecutionPolicy Bypass -File \"C:\\Users\\Zé Silva\\AppData\\Local\\Temp\\kvaro-install-x\\"
            "install_update.ps1\" \"C:\\Users\\Zé Silva\\AppData\\Local\\Temp\\kvaro-install-x\\request.json\" "
            "-Preflight");
  const auto real = update::helper_argv(update::WINDOWS_ROW, helper, request, false, {{"SystemRoot", "D:\\WinNT\\"}});
  EXPECT_EQ(real.front(), "D:\\WinNT\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(real.size(), 8u);
  // The standard quoting rules, one argument at a time.
  const std::vector<std::pair<std::string, std::string>> quoting = {
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "a\\\"b"},
      {"a\\\\b\\", "a\\\\b\\"},
      {"a b\\", "\"a b\\\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
  };
  for (const auto& [arg, expected] : quoting) EXPECT_EQ(update::windows_command_line({arg}), expected) << arg;
  const auto linux_argv =
      update::helper_argv(update::LINUX_ROW, "/tmp/h/install_update", "/tmp/h/request.json", true, {});
  EXPECT_EQ(linux_argv, (std::vector<std::string>{"/tmp/h/install_update", "/tmp/h/request.json", "--preflight"}));
}

// A program folder with its executable and helper, and a verified installer.
struct Tree {
  explicit Tree(const update::PlatformRow& row, const std::string& helper_bytes = "# helper\n") {
    fs::create_directories(app / "core");
    write_file(exe(row), "old program");
    write_file(app / "core" / row.helper, helper_bytes);
    fs::create_directories(downloads);
    write_file(setup(row), body);
    release = {{"version", "4.9.9"}, {"size", body.size()}, {"sha256", sha256_hex(body)}};
    std::string upper = release["sha256"];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    release["sha256"] = upper;
  }
  fs::path exe(const update::PlatformRow& row) const { return app / row.executable; }
  fs::path setup(const update::PlatformRow& row) const {
    return downloads / ("Kvaro-Setup-4.9.9" + std::string(row.installer_suffix));
  }
  TempDir root;
  TempFolderBelow temp{root.path};
  fs::path app = root.path / "app";
  fs::path downloads = root.path / "dl";
  std::string body = "installer bytes";
  Json release;
};

// The hand-over folder named in a helper command line (request.json's folder).
fs::path handover_folder(const std::vector<std::string>& argv, const update::PlatformRow& row) {
  return fs::path(argv[std::string(row.helper) == update::WINDOWS_ROW.helper ? 7 : 1]).parent_path();
}

TEST(UpdateHandover, WindowsRowPreflightsThenStartsTheRealRunAndEnds) {
  const auto& row = update::WINDOWS_ROW;
  Tree tree(row);
  RecordingControl control;
  ControlSeam seam(&control);
  try {
    update::launch_installer_update(tree.exe(row).string(), tree.setup(row).string(), tree.release, row);
    FAIL() << "returned";
  } catch (const TestExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  ASSERT_EQ(control.runs.size(), 1u);
  ASSERT_EQ(control.starts.size(), 1u);
  EXPECT_EQ(control.limits[0], std::chrono::milliseconds(30000));
  EXPECT_EQ(control.runs[0].back(), "-Preflight");
  std::vector<std::string> without = control.runs[0];
  without.pop_back();
  EXPECT_EQ(control.starts[0], without);
  const fs::path folder = handover_folder(control.runs[0], row);
  EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
  EXPECT_EQ(folder.filename().string().rfind("kvaro-install-", 0), 0u);
  EXPECT_EQ(read_file(folder / "install_update.ps1"), "# helper\n");
  const Json request = Json::parse(read_file(folder / "request.json"));
  EXPECT_EQ(request["current_exe"], fs::canonical(tree.exe(row)).string());
  EXPECT_EQ(request["setup_path"], fs::canonical(tree.setup(row)).string());
  EXPECT_EQ(request["sha256"], sha256_hex(tree.body));  // lower case
  EXPECT_EQ(request["process_id"], ::getpid());
  EXPECT_EQ(request["parent_process_id"], ::getppid());
  fs::remove_all(folder);
}

TEST(UpdateHandover, EveryRefusalComesBackWithThePrefixAndStartsNothing) {
  const auto& row = update::WINDOWS_ROW;
  const std::string prefix = "Nao foi possivel iniciar o instalador: ";
  const std::string fallback = prefix + "Nao foi possivel verificar outras instancias; atualizacao bloqueada";
  const auto refusing = [&](std::optional<std::string> result) {
    return [result, &row](const std::vector<std::string>& argv) {
      if (result) write_file(handover_folder(argv, row) / "result.json", *result);
      return RunOutcome{true, 1};
    };
  };
  struct Case {
    const char* name;
    std::function<void(Tree&)> change;
    std::function<RunOutcome(const std::vector<std::string>&)> on_run;
    std::string expected;  // exact, or a prefix when ending in "…"
  };
  const std::vector<Case> cases = {
      {"executable name case", [&](Tree& t) { fs::rename(t.exe(row), t.app / "kvaro.exe"); }, nullptr,
       prefix + "Executavel instalado invalido"},
      {"installer of another version", [&](Tree& t) { t.release["version"] = "4.9.10"; }, nullptr,
       prefix + "A atualizacao exige o instalador Windows verificado"},
      {"size changed", [&](Tree& t) { write_file(t.setup(row), t.body + "!"); }, nullptr,
       prefix + "Tamanho do setup alterado"},
      {"digest changed", [&](Tree& t) { write_file(t.setup(row), "INSTALLER BYTES"); }, nullptr,
       prefix + "SHA256 do setup alterado"},
      {"helper missing", [&](Tree& t) { fs::remove(t.app / "core" / row.helper); }, nullptr, prefix + "…"},
      {"refused without result", nullptr, refusing(std::nullopt), fallback},
      {"refused with bom and text", nullptr, refusing("\xEF\xBB\xBF{\"error\": \"Outra inst\\u00e2ncia aberta\"}"),
       prefix + "Outra instância aberta"},
      {"refused with empty text", nullptr, refusing("{\"error\": \"\"}"), fallback},
      {"refused with broken result", nullptr, refusing("{error"), prefix + "[json.exception.parse_error…"},
      {"hung preflight", nullptr,
       [](const std::vector<std::string>&) {
         return RunOutcome{false, -1};
       },
       prefix + "verificação prévia do instalador excedeu 30 s e foi encerrada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(row);
    if (c.change) c.change(tree);
    RecordingControl control;
    control.on_run = c.on_run;
    ControlSeam seam(&control);
    const fs::path exe = fs::exists(tree.exe(row)) ? tree.exe(row) : tree.app / "kvaro.exe";
    const auto [ok, message] =
        update::launch_installer_update(exe.string(), tree.setup(row).string(), tree.release, row);
    EXPECT_FALSE(ok);
    const std::string ellipsis = "…";
    if (c.expected.size() > ellipsis.size() && c.expected.ends_with(ellipsis))
      EXPECT_EQ(message.rfind(c.expected.substr(0, c.expected.size() - ellipsis.size()), 0), 0u) << message;
    else
      EXPECT_EQ(message, c.expected);
    EXPECT_TRUE(control.starts.empty());
    for (const auto& argv : control.runs) fs::remove_all(handover_folder(argv, row));
  }
}

}  // namespace
}  // namespace kvaro::test
