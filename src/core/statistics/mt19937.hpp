#pragma once
// The 32-bit Mersenne Twister of Matsumoto and Nishimura with its reference
// seeding routines (init_genrand, init_by_array). std::mt19937 cannot be
// seeded through init_by_array; Python's random module is.
// One instance per thread; not synchronised.
#include <array>
#include <cstdint>
#include <span>

namespace kvaro {

class Mt19937 {
 public:
  static constexpr std::size_t N = 624;

  // Seeded with the reference key-array routine.
  explicit Mt19937(std::span<const std::uint32_t> key);

  std::uint32_t next_u32();

 private:
  void init_genrand(std::uint32_t seed);
  void init_by_array(std::span<const std::uint32_t> key);
  void twist();

  std::array<std::uint32_t, N> mt_{};
  std::size_t index_ = N;
};

}  // namespace kvaro
