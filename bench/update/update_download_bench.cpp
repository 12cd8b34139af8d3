// The verified download of a 200 MB installer from the release service
// fixture (TLS on 127.0.0.1), against a bare cpp-httplib streamed GET of the
// same body from the same server in the same run: what chunking, hashing,
// writing and syncing the file add to the transfer. Counters: bare_ms,
// verified_ms and their ratio (goal: within 1.15).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <httplib.h>

#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "support/release_service.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSize = 200u << 20;

std::shared_ptr<const std::string> body() {
  auto s = std::make_shared<std::string>(kSize, '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(s->data() + i, &x, 8);
  }
  return s;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_VerifiedDownloadAgainstBareGet(benchmark::State& state) {
  kvaro::test::ReleaseService service;
  const auto bytes = body();
  service.publish("9.0.0", bytes);
  service.trust();
  const std::string path = "/releases/Kvaro-Setup-9.0.0" + std::string(kvaro::update::platform_row().installer_suffix);
  kvaro::test::TempDir save;
  double bare_total = 0, verified_total = 0;
  std::uint64_t progress_calls = 0;
  for (auto _ : state) {
    // Bare: one streamed GET, the same TLS checks, the bytes counted and dropped.
    auto t0 = std::chrono::steady_clock::now();
    {
      httplib::SSLClient client(kvaro::test::ReleaseService::kHost, service.port());
      client.enable_server_certificate_verification(true);
      client.set_ca_cert_path(service.ca_file().c_str());
      std::size_t got = 0;
      auto res = client.Get(path, [&](const char*, std::size_t n) {
        got += n;
        return true;
      });
      if (!res || res->status != 200 || got != kSize) state.SkipWithError("bare GET failed");
    }
    bare_total += ms_since(t0);

    kvaro::update::reset_server_client();
    auto client = kvaro::update::get_server_client();
    if (!client->check_update().first) state.SkipWithError("feed failed");
    t0 = std::chrono::steady_clock::now();
    const auto [ok, file] = client->download_update(save.path, [&](std::uint64_t, std::uint64_t) { ++progress_calls; });
    verified_total += ms_since(t0);
    if (!ok) state.SkipWithError(file.c_str());
    fs::remove_all(fs::path(file).parent_path());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare_total / n;
  state.counters["verified_ms"] = verified_total / n;
  state.counters["ratio"] = verified_total / bare_total;
  state.counters["progress_calls"] = static_cast<double>(progress_calls) / n;
  kvaro::update::testonly::reset();
}
BENCHMARK(BM_VerifiedDownloadAgainstBareGet)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
