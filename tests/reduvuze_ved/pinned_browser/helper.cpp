// A second process for the provisioning tests.
//   hold-lock <browser folder>: takes the install lock, prints "locked", keeps
//     it until its standard input ends.
//   install-kill <program folder> <port> <ca file>: installs the pinned build
//     from the loopback server and kills itself with SIGKILL as soon as the
//     extraction has written its first file.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "reduvuze_ved/pinned_browser/provision.hpp"

namespace fs = std::filesystem;
using namespace kvaro::pinned;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "hold-lock") {
    InstallLock lock(argv[2]);
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (mode == "install-kill" && argc == 5) {
    const fs::path app = argv[2];
    HttpsOpener opener(HttpsOptions{argv[4], {{std::string(kCftHost), "127.0.0.1"}}, std::stoi(argv[3])});
    const auto cancel = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(app / "browser", ec)) {
        if (!e.path().filename().string().starts_with(".bootstrap-")) continue;
        for (const auto& f : fs::recursive_directory_iterator(e.path() / "tree", ec))
          if (f.is_regular_file(ec)) ::raise(SIGKILL);
      }
      return false;
    };
    try {
      ensure_pinned(PinRow::win64, app, &opener, cancel);
    } catch (const BrowserBootstrapError& e) {
      std::cerr << e.reason_code() << std::endl;
      return 4;
    }
    return 3;
  }
  return 2;
}
