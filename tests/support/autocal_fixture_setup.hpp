#pragma once
// Table fingerprints of the fixture table's themes (tests/fixtures/table), authored the
// way a user authors one: the table shown at scale 1.0, one grab of the whole screen,
// the table's drawn area as the crop and the calibration that matches its layout,
// handed to the maintainer tool kvaro_autocal_author. Header-only; needs an X display
// (see private_display.hpp), the tool built and links kvaro_core.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/autocal/board_locator.hpp"
#include "fixture_screen_setup.hpp"

namespace kvaro::testing {

inline const std::vector<std::string>& fixture_themes() {
  static const std::vector<std::string> themes{"classic", "royal", "flat"};
  return themes;
}

// Runs the maintainer tool with `args`, its standard output dropped and its error
// output into `errors` when given; its exit status, -1 when it did not exit.
inline int autocal_author_status(const std::vector<std::string>& args, const std::filesystem::path& errors = {}) {
  std::vector<std::string> all{std::string(KVARO_BINARY_DIR) + "/kvaro_autocal_author"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  ::posix_spawn_file_actions_init(&quiet);
  ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  if (!errors.empty())
    ::posix_spawn_file_actions_addopen(&quiet, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs the maintainer tool with `args`; throws unless it ends with status 0.
inline void run_autocal_author(const std::vector<std::string>& args) {
  if (autocal_author_status(args) != 0) throw std::runtime_error("kvaro_autocal_author falhou: " + args.at(0));
}

// The tool's arguments authoring a fingerprint named `name` from `screenshot`,
// `crop` of it and the calibration file `calibration`, into `out`.
inline std::vector<std::string> author_fingerprint_args(const std::filesystem::path& screenshot, const TableRect& crop,
                                                        const std::filesystem::path& calibration,
                                                        const std::string& name, const std::filesystem::path& out) {
  return {"fingerprint",
          "--screenshot",
          screenshot.string(),
          "--crop",
          std::to_string(crop.x) + "," + std::to_string(crop.y) + "," + std::to_string(crop.w) + "," +
              std::to_string(crop.h),
          "--calibration",
          calibration.string(),
          "--name",
          name,
          "--casino",
          "Mesa " + name,
          "--out",
          out.string()};
}

// Shows `theme` at scale 1.0 and authors its fingerprint, named after the theme, into
// `fingerprints` (the grab and the calibration handed to the tool stay in `work`).
// The table must be the window in front while it is shown. Throws on any failure.
inline void author_theme_fingerprint(const std::string& theme, const std::filesystem::path& work,
                                     const std::filesystem::path& fingerprints) {
  std::filesystem::create_directories(work);
  FixtureTable table({"-theme", theme, "-scale", "1.0", "-geometry", "+260+180", "-title", "Mesa " + theme});
  if (!table.ready()) throw std::runtime_error("a mesa " + theme + " não abriu");
  const auto crop = table.bounds();
  if (!crop) throw std::runtime_error("a mesa " + theme + " não disse onde está");
  const std::filesystem::path calibration = work / (theme + "-calibracao.json");
  {
    std::ofstream f(calibration, std::ios::binary);
    f << fixture_calibration(table).to_dict().dump(2);
  }
  const cv::Mat shot = grab_fullscreen();
  const std::filesystem::path screenshot = work / (theme + "-tela.png");
  if (shot.empty() || !cv::imwrite(screenshot.string(), shot)) throw std::runtime_error("tela não capturada");
  run_autocal_author(author_fingerprint_args(screenshot, *crop, calibration, theme, fingerprints));
}

}  // namespace kvaro::testing
