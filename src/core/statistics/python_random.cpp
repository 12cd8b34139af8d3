#include "core/statistics/python_random.hpp"

#include <bit>
#include <stdexcept>
#include <vector>

namespace kvaro {

namespace {

std::vector<std::uint32_t> seed_key(std::int64_t seed) {
  // |seed| without overflow for the most negative value.
  std::uint64_t magnitude = seed < 0 ? 0 - static_cast<std::uint64_t>(seed) : static_cast<std::uint64_t>(seed);
  std::vector<std::uint32_t> key;
  do {
    key.push_back(static_cast<std::uint32_t>(magnitude & 0xffffffffU));
    magnitude >>= 32;
  } while (magnitude != 0);
  return key;
}

}  // namespace

PythonRandom::PythonRandom(std::int64_t seed) : mt_(seed_key(seed)) {}

double PythonRandom::random() {
  const std::uint32_t a = mt_.next_u32() >> 5;
  const std::uint32_t b = mt_.next_u32() >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::uint64_t PythonRandom::getrandbits(int k) {
  if (k < 0 || k > 64) throw std::invalid_argument("getrandbits: k out of 0..64");
  if (k == 0) return 0;
  if (k <= 32) return mt_.next_u32() >> (32 - k);
  const std::uint64_t low = mt_.next_u32();
  const std::uint64_t high = mt_.next_u32() >> (64 - k);
  return low | (high << 32);
}

std::int64_t PythonRandom::randrange(std::int64_t stop) {
  if (stop <= 0) throw std::invalid_argument("empty range for randrange()");
  const auto n = static_cast<std::uint64_t>(stop);
  const int k = static_cast<int>(std::bit_width(n));
  std::uint64_t r = getrandbits(k);
  while (r >= n) r = getrandbits(k);
  return static_cast<std::int64_t>(r);
}

}  // namespace kvaro
