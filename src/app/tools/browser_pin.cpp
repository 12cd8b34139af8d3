// Build step: writes the Linux row's browser pin into the staged program folder
// ("build_info.json"): the system chromium's installed version, the inventory
// of the folder of its real binary with every file's size and SHA-256, and the
// SHA-256 of the automation driver's "browsers.json" and "package.json". The
// program only reads this pin; after a system update of chromium it refuses to
// launch until this step has run again (./run.sh).
//
// The tree is pinned as it is only when it is the installed packages' own:
// every file recorded by dpkg with the same MD5 ("<package>.md5sums"), none
// added, none missing. A tree that was changed by hand is never pinned; the
// step fails, names the files and leaves the old pin in place.
//
//   kvaro_browser_pin --out <program folder> --root <chromium folder> --driver <playwright-core folder>
//                     [--dpkg-info <folder of the package records>]
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "reduvuze_ved/pinned_browser/manifest.hpp"
#include "util/files.hpp"
#include "util/pyjson.hpp"

namespace fs = std::filesystem;
using namespace kvaro::pinned;

namespace {

// The installed chromium package's upstream version ("156.0.8078.149" of
// "156.0.8078.149-1~deb12u1"), as dpkg records it.
std::string installed_version() {
  FILE* p = ::popen("dpkg-query -W -f='${Version}' chromium 2>/dev/null", "r");
  if (!p) return {};
  std::string out;
  char buf[256];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  if (const auto colon = out.find(':'); colon != std::string::npos) out = out.substr(colon + 1);
  return out.substr(0, out.find_first_of("-+~"));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out, root, driver, dpkg_info(kDpkgInfo);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--out")
      out = argv[i + 1];
    else if (k == "--root")
      root = argv[i + 1];
    else if (k == "--driver")
      driver = argv[i + 1];
    else if (k == "--dpkg-info")
      dpkg_info = argv[i + 1];
  }
  if (out.empty() || root.empty() || driver.empty()) {
    std::cerr << "uso: kvaro_browser_pin --out <pasta> --root <pasta do chromium> --driver <playwright-core>\n";
    return 2;
  }
  try {
    const std::string version = installed_version();
    if (!is_four_part_version(version)) {
      std::cerr << "kvaro_browser_pin: versão do pacote chromium não encontrada (dpkg-query)\n";
      return 1;
    }
    if (!fs::is_regular_file(root / std::string(kSystemExecutable))) {
      std::cerr << "kvaro_browser_pin: " << (root / std::string(kSystemExecutable)) << " não encontrado\n";
      return 1;
    }
    if (const std::vector<std::string> problems = package_record_problems(root, dpkg_info); !problems.empty()) {
      std::cerr << "kvaro_browser_pin: o Chromium em " << root.string()
                << " não confere com os registros do pacote do sistema; nada foi fixado:\n";
      for (const std::string& p : problems) std::cerr << "  " << p << "\n";
      std::cerr << "Reinstale o pacote (sudo apt-get install --reinstall chromium chromium-common), remova os "
                   "arquivos acrescentados e execute ./run.sh de novo.\n";
      return 1;
    }
    const Json doc = make_system_pin(root, driver, version);
    kvaro::atomic_write_file(out / "build_info.json", kvaro::json_dumps(doc, {.indent = 1}) + "\n");
    validate_system_pin(out);  // fails the build now rather than the launch later
    std::cout << "kvaro_browser_pin: chromium " << version << ", " << doc["browser"]["inventory"].size()
              << " arquivos fixados em " << (out / "build_info.json").string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kvaro_browser_pin: " << e.what() << "\n";
    return 1;
  }
}
