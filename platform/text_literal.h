#pragma once
// French literals are written in UTF-8 in the source and stored in
// Windows-1252 by the compiler: "Décembre"_w1252 is a const char* to the
// nine bytes "D\xE9cembre\0". A character outside the code page fails to compile.
#include <array>
#include <cstddef>

#include "base/export.h"

namespace platform TRM_EXPORT {
namespace w1252 {

// UTF-16 of the bytes 0x80 to 0x9F; the other bytes are their own code point.
inline constexpr char16_t kHighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte for a code point, or -1 when the code page has none.
constexpr int FromCodePoint(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHighTable[i] == cp) return 0x80 + i;
  return -1;
}

template <std::size_t N>
struct Utf8Literal {
  char text[N];
  constexpr Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// Decodes the UTF-8 literal; `out` receives the bytes, the result is their count.
template <std::size_t N>
constexpr std::size_t Convert(const Utf8Literal<N>& in, char* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < N;) {
    auto b = static_cast<unsigned char>(in.text[i]);
    char32_t cp;
    int extra;
    if (b < 0x80) { cp = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
    else throw "malformed UTF-8 in a Windows-1252 literal";
    if (i + extra + 1 >= N) throw "truncated UTF-8 in a Windows-1252 literal";
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(in.text[i + k]);
      if ((c & 0xC0) != 0x80) throw "malformed UTF-8 in a Windows-1252 literal";
      cp = (cp << 6) | (c & 0x3F);
    }
    int byte = FromCodePoint(cp);
    if (byte < 0) throw "character outside Windows-1252 in a literal";
    if (out) out[n] = static_cast<char>(byte);
    ++n;
    i += extra + 1;
  }
  return n;
}

template <Utf8Literal S>
struct Converted {
  static constexpr std::size_t size = Convert(S, nullptr);
  static constexpr std::array<char, size + 1> bytes = [] {
    std::array<char, size + 1> a{};
    Convert(S, a.data());
    return a;
  }();
};

}  // namespace w1252

namespace literals {
template <w1252::Utf8Literal S>
constexpr const char* operator""_w1252() {
  return w1252::Converted<S>::bytes.data();
}
}  // namespace literals

}  // namespace platform
