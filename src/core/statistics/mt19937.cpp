#include "core/statistics/mt19937.hpp"

#include <algorithm>

namespace kvaro {

namespace {
constexpr std::size_t M = 397;
constexpr std::uint32_t MATRIX_A = 0x9908b0dfU;
constexpr std::uint32_t UPPER_MASK = 0x80000000U;
constexpr std::uint32_t LOWER_MASK = 0x7fffffffU;
}  // namespace

Mt19937::Mt19937(std::span<const std::uint32_t> key) { init_by_array(key); }

void Mt19937::init_genrand(std::uint32_t seed) {
  mt_[0] = seed;
  for (std::size_t i = 1; i < N; ++i) {
    mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
  index_ = N;
}

void Mt19937::init_by_array(std::span<const std::uint32_t> key) {
  init_genrand(19650218U);
  std::size_t i = 1;
  std::size_t j = 0;
  const std::size_t len = key.size();
  for (std::size_t k = std::max(N, len); k > 0; --k) {
    mt_[i] =
        (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + (len ? key[j] : 0U) + static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= N) {
      mt_[0] = mt_[N - 1];
      i = 1;
    }
    if (j >= len) j = 0;
  }
  for (std::size_t k = N - 1; k > 0; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= N) {
      mt_[0] = mt_[N - 1];
      i = 1;
    }
  }
  mt_[0] = 0x80000000U;
}

void Mt19937::twist() {
  for (std::size_t kk = 0; kk < N; ++kk) {
    const std::uint32_t y = (mt_[kk] & UPPER_MASK) | (mt_[(kk + 1) % N] & LOWER_MASK);
    mt_[kk] = mt_[(kk + M) % N] ^ (y >> 1) ^ ((y & 1U) ? MATRIX_A : 0U);
  }
  index_ = 0;
}

std::uint32_t Mt19937::next_u32() {
  if (index_ >= N) twist();
  std::uint32_t y = mt_[index_++];
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

}  // namespace kvaro
