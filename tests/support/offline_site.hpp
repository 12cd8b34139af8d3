#pragma once
// What a command run by the offline runner (tests/support/offline_run.cpp)
// finds inside: the fixture casino's public-form names, which the runner's own
// /etc/hosts maps to 127.0.0.1, and the certificate folder of the test CA that
// the private HOME's NSS database trusts. Header-only.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/download_fixtures.hpp"

namespace kvaro::test {

// The casino shell and its table frame, two sites as on a real casino.
inline constexpr char OFFLINE_SHELL_HOST[] = "casino.kvaro.example";
inline constexpr char OFFLINE_TABLE_HOST[] = "mesa.kvaro.example";
// The port the fixture casino serves HTTPS on inside the runner.
inline constexpr int OFFLINE_HTTPS_PORT = 443;
// The runner's certificate folder: "ca.pem", "cert.pem" (both names), "key.pem".
inline constexpr char OFFLINE_TLS_ENV[] = "KVARO_OFFLINE_TLS";

// The runner's certificates, or nothing when this process runs outside it.
inline std::optional<Certs> offline_certs() {
  const char* dir = ::getenv(OFFLINE_TLS_ENV);
  if (!dir || !*dir) return std::nullopt;
  const auto read = [&](const char* name) {
    std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  Certs c{read("ca.pem"), read("cert.pem"), read("key.pem")};
  if (c.ca_pem.empty() || c.cert_pem.empty() || c.key_pem.empty()) return std::nullopt;
  return c;
}

}  // namespace kvaro::test
