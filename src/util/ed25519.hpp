#pragma once
// Ed25519 signature checks (OpenSSL EVP): the one place that verifies a
// signature over bytes with a raw 32-byte public key. Any thread.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kvaro {

// True exactly when `signature` (64 bytes) is a valid Ed25519 signature of
// `message` by `public_key` (32 raw bytes); any malformed input is false.
bool ed25519_verify(const std::vector<std::uint8_t>& public_key, const std::vector<std::uint8_t>& signature,
                    std::string_view message);

}  // namespace kvaro
