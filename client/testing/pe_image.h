#pragma once
// Small PE images made by hand for the version reader's tests: a 32-bit (or
// 64-bit) image with one ".rsrc" section holding one RT_VERSION resource
// (name 1, language 0x409) whose data is the given block, and version blocks
// holding a "FileVersion" key in wide or narrow form.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

inline std::vector<uint8_t> PeImageWithVersion(const std::vector<uint8_t>& block, bool pe32Plus = false) {
  constexpr size_t kPe = 0x40, kRaw = 0x200;
  constexpr uint32_t kVa = 0x1000;
  const uint16_t optionalSize = pe32Plus ? 240 : 224;
  const size_t sections = kPe + 24 + optionalSize;
  std::vector<uint8_t> image(kRaw + 0x58 + block.size());
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPe);
  std::memcpy(image.data() + kPe, "PE\0\0", 4);
  Put16(image, kPe + 4, pe32Plus ? 0x8664 : 0x14C);
  Put16(image, kPe + 6, 1);
  Put16(image, kPe + 20, optionalSize);
  const size_t optional = kPe + 24;
  Put16(image, optional, pe32Plus ? 0x20B : 0x10B);
  const size_t count = optional + (pe32Plus ? 108 : 92);
  Put32(image, count, 16);
  Put32(image, count + 4 + 2 * 8, kVa);                                   // the resource directory
  Put32(image, count + 4 + 2 * 8 + 4, static_cast<uint32_t>(0x58 + block.size()));
  std::memcpy(image.data() + sections, ".rsrc", 5);
  Put32(image, sections + 8, static_cast<uint32_t>(0x58 + block.size()));  // virtual size
  Put32(image, sections + 12, kVa);
  Put32(image, sections + 16, static_cast<uint32_t>(0x58 + block.size()));  // raw size
  Put32(image, sections + 20, kRaw);
  // type 16 -> name 1 -> language 0x409 -> the data entry -> the block
  const struct {
    size_t at;
    uint32_t id, offset;
  } levels[] = {{0x00, 16, 0x80000018}, {0x18, 1, 0x80000030}, {0x30, 0x409, 0x48}};
  for (const auto& level : levels) {
    Put16(image, kRaw + level.at + 14, 1);
    Put32(image, kRaw + level.at + 16, level.id);
    Put32(image, kRaw + level.at + 20, level.offset);
  }
  Put32(image, kRaw + 0x48, kVa + 0x58);
  Put32(image, kRaw + 0x4C, static_cast<uint32_t>(block.size()));
  std::memcpy(image.data() + kRaw + 0x58, block.data(), block.size());
  return image;
}

// `prefix` bytes of filler, the wide key "FileVersion" with its NUL, one
// alignment unit, the value as UTF-16 with its NUL (none when empty), then
// `suffix` bytes.
inline std::vector<uint8_t> WideVersionBlock(const std::string& value, size_t prefix = 40, size_t suffix = 8) {
  std::vector<uint8_t> block(prefix, 0x11);
  auto unit = [&block](char16_t u) {
    block.push_back(static_cast<uint8_t>(u));
    block.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (char16_t u : std::u16string(u"FileVersion")) unit(u);
  unit(0);
  unit(0);  // alignment
  if (!value.empty()) {
    for (char c : value) unit(static_cast<unsigned char>(c));
    unit(0);
  }
  block.insert(block.end(), suffix, 0x22);
  return block;
}

inline std::vector<uint8_t> NarrowVersionBlock(const std::string& value, size_t prefix = 40) {
  static constexpr char kKey[] = "FileVersion";  // 12 bytes with its NUL
  std::vector<uint8_t> block(prefix + sizeof kKey + value.size() + (value.empty() ? 0 : 1), 0);
  std::memset(block.data(), 0x11, prefix);
  std::memcpy(block.data() + prefix, kKey, sizeof kKey);
  std::memcpy(block.data() + prefix + sizeof kKey, value.data(), value.size());
  return block;
}

}  // namespace testing_support
