#pragma once
// Random identifiers from the system's cryptographic generator (OpenSSL).
// Safe on any thread. Each returns none when the generator cannot deliver, so
// that the caller reports the failure in its own words.
#include <cstddef>
#include <optional>
#include <string>

namespace kvaro {

// `count` random bytes, raw (secret keys, nonces).
std::optional<std::string> random_bytes(std::size_t count);

// 2 * `bytes` lower-case hexadecimal digits of random bytes.
std::optional<std::string> random_hex(std::size_t bytes);

// A random version-4 UUID as 32 lower-case hexadecimal digits (no dashes).
std::optional<std::string> uuid4_hex();

// A random version-4 UUID in its canonical text: 8-4-4-4-12 lower-case
// hexadecimal digits joined by dashes (Python's str(uuid.uuid4())).
std::optional<std::string> uuid4_text();

}  // namespace kvaro
