// The number on the table when a screen mission starts is never played: the real
// program, a private X server with a window manager (so the window has a frame and a
// title bar), the fixture table where the README places it on a 1920x1080 screen and
// the program's window where it opens, over the table. INICIAR minimises the window; its
// client area goes first and its title bar stays over the result region a moment, then
// the table draws its pocket again. Twenty starts, in four runs of the program: at each,
// the first look reads the number shown, the two numbers shown after it (of its colour)
// are the mission's first, and no bet follows; the books stay equal. And the table's
// limits kept in the data folder from one start of the program to the next.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../fixtures/table/table_fixture.hpp"
#include "../../support/book_reconciliation.hpp"
#include "../../support/fixture_screen_setup.hpp"
#include "core/screen/limits_store.hpp"
#include "util/files.hpp"

// X11's macros last: they break the headers above.
#include "../../support/kvaro_program.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's last 6,000 characters of output, for a failure's message.
std::string output_tail(const fs::path& output) {
  std::ifstream f(output);
  std::stringstream s;
  s << f.rdbuf();
  const std::string t = s.str();
  return t.size() > 6000 ? t.substr(t.size() - 6000) : t;
}

// The fixture table's pocket; a result box of the calibration's sizes takes it whole.
constexpr int kPocket = 23;
constexpr int kStarts = 20;
constexpr int kStartsPerRun = 5;

const std::vector<int> kReds{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
const std::vector<int> kBlacks{2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35};

// A program folder under the temp folder, a private display with its window manager, and
// the fixture table on it (`args`), which writes the clicks it takes beside the folder.
struct StartBench {
  StartBench(const std::string& name, std::vector<std::string> args)
      : root(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        app_dir(staged(root / "programa")),
        clicks((root / "cliques.txt").string()),
        wm(x.ok() && x.start_wm()),
        table(with_clicks(std::move(args), clicks)) {}
  bool ready() const { return wm && table.ready(); }
  fs::path root, app_dir;
  std::string clicks;
  test::PrivateDisplay x{"1920x1080x24"};
  bool wm;
  FixtureTable table;

 private:
  static fs::path staged(const fs::path& app_dir) {
    fs::remove_all(app_dir.parent_path());
    stage_program_folder(app_dir);
    return app_dir;
  }
  static std::vector<std::string> with_clicks(std::vector<std::string> args, const std::string& clicks) {
    args.insert(args.end(), {"-clicks", clicks});
    return args;
  }
};

TEST(ScreenStart, TheNumberOnTheTableAtEachStartIsNeverPlayed) {
  StartBench bench("kvaro-screen-start", {"-size", std::to_string(kPocket), "-geometry", "+1100+150"});
  ASSERT_TRUE(bench.ready());
  const FixtureScreen screen = prepare_fixture_screen(bench.table, bench.app_dir);
  // Divu alone on a run of three: the number shown at a start, taken for a new one, would
  // make three of one colour with the two after it, and a bet.
  play_divu_alone(screen.data_dir);
  const fs::path output = bench.app_dir / "program-output.txt";
  const auto program_output = [&] { return output_tail(output); };

  int taken = 0;  // starts that took the number shown for a new one
  for (int run = 0; run * kStartsPerRun < kStarts; ++run) {
    Program kvaro(bench.app_dir, bench.root / ("controle-" + std::to_string(run)), SCREEN_USER);
    ASSERT_TRUE(kvaro.started());
    ASSERT_TRUE(kvaro.open_sheet()) << program_output();
    ASSERT_TRUE(kvaro.click("chromium_observation_chk"));  // a screen mission, not an observation
    for (int k = 0; k < kStartsPerRun; ++k) {
      const int start = run * kStartsPerRun + k;
      SCOPED_TRACE("início " + std::to_string(start + 1));
      // Three numbers of one colour, the colour changing at every start so that no run
      // of three spans two missions.
      const std::vector<int>& colour = start % 2 ? kBlacks : kReds;
      const int shown = colour[(3 * start) % 18], next = colour[(3 * start + 1) % 18],
                after = colour[(3 * start + 2) % 18];
      // Shown while the program's window covers the table.
      ASSERT_EQ(bench.table.command("show " + std::to_string(shown)), "ok show");
      const std::vector<int> before = kvaro.numbers();
      ASSERT_TRUE(kvaro.click("start_btn")) << kvaro.ask("where start_btn");
      ASSERT_TRUE(kvaro.wait_state("running=1", 10s)) << kvaro.ask("log") << program_output();
      const std::optional<bool> saw = startup_saw_number(output, start + 1, 15s);
      ASSERT_TRUE(saw.has_value()) << program_output();
      // A look that read no number takes the number shown for the first result.
      EXPECT_TRUE(*saw) << "o primeiro olhar não leu o " << shown << "\n" << program_output();
      for (int n : {next, after}) {
        const std::size_t count = kvaro.numbers().size();
        ASSERT_EQ(bench.table.command("show " + std::to_string(n)), "ok show");
        ASSERT_TRUE(kvaro.wait_numbers(count + 1, 20s)) << "número " << n << " não lido\n" << kvaro.ask("log");
      }
      // The mission's numbers are the two shown after the start, nothing before them.
      const std::vector<int> now = kvaro.numbers();
      std::vector<int> expected = before;
      expected.push_back(next);
      expected.push_back(after);
      if (!*saw || now != expected) ++taken;
      EXPECT_EQ(now, expected);
      // PARAR: nothing is in play, the mission ends at once.
      ASSERT_EQ(kvaro.ask("raise"), "ok");
      ASSERT_EQ(kvaro.ask("sheet"), "ok");
      ASSERT_TRUE(kvaro.click("stop_btn")) << kvaro.ask("where stop_btn");
      ASSERT_TRUE(kvaro.wait_state("armed=0", 30s)) << kvaro.ask("log");
    }
    ASSERT_TRUE(kvaro.close_window(30s)) << program_output();
  }
  std::cout << "início da missão: número na tela tomado como novo em " << taken << " de " << kStarts << "\n";
  RecordProperty("starts_taking_the_shown_number", taken);
  // No bet: the table took no click, and every book is empty and equal.
  EXPECT_TRUE(FixtureTable::read_clicks(bench.clicks).empty());
  expect_books_settled(read_books(screen.data_dir, "ana"), 0, 0.0, "20 inícios");
  fs::remove_all(bench.root);
}

// Moves a client window so that its client area's top-left corner is at (x, y) of the
// screen, as a user dragging it would; the window manager places its frame around it.
void move_client_window(unsigned long id, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XMoveWindow(d, id, x, y);
  XFlush(d);
  XCloseDisplay(d);
}

// The program's window moved by the user over the table's previous-result strip and not
// its result pocket: INICIAR minimises it, and the strip the first look takes must be the
// table's, not the window leaving it. The number on the table is never played, and the
// dealer's numbers shown at once after the look are played once each.
TEST(ScreenStart, AWindowOverThePreviousResultStripAloneLeavesTheNumberShownUnplayed) {
  StartBench bench("kvaro-screen-strip", {"-geometry", "+200+150"});
  ASSERT_TRUE(bench.ready());
  const FixtureScreen screen = prepare_fixture_screen(bench.table, bench.app_dir);
  play_divu_alone(screen.data_dir);
  const fs::path output = bench.app_dir / "program-output.txt";
  const auto program_output = [&] { return output_tail(output); };
  const TableRect result = bench.table.result(), strip = bench.table.previous();
  ASSERT_GT(strip.x, result.x + result.w + 6);
  // The frame starts just past the result pocket and covers the strip.
  const int to_x = result.x + result.w + 4, to_y = strip.y - 10;

  Program kvaro(bench.app_dir, bench.root / "controle", SCREEN_USER);
  ASSERT_TRUE(kvaro.started());
  ASSERT_TRUE(kvaro.open_sheet()) << program_output();
  ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
  constexpr int kRuns = 5;
  for (int start = 0; start < kRuns; ++start) {
    SCOPED_TRACE("início " + std::to_string(start + 1));
    ASSERT_EQ(bench.table.command("show 0"), "ok show");
    std::optional<ClientWindow> main = find_client_window("tk");
    ASSERT_TRUE(main.has_value());
    // The window manager puts the frame where it is asked, the client area inside it
    // (by the frame's edge and title bar).
    move_client_window(main->id, to_x, to_y);
    ASSERT_TRUE(Program::poll_until(
        [&] {
          main = find_client_window("tk");
          return main && main->x > to_x && main->x <= to_x + 8 && main->y >= to_y && main->y <= to_y + 40;
        },
        10s));
    ASSERT_GT(main->x, result.x + result.w);
    ASSERT_LE(main->y, strip.y + strip.h / 2);
    ASSERT_LE(main->x, strip.x);
    const std::vector<int> before = kvaro.numbers();
    ASSERT_TRUE(kvaro.click("start_btn")) << kvaro.ask("where start_btn");
    ASSERT_TRUE(kvaro.wait_state("running=1", 10s)) << kvaro.ask("log") << program_output();
    ASSERT_TRUE(kvaro.startup_looked(output, start + 1)) << program_output();
    // The dealer spins at once: a red, then a black, each read before the next.
    for (int n : {1, 2}) {
      ASSERT_EQ(bench.table.command("show " + std::to_string(n)), "ok show");
      ASSERT_TRUE(kvaro.wait_number(n, before.size(), 20s)) << "número " << n << " não lido\n" << kvaro.ask("log");
    }
    EXPECT_EQ(kvaro.numbers_since(before.size()), (std::vector<int>{1, 2})) << program_output();
    ASSERT_EQ(kvaro.ask("raise"), "ok");
    ASSERT_EQ(kvaro.ask("sheet"), "ok");
    ASSERT_TRUE(kvaro.click("stop_btn")) << kvaro.ask("where stop_btn");
    ASSERT_TRUE(kvaro.wait_state("armed=0", 30s)) << kvaro.ask("log");
  }
  ASSERT_TRUE(kvaro.close_window(30s)) << program_output();
  EXPECT_TRUE(FixtureTable::read_clicks(bench.clicks).empty());
  // The looks that found the window still over the strip and waited for it: how many
  // depends on how soon the window manager takes the window off, so it is a figure.
  std::ifstream f(output);
  int waited = 0;
  for (std::string line; std::getline(f, line);)
    waited += line.find("Startup: janela do programa fora da região do resultado") != std::string::npos;
  std::cout << "primeiro olhar esperou a janela sair da faixa em " << waited << " de " << kRuns << " inícios\n";
  RecordProperty("looks_that_waited_for_the_window", waited);
  fs::remove_all(bench.root);
}

// The `run`-th look of the play loop at the table in the program's output (every start
// in the folder appends to it); none when it was not logged within `limit`.
std::optional<std::string> startup_look(const fs::path& output, int run, std::chrono::milliseconds limit) {
  std::optional<std::string> look;
  Program::poll_until(
      [&] {
        std::ifstream f(output);
        int looks = 0;
        for (std::string line; std::getline(f, line);)
          if (line.find("Startup: número ") != std::string::npos ||
              line.find("Startup: nenhum número visível") != std::string::npos)
            if (++looks == run) look = line;
        return look.has_value();
      },
      limit);
  return look;
}

// The file's inode: a file replaced in one step (as the kept limits are) is another one.
ino_t inode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The table's limits as the user lives with them: the program's first start on a folder
// measures them and keeps them in its data folder; the next start on the same folder
// takes them (it measures nothing, so the file is left as it was) and reads the table
// right; a file cut short is no file, and the start after it measures again, keeps the
// limits anew and still reads right.
TEST(ScreenStart, TheTablesKeptLimitsAreTakenByTheNextStartAndADamagedFileIsMeasuredAgain) {
  StartBench bench("kvaro-screen-limits", {"-size", std::to_string(kPocket), "-geometry", "+1100+150"});
  ASSERT_TRUE(bench.ready());
  // Numbers filed twice, the second time from a larger table, so that the program
  // derives the table's limits from their templates.
  FixtureScreenOptions options;
  options.second_table = {"-size", std::to_string(kPocket), "-scale", "1.15", "-geometry", "+40+40"};
  const FixtureScreen screen = prepare_fixture_screen(bench.table, bench.app_dir, options);
  play_divu_alone(screen.data_dir);
  const fs::path output = bench.app_dir / "program-output.txt", kept = screen.data_dir / "template_limits.json";
  const auto program_output = [&] { return output_tail(output); };
  // The templates were filed by a reader that keeps no limits: the program's start is
  // the first to measure them.
  ASSERT_FALSE(fs::exists(kept));
  std::string key;
  // Whether the file holds the table's limits, whole, under the key of the first start.
  const auto kept_whole = [&] {
    if (key.empty()) {
      std::ifstream f(kept);
      const nlohmann::json j = nlohmann::json::parse(f, nullptr, false);
      if (!j.is_object() || !j.contains("key") || !j["key"].is_string()) return false;
      key = j["key"].get<std::string>();
    }
    return matching::stored_limits(kept, key).has_value();
  };

  // One start of the program: a screen mission started on `shown` reads it at its first
  // look, and the mission's one number is `next` (a run of one: no bet); then the window
  // is closed. `kept_by` waits, with the mission running, for what the start keeps.
  const auto start_and_read = [&](int run, int shown, int next, const std::function<bool()>& kept_by) {
    SCOPED_TRACE("início " + std::to_string(run));
    Program kvaro(bench.app_dir, bench.root / ("controle-" + std::to_string(run)), SCREEN_USER);
    ASSERT_TRUE(kvaro.started());
    ASSERT_TRUE(kvaro.open_sheet()) << program_output();
    ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
    ASSERT_EQ(bench.table.command("show " + std::to_string(shown)), "ok show");
    const std::size_t before = kvaro.numbers().size();
    ASSERT_TRUE(kvaro.click("start_btn")) << kvaro.ask("where start_btn");
    ASSERT_TRUE(kvaro.wait_state("running=1", 30s)) << kvaro.ask("log") << program_output();
    const std::optional<std::string> look = startup_look(output, run, 60s);
    ASSERT_TRUE(look.has_value()) << program_output();
    EXPECT_NE(look->find("Startup: número " + std::to_string(shown) + " "), std::string::npos) << *look;
    ASSERT_EQ(bench.table.command("show " + std::to_string(next)), "ok show");
    ASSERT_TRUE(kvaro.wait_number(next, before, 20s)) << "número " << next << " não lido\n" << kvaro.ask("log");
    EXPECT_EQ(kvaro.numbers_since(before), std::vector<int>{next});
    EXPECT_TRUE(Program::poll_until(kept_by, 30s)) << program_output();
    ASSERT_EQ(kvaro.ask("raise"), "ok");
    ASSERT_EQ(kvaro.ask("sheet"), "ok");
    ASSERT_TRUE(kvaro.click("stop_btn")) << kvaro.ask("where stop_btn");
    ASSERT_TRUE(kvaro.wait_state("armed=0", 30s)) << kvaro.ask("log");
    ASSERT_TRUE(kvaro.close_window(30s)) << program_output();
  };

  start_and_read(1, 17, 4, kept_whole);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kept_whole());
  // The table's own: read from its numbers' templates, not the options' alone.
  ASSERT_TRUE(matching::stored_limits(kept, key)->derived);
  const std::string first = kvaro::read_file(kept);
  const ino_t first_inode = inode_of(kept);

  // Taken: the program has ended, and whatever it measured it would have kept by then.
  start_and_read(2, 32, 29, kept_whole);
  if (HasFatalFailure()) return;
  EXPECT_EQ(inode_of(kept), first_inode) << "os limites guardados foram medidos de novo";
  EXPECT_EQ(kvaro::read_file(kept), first);

  // Cut short: measured again, and the file replaced by a whole one of the same table.
  fs::resize_file(kept, first.size() / 2);
  ASSERT_FALSE(kept_whole());
  const ino_t damaged = inode_of(kept);
  start_and_read(3, 9, 26, [&] { return inode_of(kept) != damaged && kept_whole(); });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(FixtureTable::read_clicks(bench.clicks).empty());
  fs::remove_all(bench.root);
}

}  // namespace
}  // namespace kvaro::testing
