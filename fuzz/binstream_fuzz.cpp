// Binary streams: the first byte of each step picks a value type; the value
// is read through a buffer reader and a vector reader over the same bytes,
// which agree, and written again. Running out of data throws and leaves the
// position where it was; the values written again give back the bytes read
// (bools as 0 or 1, long doubles through double).
#include <cstring>
#include <vector>

#include "base/binstream.h"
#include "fuzz/fuzz_support.h"

namespace {

// The same value bits (a long double through its double, without padding).
template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameBits(const long double& a, const long double& b) {
  return SameBits(static_cast<double>(a), static_cast<double>(b));
}

// Reads one value of type T from both readers and writes it again; false
// once the data ran out.
template <typename T>
bool Step(TBufferReader& buffer, TVectorReader& vector, TVectorWriter& writer) {
  const uint32_t before = buffer.GetPosition();
  T a{}, b{};
  bool threw = false;
  try {
    buffer >> a;
  } catch (const SpecialFNs::ArchiveException&) {
    threw = true;
  }
  bool threwToo = false;
  try {
    vector >> b;
  } catch (const SpecialFNs::ArchiveException&) {
    threwToo = true;
  }
  FUZZ_CHECK(threw == threwToo);
  FUZZ_CHECK(buffer.GetPosition() == vector.GetPosition());
  if (threw) {
    FUZZ_CHECK(buffer.GetPosition() == before);
    return false;
  }
  FUZZ_CHECK(SameBits(a, b));
  writer << a;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The types come from the front, the values from the rest.
  const size_t steps = std::min<size_t>(data[0], size - 1);
  const std::vector<uint8_t> types(data + 1, data + 1 + steps);
  const std::vector<uint8_t> values(data + 1 + steps, data + size);

  TBufferReader buffer(values.data(), static_cast<uint32_t>(values.size()));
  TVectorReader vector(values);
  std::vector<uint8_t> rewritten;
  TVectorWriter writer(rewritten);
  for (uint8_t type : types) {
    const uint32_t before = buffer.GetPosition();
    bool read = false;
    bool same = true;  // false where the bytes written may differ: bools, long doubles
    switch (type % 15) {
      case 0: read = Step<bool>(buffer, vector, writer); same = false; break;
      case 1: read = Step<GUID>(buffer, vector, writer); break;
      case 2: read = Step<long double>(buffer, vector, writer); same = false; break;
      case 3: read = Step<double>(buffer, vector, writer); break;
      case 4: read = Step<float>(buffer, vector, writer); break;
      case 5: read = Step<uint64_t>(buffer, vector, writer); break;
      case 6: read = Step<int64_t>(buffer, vector, writer); break;
      case 7: read = Step<uint32_t>(buffer, vector, writer); break;
      case 8: read = Step<int32_t>(buffer, vector, writer); break;
      case 9: read = Step<uint16_t>(buffer, vector, writer); break;
      case 10: read = Step<int16_t>(buffer, vector, writer); break;
      case 11: read = Step<uint8_t>(buffer, vector, writer); break;
      case 12: read = Step<int8_t>(buffer, vector, writer); break;
      case 13: read = Step<char16_t>(buffer, vector, writer); break;
      default: read = Step<char>(buffer, vector, writer); break;
    }
    if (!read) break;  // nothing more to read: the next steps would throw too
    const uint32_t width = buffer.GetPosition() - before;
    FUZZ_CHECK(rewritten.size() >= width);
    const uint8_t* written = rewritten.data() + rewritten.size() - width;
    if (same) {
      FUZZ_CHECK(std::memcmp(written, values.data() + before, width) == 0);
    } else if (width == 1) {
      FUZZ_CHECK(*written == (values[before] != 0 ? 1 : 0));
    }
  }
  FUZZ_CHECK(rewritten.size() == buffer.GetPosition());

  // A raw read of more than is left copies nothing.
  std::vector<uint8_t> rest(values.size() - buffer.GetPosition() + 1, 0xA5);
  try {
    buffer.Read(rest.data(), rest.size());
    FUZZ_CHECK(false);
  } catch (const SpecialFNs::ArchiveException&) {
  }
  for (uint8_t byte : rest) FUZZ_CHECK(byte == 0xA5);
  return 0;
}
