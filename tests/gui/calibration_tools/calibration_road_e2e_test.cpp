// The road to a screen mission, as the README tells a user to take it (its commands,
// read from the README), against the fixture table it names: the maintainer tool opens the calibration window on the
// program folder; in that window (the same one, opened here the way the tool opens it) the table is calibrated by hand
// and, in the template collector, every number is stored; one grab of the screen and the fingerprint author make the
// table's fingerprint; then the table shows elsewhere on a screen with no calibration, and INICIAR in the real program
// calibrates from the fingerprint and bets where the table now is.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/autocal_fixture_setup.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/runtime/paths.hpp"
#include "gui/calibration_tools/maintainer_windows.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

// Xlib last: its macros break the headers above.
#include "calibration_test_support.hpp"
#include "support/kvaro_program.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The maintainer tool's command line with `args`.
std::vector<std::string> tool(const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(KVARO_BINARY_DIR) + "/kvaro_calibration_tools"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// A process, its output in a file, whose exit status is kept; killed when still
// running at the end.
class Process {
 public:
  Process(std::vector<std::string> all, const fs::path& output) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (::posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&fa);
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // The exit status once the process ended within `limit`; -1 otherwise.
  int wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!status_ && pid_ > 0 && Clock::now() < end) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_)
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      else
        std::this_thread::sleep_for(20ms);
    }
    return status_.value_or(-1);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The window manager's client window titled `title` (_NET_WM_NAME); 0 when none is.
unsigned long client_titled(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  unsigned long found = 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    const auto* ids = reinterpret_cast<const ::Window*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      unsigned char* name = nullptr;
      unsigned long length = 0, rest = 0;
      if (XGetWindowProperty(d, ids[i], XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                             XInternAtom(d, "UTF8_STRING", False), &type, &format, &length, &rest, &name) == Success &&
          name) {
        if (std::string(reinterpret_cast<const char*>(name), length) == title) found = ids[i];
        XFree(name);
      }
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return found;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<std::string> areas_clicked(const std::string& log) {
  std::vector<std::string> out;
  for (const TableClick& c : FixtureTable::read_clicks(log)) out.push_back(c.area);
  return out;
}

std::string file_text(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The README's section on the screen road: every command in it between backticks, its
// white space (line breaks in the text included) made single blanks.
std::vector<std::string> readme_road_commands() {
  const std::string readme = file_text(fs::path(KVARO_SOURCE_DIR) / "README.md");
  const auto start = readme.find("## Your table's fingerprint");
  if (start == std::string::npos) return {};
  const auto end = readme.find("\n## ", start + 3);
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::vector<std::string> out;
  for (std::size_t open = section.find('`'); open != std::string::npos; open = section.find('`', open)) {
    const std::size_t close = section.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string command;
    for (const char c : section.substr(open + 1, close - open - 1)) {
      const bool blank = c == ' ' || c == '\n';
      if (!blank || (!command.empty() && command.back() != ' ')) command += blank ? ' ' : c;
    }
    out.push_back(command);
    open = close + 1;
  }
  return out;
}

// The README's command that starts with `head`, split at blanks ("..." kept whole, quotes
// dropped); empty when the README names none.
std::vector<std::string> readme_command(const std::vector<std::string>& commands, const std::string& head) {
  for (const std::string& c : commands) {
    if (c.rfind(head, 0) != 0) continue;
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (const char ch : c) {
      if (ch == '"') {
        quoted = !quoted;
        any = true;
      } else if (ch == ' ' && !quoted) {
        if (any || !word.empty()) words.push_back(word);
        word.clear();
        any = false;
      } else {
        word += ch;
      }
    }
    if (any || !word.empty()) words.push_back(word);
    return words;
  }
  return {};
}

TEST_F(CalibrationTest, HandCalibrationThenFingerprintThenINICIARCalibratesAnUncalibratedScreenAndBets) {
  // The road as the README writes it: its commands are the ones run below.
  const std::vector<std::string> readme = readme_road_commands();
  const auto named = [&](const std::string& command) {
    return std::find(readme.begin(), readme.end(), command) != readme.end();
  };
  for (const char* command : {"build/kvaro_calibration_tools calibration", "build/kvaro_calibration_tools templates",
                              "sleep 5; import -window root shot.png", "ENABLE_REDUVUZE_VED=0 ./run.sh",
                              "ENABLE_REDUVUZE_VED=0 build/kvaro/kvaro"})
    EXPECT_TRUE(named(command)) << command;
  // The program started with browser mode off, as the README starts it.
  EXPECT_EQ(SCREEN_USER, (std::vector<std::pair<std::string, std::string>>{{"ENABLE_REDUVUZE_VED", "0"}}));
  std::vector<std::string> table_args = readme_command(readme, "wish tests/fixtures/table/table.tcl ");
  ASSERT_GE(table_args.size(), 2u);
  table_args.erase(table_args.begin(), table_args.begin() + 2);
  const std::vector<std::string> author = readme_command(readme, "build/kvaro_autocal_author fingerprint ");
  ASSERT_FALSE(author.empty());
  const fs::path work = dir / "estrada";
  const fs::path app_dir = work / "programa";
  stage_program_folder(app_dir);
  // This process opens the windows on the program folder as the tool does.
  set_launch_facts({.packaged = true, .resource_dir = app_dir, .app_dir = app_dir});
  const Paths& folders = paths();
  ASSERT_EQ(folders.calibration_file, app_dir / "config" / "calibration.json");
  root->withdraw();
  seed_fixture_profile(app_dir, "ana", 100.0);
  {
    // Divu alone on a run of three, R$ 5 a bet.
    UserSettingsFile settings(folders.data_dir);
    auto values = strategy_tuning::defaults();
    values["divu_consecutive"] = 3;
    values["divu_base_unit"] = 5.0;
    strategy_tuning::save_fields(settings, "ana", values);
    strategy_tuning::save_active(settings, "ana", {"divu"});
  }

  // 1. The tool: a name it does not know and a folder without the program are refused;
  // the calibration window opens on the folder and closing it ends the tool.
  {
    Process unknown(tool({"janela", "--folder", app_dir.string()}), work / "ferramenta-0.txt");
    EXPECT_EQ(unknown.wait(20s), 2);
    Process elsewhere(tool({"calibration", "--folder", (work / "nada").string()}), work / "ferramenta-1.txt");
    EXPECT_EQ(elsewhere.wait(20s), 1);
    EXPECT_NE(file_text(work / "ferramenta-1.txt").find("não é a pasta do programa"), std::string::npos);
    Process window(tool({"calibration", "--folder", app_dir.string()}), work / "ferramenta-2.txt");
    unsigned long shown = 0;
    ASSERT_TRUE(wait_for([&] { return (shown = client_titled("Calibração do Sistema")) != 0; }, 20s))
        << file_text(work / "ferramenta-2.txt");
    // The tool names its folder once the window is open: the window can be seen a moment
    // before the line is written.
    EXPECT_TRUE(wait_for(
        [&] {
          return file_text(work / "ferramenta-2.txt").find("Pasta do programa: " + app_dir.string()) !=
                 std::string::npos;
        },
        10s))
        << file_text(work / "ferramenta-2.txt");
    close_client_window(shown);
    EXPECT_EQ(window.wait(10s), 0);
    EXPECT_FALSE(fs::exists(folders.calibration_file));
  }

  // 2. Hand calibration of the table in the calibration window: pointer on every
  // point, Space; the result region dragged onto the pocket; save.
  std::optional<FixtureTable> table_here(std::in_place, table_args);
  FixtureTable& first = *table_here;
  ASSERT_TRUE(first.ready());
  ASSERT_EQ(first.command("show 7"), "ok show");
  {
    auto opened = gui::open_maintainer_window("calibration", *root, *(sc = std::make_unique<ScreenCapture>()));
    ASSERT_TRUE(opened && opened->calibration);
    win = opened->calibration;
    ASSERT_TRUE(wait_until([&] { return win->window->winfo_ismapped(); }));
    calibrate_by_hand(first);
    ASSERT_FALSE(HasFatalFailure());
    win->save_btn->invoke();
    ASSERT_TRUE(wait_until([&] { return !win->exists(); }));
    win.reset();
  }
  // Saved where the program reads it.
  ASSERT_TRUE(fs::exists(folders.calibration_file));
  ASSERT_TRUE(CalibrationConfig::from_dict(py_json_loads(read_file(folders.calibration_file))).is_calibrated);

  // 3. The template collector, opened the same way: one template of every number.
  {
    auto opened = gui::open_maintainer_window("templates", *root, *sc);
    ASSERT_TRUE(opened && opened->templates);
    auto collector = opened->templates;
    collector->window->geometry("650x750+0+0");  // beside the table, not over it
    interp->update();
    for (int n = 0; n <= 36; ++n) {
      ASSERT_EQ(first.command("show " + std::to_string(n)), "ok show");
      settle(30);
      collector->number_entry->set(std::to_string(n));
      collector->capture_button->invoke();
      // With text recognition on, the reader may have stored the number it read already.
      const std::string said = text(collector->capture_status);
      ASSERT_TRUE(said == "● Template do número " + std::to_string(n) + " salvo com sucesso!" ||
                  said == "● Não salvo (duplicado ou limite de 5 atingido)")
          << said;
    }
    EXPECT_EQ(sc->template_matcher().get_missing_numbers(), std::vector<int>{});
    collector->_close();
    settle(100);
  }
  sc.reset();
  interp->update();

  // 4. One grab of the screen (the README's command) and the fingerprint of the table.
  const fs::path shot = work / "tela.png";
  ASSERT_EQ(Process({"import", "-window", "root", shot.string()}, work / "import.txt").wait(20s), 0);
  const auto crop = first.bounds();
  ASSERT_TRUE(crop);
  // The README's command with this test's files in place of its names.
  std::vector<std::string> author_args(author.begin() + 1, author.end());
  for (std::string& a : author_args) {
    if (a == "shot.png") a = shot.string();
    if (a == "LEFT,TOP,WIDTH,HEIGHT")
      a = std::to_string(crop->x) + "," + std::to_string(crop->y) + "," + std::to_string(crop->w) + "," +
          std::to_string(crop->h);
    if (a == "build/kvaro/config/calibration.json") a = folders.calibration_file.string();
    if (a == "build/kvaro/config/fingerprints") a = (folders.config_dir / "fingerprints").string();
  }
  ASSERT_NO_THROW(run_autocal_author(author_args));
  ASSERT_TRUE(fs::exists(folders.config_dir / "fingerprints" / "Minhamesa.json"));
  table_here.reset();

  // 5. The table elsewhere, on a screen never calibrated: no position in the file,
  // the templates kept.
  const std::string clicks = (work / "cliques.txt").string();
  // The same table (the README's size) elsewhere on the screen.
  std::vector<std::string> elsewhere = table_args;
  for (std::size_t i = 0; i + 1 < elsewhere.size(); ++i)
    if (elsewhere[i] == "-geometry") elsewhere[i + 1] = "+300+560";
  elsewhere.insert(elsewhere.end(), {"-clicks", clicks});
  FixtureTable table(elsewhere);
  ASSERT_TRUE(table.ready());
  {
    CalibrationConfig c;
    c.roi_change_threshold = 0.01;  // pockets of one colour differ only in digits
    c.roi_prev_change_threshold = 0.01;
    atomic_write_file(folders.calibration_file, c.to_dict().dump(2));
  }
  ASSERT_EQ(table.command("show 0"), "ok show");
  Program kvaro(app_dir, work / "controle", SCREEN_USER);
  ASSERT_TRUE(kvaro.started());
  ASSERT_TRUE(kvaro.open_sheet());
  ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
  const std::size_t before = kvaro.numbers().size();
  ASSERT_TRUE(kvaro.click("start_btn"));
  ASSERT_TRUE(kvaro.wait_state("running=1", 30s)) << kvaro.ask("log");
  const std::string log = kvaro.ask("log");
  EXPECT_NE(log.find("✅ Mesa detectada: Cassino — calibrada automaticamente"), std::string::npos) << log;
  const auto written = CalibrationConfig::from_dict(py_json_loads(read_file(folders.calibration_file)));
  EXPECT_TRUE(written.is_calibrated);
  EXPECT_NEAR(written.black_position.x, table.points().at("black").x, 2);
  EXPECT_NEAR(written.black_position.y, table.points().at("black").y, 2);
  EXPECT_NEAR(written.roi_result.x, table.result().x, 2);

  // Three reds, then the bet on black lands on the table.
  const fs::path output = app_dir / "program-output.txt";
  ASSERT_TRUE(kvaro.startup_looked(output, 1));
  const std::vector<int> reds{1, 12, 5};
  for (std::size_t i = 0; i < reds.size(); ++i) {
    ASSERT_EQ(table.command("show " + std::to_string(reds[i])), "ok show");
    ASSERT_TRUE(kvaro.wait_number(reds[i], before, 20s)) << "número " << reds[i] << " não lido\n" << kvaro.ask("log");
  }
  ASSERT_TRUE(wait_for([&] { return areas_clicked(clicks).size() >= 3; }, 20s)) << kvaro.ask("log");
  EXPECT_EQ(areas_clicked(clicks), (std::vector<std::string>{"clear", "chip:5", "black"}));
  // The zero on the table at the start is never played.
  EXPECT_EQ(kvaro.numbers_since(before), reds);

  ASSERT_EQ(kvaro.ask("raise"), "ok");
  ASSERT_EQ(kvaro.ask("sheet"), "ok");
  ASSERT_TRUE(kvaro.click("stop_btn"));
  ASSERT_TRUE(kvaro.wait_state("armed=0", 30s)) << kvaro.ask("log");
}

}  // namespace
}  // namespace kvaro::testing
