// require_verified before a launch: the manifest, the driver files and every
// byte of the browser tree are read and hashed again each time.
// - Generated: a Windows-row install of 400 files / 300 MB.
// - System: the Linux row over the installed chromium (/usr/lib/chromium).
// Each runs with a warm page cache and with the tree's pages dropped
// (posix_fadvise DONTNEED) before every iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "reduvuze_ved/pinned_browser/integrity.hpp"
#include "reduvuze_ved/pinned_browser/provision.hpp"
#include "util/digest.hpp"

namespace fs = std::filesystem;
using namespace kvaro::pinned;

namespace {

void write_bytes(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

void drop_cache(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

struct Generated {
  fs::path app, exe, tree;
  Generated() {
    app = fs::temp_directory_path() / ("kvaro-pin-bench-" + std::to_string(::getpid()));
    const std::string descriptor =
        R"({"browsers":[{"name":"chromium","revision":"1259","browserVersion":"160.0.8195.19"}]})";
    const std::string package = R"({"name":"playwright-core","version":"1.66.0"})";
    write_bytes(app / "playwright/driver/package/browsers.json", descriptor);
    write_bytes(app / "playwright/driver/package/package.json", package);
    const std::string sha(64, 'a');
    const std::string root = "browser/cft-1259-" + sha.substr(0, 12);
    tree = app / root;
    std::mt19937_64 rng(1);
    Json inventory = Json::array();
    const auto add = [&](const std::string& rel, std::size_t size) {
      std::string data(size, '\0');
      for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = rng();
        std::memcpy(data.data() + i, &v, 8);
      }
      write_bytes(tree / rel, data);
      inventory.push_back(Json{{"path", rel}, {"size_bytes", size}, {"sha256", kvaro::sha256_hex(data)}});
    };
    add("chrome-win64/chrome.dll", 180u << 20);
    for (const char* f : {"chrome.exe", "icudtl.dat", "resources.pak", "v8_context_snapshot.bin", "ABOUT"})
      add(std::string("chrome-win64/") + f, 2u << 20);
    for (int i = 0; i < 394; ++i)
      add("chrome-win64/" + std::string(i < 60 ? "locales/l" : "res/r") + std::to_string(i) +
              (i < 60 ? ".pak" : ".bin"),
          (110u << 20) / 394);
    Json pin;
    pin["schema_version"] = 2;
    pin["name"] = "chromium";
    pin["revision"] = "1259";
    pin["browser_version"] = "160.0.8195.19";
    pin["source"] = Json{{"url", std::string(kArchivePrefix) + "160.0.8195.19" + std::string(kArchiveSuffix)},
                         {"archive_sha256", sha},
                         {"archive_size_bytes", 1}};
    pin["root"] = root;
    pin["executable_path"] = root + "/chrome-win64/chrome.exe";
    pin["browsers_json_path"] = "playwright/driver/package/browsers.json";
    pin["browsers_json_sha256"] = kvaro::sha256_hex(descriptor);
    pin["package_json_path"] = "playwright/driver/package/package.json";
    pin["package_json_sha256"] = kvaro::sha256_hex(package);
    pin["playwright_version"] = "1.66.0";
    pin["inventory"] = inventory;
    pin["notices"] = Json::array({"chrome-win64/ABOUT"});
    write_bytes(app / "build_info.json", Json{{"browser", pin}}.dump());
    exe = ensure_pinned(PinRow::win64, app);  // valid tree: nothing is downloaded
  }
  ~Generated() { fs::remove_all(app); }
};

Generated& generated() {
  static Generated g;
  return g;
}

struct System {
  fs::path app, exe;
  bool ok = false;
  System() {
    const fs::path driver = fs::path(KVARO_SOURCE_DIR) / "node_modules/playwright-core";
    if (!fs::exists("/usr/lib/chromium/chromium") || !fs::exists(driver / "browsers.json")) return;
    app = fs::temp_directory_path() / ("kvaro-pin-bench-sys-" + std::to_string(::getpid()));
    fs::create_directories(app);
    std::ofstream(app / "build_info.json") << make_system_pin("/usr/lib/chromium", driver, "156.0.8078.149").dump();
    exe = ensure_pinned(PinRow::linux_system, app);
    ok = true;
  }
  ~System() {
    if (!app.empty()) fs::remove_all(app);
  }
};

System& system_row() {
  static System s;
  return s;
}

void BM_RequireVerified_Generated(benchmark::State& state) {
  auto& g = generated();
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      drop_cache(g.app);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(require_verified(PinRow::win64, g.app, g.exe.string()));
  }
  state.SetLabel(cold ? "cold cache, 400 files / 300 MB" : "warm cache, 400 files / 300 MB");
}
BENCHMARK(BM_RequireVerified_Generated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RequireVerified_SystemChromium(benchmark::State& state) {
  auto& s = system_row();
  if (!s.ok) {
    state.SkipWithError("system chromium or playwright-core missing");
    return;
  }
  const bool cold = state.range(0) != 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      drop_cache("/usr/lib/chromium");
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(require_verified(PinRow::linux_system, s.app, s.exe.string()));
  }
  state.SetLabel(cold ? "cold cache, /usr/lib/chromium" : "warm cache, /usr/lib/chromium");
}
BENCHMARK(BM_RequireVerified_SystemChromium)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
