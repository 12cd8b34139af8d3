#pragma once
// The one protobuf varint reader: little-endian base 128. Pure, no allocation.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kvaro {

// The varint at raw[i], at most max_bytes long. The value is exact up to 128 bits
// (a ten-byte varint holds up to 70); none when the buffer ends inside it or it is
// longer than max_bytes. `next` is the index after the bytes read.
struct Varint {
  std::optional<unsigned __int128> value;
  std::size_t next = 0;
};

inline Varint read_varint(std::span<const std::uint8_t> raw, std::size_t i, std::size_t max_bytes = 10) {
  unsigned __int128 value = 0;
  unsigned shift = 0;
  for (std::size_t consumed = 0; i < raw.size() && consumed < max_bytes; ++consumed) {
    const std::uint8_t b = raw[i++];
    if (shift < 128) value |= static_cast<unsigned __int128>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return Varint{value, i};
    shift += 7;
  }
  return Varint{std::nullopt, i};
}

// A protobuf uint64 varint at raw[i]: at most ten bytes, the value within 64
// bits; none otherwise.
inline std::optional<std::pair<std::uint64_t, std::size_t>> read_varint64(std::span<const std::uint8_t> raw,
                                                                          std::size_t i) {
  const Varint v = read_varint(raw, i, 10);
  if (!v.value || *v.value > UINT64_MAX) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(*v.value), v.next};
}

}  // namespace kvaro
