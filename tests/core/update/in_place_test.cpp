// The in-place road: its two scripts' bytes, the paths the shell script
// refuses, the development run, a replacement, the permission fallback and
// the backup put back after a failed move.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/update/in_place_update.hpp"
#include "core/update/process_control.hpp"
#include "update_fixture.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;

struct Ended {
  int code;
};

class Recorder : public update::ProcessControl {
 public:
  update::RunOutcome run_and_wait(const std::vector<std::string>&, std::chrono::milliseconds) override {
    return {true, 0};
  }
  void start_detached(const std::vector<std::string>& argv) override { starts.push_back(argv); }
  void pause(std::chrono::milliseconds d) override { pauses.push_back(d); }
  void open_with_default(const std::string& path) override { opened.push_back(path); }
  std::vector<std::string> opened;
  [[noreturn]] void exit_process(int code) override { throw Ended{code}; }
  std::vector<std::vector<std::string>> starts;
  std::vector<std::chrono::milliseconds> pauses;
};

class InPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { update::testonly::set_process_control(&control_); }
  void TearDown() override { update::testonly::set_process_control(nullptr); }
  Recorder control_;
};

TEST_F(InPlaceTest, ShellScriptBytes) {
  EXPECT_EQ(update::update_shell_content("/a/kvaro", "/t/new", "/a/kvaro.old"),
            "#!/bin/bash\n"
            "echo \"Aguardando encerramento do Kvaro...\"\n"
            "sleep 3\n"
            "\n"
            "if [ -f \"/a/kvaro.old\" ]; then\n"
            "    rm -f \"/a/kvaro.old\"\n"
            "fi\n"
            "\n"
            "mv \"/a/kvaro\" \"/a/kvaro.old\"\n"
            "mv \"/t/new\" \"/a/kvaro\"\n"
            "chmod +x \"/a/kvaro\"\n"
            "\n"
            "echo \"Iniciando nova versão...\"\n"
            "open \"/a/kvaro\" 2>/dev/null || \"/a/kvaro\" &\n"
            "\n"
            "rm -f \"$0\"\n");
}

TEST_F(InPlaceTest, BatchFileIsSixtyOneCrLfLinesWithThePathsInserted) {
  const std::string bat = update::update_batch_content("C:\\K\\Kvaro.exe", "C:\\T\\N.exe", "C:\\K\\Kvaro.exe.old",
                                                       "C:\\T\\kvaro_update.log");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t p = bat.find("\r\n"); p != std::string::npos; p = bat.find("\r\n", start)) {
    lines.push_back(bat.substr(start, p - start));
    start = p + 2;
  }
  EXPECT_EQ(start, bat.size());  // the last line ends with CR LF too
  ASSERT_EQ(lines.size(), 61u);
  for (const auto& l : lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos);
  const std::map<int, std::string> expected = {
      {1, "@echo off"},
      {4, "set \"CURRENT_EXE=C:\\K\\Kvaro.exe\""},
      {5, "set \"NEW_EXE=C:\\T\\N.exe\""},
      {6, "set \"BACKUP_EXE=C:\\K\\Kvaro.exe.old\""},
      {7, "set \"LOG_FILE=C:\\T\\kvaro_update.log\""},
      {8, ""},
      {9, "> \"%LOG_FILE%\" echo [%DATE% %TIME%] Kvaro updater iniciado."},
      {18, "    if exist \"%CURRENT_EXE%\" start \"\" \"%CURRENT_EXE%\""},
      {27, "for /l %%i in (1,1,45) do ("},
      {29, "    >> \"%LOG_FILE%\" echo Tentativa %%i de instalar update."},
      {32, "        move /y \"%CURRENT_EXE%\" \"%BACKUP_EXE%\" >> \"%LOG_FILE%\" 2>&1"},
      {44, ">> \"%LOG_FILE%\" echo ERRO: nao foi possivel instalar update apos varias tentativas."},
      {51, ":launch"},
      {58, "    >> \"%LOG_FILE%\" echo ERRO: executavel final nao encontrado para reiniciar."},
      {61, "del /f /q \"%~f0\""},
  };
  for (const auto& [n, text] : expected) EXPECT_EQ(lines[static_cast<std::size_t>(n - 1)], text) << "line " << n;
}

TEST_F(InPlaceTest, ShellScriptRefusesPathsThatCouldLeaveItsQuotes) {
  for (const std::string bad : {"/a/\"x", "/a/$(id)", "/a/`id`", "/a/x\\", "/a/x\ny", "/a/x\rb"}) {
    SCOPED_TRACE(bad);
    for (int which = 0; which < 3; ++which) {
      std::vector<std::string> p = {"/a/kvaro", "/t/new", "/a/kvaro.old"};
      p[static_cast<std::size_t>(which)] = bad;
      const auto [ok, message] = update::_create_update_script_unix(p[0], p[1], p[2]);
      EXPECT_FALSE(ok);
      EXPECT_EQ(message.rfind("Falha no updater script: ", 0), 0u);
    }
  }
  EXPECT_TRUE(control_.starts.empty());
}

TEST_F(InPlaceTest, MissingFileAndDevelopmentRunTouchNothing) {
  TempDir dir;
  write_file(dir.path / "kvaro", "old");
  for (bool frozen : {false, true}) {
    EXPECT_EQ(update::apply_update_at((dir.path / "none").string(), (dir.path / "kvaro").string(), frozen),
              std::make_pair(false, "Arquivo não encontrado: " + (dir.path / "none").string()));
    EXPECT_EQ(update::apply_update_at(dir.path.string(), (dir.path / "kvaro").string(), frozen).second,
              "Arquivo não encontrado: " + dir.path.string());
  }
  write_file(dir.path / "new", "new");
  auto log = capture("Kvaro.Server");
  EXPECT_EQ(update::apply_update_at((dir.path / "new").string(), (dir.path / "kvaro").string(), false),
            std::make_pair(true, "Atualização baixada em:\n" + (dir.path / "new").string() +
                                     "\n(Modo dev: aplicação automática desabilitada)"));
  EXPECT_EQ(log->count("INFO|Kvaro.Server|Modo dev: update baixado mas não será aplicado automaticamente. Arquivo: " +
                       (dir.path / "new").string()),
            1u);
  EXPECT_EQ(read_file(dir.path / "kvaro"), "old");
  EXPECT_EQ(read_file(dir.path / "new"), "new");
  EXPECT_TRUE(control_.starts.empty());
}

TEST_F(InPlaceTest, ReplacementKeepsTheBackupAndEnds) {
  TempDir dir;
  const fs::path exe = dir.path / "kvaro", old = dir.path / "kvaro.old", fresh = dir.path / "dl" / "new";
  write_file(exe, "old");
  write_file(old, "older");
  fs::create_directories(fresh.parent_path());
  write_file(fresh, "new");
  auto log = capture("Kvaro.Server");
  EXPECT_THROW(
      {
        try {
          update::apply_update_at(fresh.string(), exe.string(), true);
        } catch (const Ended& e) {
          EXPECT_EQ(e.code, 0);
          throw;
        }
      },
      Ended);
  EXPECT_EQ(read_file(exe), "new");
  EXPECT_EQ(read_file(old), "old");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(control_.opened, (std::vector<std::string>{exe.string()}));
  EXPECT_EQ(control_.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)}));
  EXPECT_EQ(log->count("INFO|Kvaro.Server|Backup: " + exe.string() + " → " + old.string()), 1u);
  EXPECT_EQ(log->count("INFO|Kvaro.Server|Novo executável instalado: " + exe.string()), 1u);
  EXPECT_EQ(log->count("INFO|Kvaro.Server|Reiniciando aplicação…"), 1u);
}

TEST_F(InPlaceTest, PermissionFailureHandsTheJobToAPrivateScript) {
  // Removing the moved file from /proc is refused even to root: the permission
  // failure comes after the running file went to the backup path.
  TempDir dir;
  const fs::path exe = dir.path / "kvaro";
  write_file(exe, "old");
  const std::string fresh = "/proc/self/status";
  EXPECT_THROW(update::apply_update_at(fresh, exe.string(), true), Ended);
  ASSERT_EQ(control_.starts.size(), 1u);
  ASSERT_EQ(control_.starts[0].size(), 2u);
  EXPECT_EQ(control_.starts[0][0], "/bin/bash");
  const fs::path script = control_.starts[0][1];
  EXPECT_EQ(script.filename(), "kvaro_update.sh");
  EXPECT_EQ(script.parent_path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(script.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(script), update::update_shell_content(exe.string(), fresh, exe.string() + ".old"));
  EXPECT_EQ(read_file(exe.string() + ".old"), "old");  // the only copy of the program is kept
  fs::remove_all(script.parent_path());
}

TEST_F(InPlaceTest, FailedMoveBringsTheBackupBack) {
  // The "new" file is the running one: once that has moved to the backup
  // path, the move of the new file finds nothing.
  TempDir dir;
  const fs::path exe = dir.path / "kvaro";
  write_file(exe, "old");
  const auto [ok, message] = update::apply_update_at(exe.string(), exe.string(), true);
  EXPECT_FALSE(ok);
  EXPECT_EQ(message.rfind("Erro ao aplicar atualização: ", 0), 0u) << message;
  EXPECT_EQ(read_file(exe), "old");
  EXPECT_FALSE(fs::exists(dir.path / "kvaro.old"));
  EXPECT_TRUE(control_.starts.empty());
}

TEST(UpdateProcessEnd, BufferedLinesReachTheirFilesBeforeTheProcessEnds) {
  TempDir dir;
  const fs::path out = dir.path / "console.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    // A file, not a terminal: the stream is fully buffered and nothing has
    // reached the file when the process ends.
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(9);
    std::fputs("Instalando atualização...\n", stdout);
    update::end_process(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out), "Instalando atualização...\n");
}

}  // namespace
}  // namespace kvaro::test
