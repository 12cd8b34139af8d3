#include "util/random_hex.hpp"

#include <openssl/rand.h>

#include <vector>

#include "util/digest.hpp"

namespace kvaro {

std::optional<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (bytes > 0 && RAND_bytes(b.data(), static_cast<int>(bytes)) != 1) return std::nullopt;
  return hex_of(b.data(), bytes);
}

std::optional<std::string> uuid4_hex() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return std::nullopt;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_of(b, sizeof b);
}

std::optional<std::string> uuid4_text() {
  std::optional<std::string> h = uuid4_hex();
  if (!h) return std::nullopt;
  return h->substr(0, 8) + "-" + h->substr(8, 4) + "-" + h->substr(12, 4) + "-" + h->substr(16, 4) + "-" +
         h->substr(20, 12);
}

}  // namespace kvaro
