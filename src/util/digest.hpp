#pragma once
// The one home of message digests. SHA-256: a streaming hasher for data that
// arrives in pieces (a download, a file read block by block) and the one-shot
// digest of bytes in memory, both as 64 lower-case hexadecimal digits; MD5 for
// fingerprints that need no security. A Sha256 object belongs to one thread at
// a time; the free functions are safe on any thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kvaro {

class Sha256 {
 public:
  // Throws std::runtime_error("SHA-256 indisponível") when the library cannot
  // provide the algorithm.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds bytes to the digest; throws std::runtime_error("SHA-256 falhou").
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything added; the object is used up afterwards.
  std::string hex_digest();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> ctx_;
};

// The `size` bytes at `data` as 2 * size lower-case hexadecimal digits.
std::string hex_of(const void* data, std::size_t size);

// SHA-256 of arbitrary bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// True when `text` is exactly 64 lower-case hexadecimal digits: a SHA-256 as
// sha256_hex writes it.
bool is_sha256_hex(std::string_view text);

// HMAC-SHA-256 of `data` under `key`: the raw 32-byte result (not hexadecimal).
// Throws std::runtime_error("HMAC-SHA-256 falhou") when the library fails.
std::string hmac_sha256(std::string_view key, std::string_view data);

// True when the two byte strings are equal, in a time that depends on their
// length alone, never on where they differ (for comparing signatures).
bool constant_time_equal(std::string_view a, std::string_view b);

// MD5 of arbitrary bytes as 32 lower-case hexadecimal digits; none when the
// library cannot compute it.
std::optional<std::string> md5_hex(std::string_view bytes);

}  // namespace kvaro
