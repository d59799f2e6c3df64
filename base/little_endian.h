#pragma once
// Unsigned integers in little-endian byte order, byte by byte, so that wire
// and file layouts do not depend on the host.
#include <cstddef>
#include <cstdint>

template <class U>
constexpr void StoreLittle(uint8_t* bytes, U value) {
  for (size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <class U>
constexpr U LoadLittle(const uint8_t* bytes) {
  U value = 0;
  for (size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>(value | static_cast<U>(bytes[i]) << (8 * i));
  return value;
}
