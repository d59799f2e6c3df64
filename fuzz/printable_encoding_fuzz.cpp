// The printable encoding: any text decodes, as its bytes or as itself. What
// decodes as an encoding is never longer than the text and, encoded again,
// decodes to the same bytes; the in-place form gives what the copying form
// gives.
#include <cstring>
#include <string>
#include <vector>

#include "base/printable_encoding.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const std::string text = input.Text();

  std::vector<char> decoded(text.size() + 1, '\x55');
  int32_t ok = -1;
  uint16_t length = 0;
  FUZZ_CHECK(DecodeString(decoded.data(), text.c_str(), &ok, &length) == decoded.data());
  FUZZ_CHECK(ok == 0 || ok == 1);
  FUZZ_CHECK(length <= text.size());
  if (!ok) FUZZ_CHECK(std::memcmp(decoded.data(), text.data(), text.size()) == 0);

  // In place, NUL-terminated.
  std::vector<char> inPlace(text.c_str(), text.c_str() + text.size() + 1);
  int32_t okInPlace = -1;
  FUZZ_CHECK(DecodeString(inPlace.data(), nullptr, &okInPlace, nullptr) == inPlace.data());
  FUZZ_CHECK(okInPlace == ok);
  FUZZ_CHECK(std::memcmp(inPlace.data(), decoded.data(), length) == 0);
  FUZZ_CHECK(inPlace[length] == '\0' || (ok && length == 0xFFFF));

  if (ok && length > 0 && length <= kMaxEncodedDataLength) {
    std::vector<char> encoded(4 * ((length + 2u) / 3 + 1) + 1);
    FUZZ_CHECK(EncodeString(encoded.data(), decoded.data(), static_cast<int16_t>(length)) ==
               encoded.data());
    std::vector<char> again(std::strlen(encoded.data()) + 1);
    int32_t okAgain = -1;
    uint16_t lengthAgain = 0;
    DecodeString(again.data(), encoded.data(), &okAgain, &lengthAgain);
    FUZZ_CHECK(okAgain == 1);
    FUZZ_CHECK(lengthAgain == length);
    FUZZ_CHECK(std::memcmp(again.data(), decoded.data(), length) == 0);
  }
  return 0;
}
