/*
 * Finds the version resource of a PE image and picks the FileVersion text out of it.
 * ReadVersionBlock has Image::Open check the headers and collect the sections, then goes down
 * three directory levels with Entry and turns the data's address into a file position with
 * FileOffset. Open has to succeed first, since FileOffset searches the sections it stores. Bytes
 * come through a ByteSource, so memory and open files share one path, and FindFileVersion works on
 * the returned block alone.
 */
#include "client/pe_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/little_endian.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kResourceDirectory = 2;
// Set in a ResourceEntry offset that leads to another directory; the other 31 bits count from the
// start of the resource directory.
constexpr uint32_t kSubdirectory = 0x80000000;
constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr uint16_t kMaxSections = 96;

#pragma pack(push, 1)
// These structs are filled straight from the file's bytes, so packing, field order and widths must
// match the format, and the numbers come out right on a little-endian host.
struct CoffHeader {
  uint32_t signature;  // "PE\0\0"
  uint16_t machine;
  uint16_t sections;
  uint32_t timeDateStamp;
  uint32_t symbolTable;
  uint32_t symbols;
  uint16_t optionalHeaderSize;
  uint16_t characteristics;
};
struct SectionHeader {
  char name[8];
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t relocations, lineNumbers;
  uint16_t relocationCount, lineNumberCount;
  uint32_t characteristics;
};
struct DataDirectory {
  uint32_t rva;
  uint32_t size;
};
struct ResourceDirectory {
  uint32_t characteristics;
  uint32_t timeDateStamp;
  uint16_t major, minor;
  uint16_t namedEntries;
  uint16_t idEntries;
};
struct ResourceEntry {
  uint32_t nameOrId;
  uint32_t offset;  // bit 31: a subdirectory
};
struct ResourceData {
  uint32_t rva;
  uint32_t size;
  uint32_t codePage;
  uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(CoffHeader) == 24);
static_assert(sizeof(SectionHeader) == 40);
static_assert(sizeof(DataDirectory) == 8);
static_assert(sizeof(ResourceDirectory) == 16);
static_assert(sizeof(ResourceEntry) == 8);
static_assert(sizeof(ResourceData) == 16);

// After false, out may be partly written and must not be used.
template <typename T>
bool Read(const ByteSource& image, uint64_t offset, T& out) {
  return image.ReadAt(offset, &out, sizeof out);
}

// Keeps a reference to the byte source, which must outlive it.
class Image {
 public:
  explicit Image(const ByteSource& bytes) : bytes_(bytes) {}

  // The resource directory's file offset and the section that holds it.
  bool Open(uint64_t& resources) {
    uint16_t mz = 0;
    uint32_t peOffset = 0;
    if (!Read(bytes_, 0, mz) || mz != 0x5A4D || !Read(bytes_, 0x3C, peOffset)) return false;
    CoffHeader coff;
    if (!Read(bytes_, peOffset, coff) || coff.signature != 0x00004550 || coff.sections > kMaxSections) return false;
    // Summed in 64 bits, because a peOffset near the top of 32 bits would otherwise wrap round to
    // the start of the file.
    const uint64_t optional = uint64_t{peOffset} + sizeof coff;
    uint16_t magic = 0;
    if (!Read(bytes_, optional, magic)) return false;
    // The directory count sits at 92 in a PE32 optional header and at 108 in a PE32+ one; 0 stands
    // for an unknown magic and is refused below.
    const uint64_t countAt = magic == kPe32 ? 92 : magic == kPe32Plus ? 108 : 0;
    uint32_t directories = 0;
    if (countAt == 0 || countAt + 4 > coff.optionalHeaderSize || !Read(bytes_, optional + countAt, directories))
      return false;
    // For PE32 this is 92 + 4 + 2 * 8 = 112, so the optional header must be at least 120 bytes
    // long; for PE32+ it is 128 and 136.
    const uint64_t directoryAt = countAt + 4 + kResourceDirectory * sizeof(DataDirectory);
    DataDirectory resource;
    if (directories <= kResourceDirectory || directoryAt + sizeof resource > coff.optionalHeaderSize ||
        !Read(bytes_, optional + directoryAt, resource) || resource.rva == 0)
      return false;
    // The section table follows the optional header at the size the file declares, whatever the
    // magic.
    const uint64_t table = optional + coff.optionalHeaderSize;
    for (uint16_t i = 0; i < coff.sections; ++i) {
      SectionHeader section;
      if (!Read(bytes_, table + uint64_t{i} * sizeof section, section)) return false;
      sections_.push_back(section);
    }
    std::optional<uint64_t> at = FileOffset(resource.rva);
    if (!at) return false;
    resources = *at;
    return true;
  }

  // The file offset of a relative address that lies in a section's raw data.
  std::optional<uint64_t> FileOffset(uint32_t rva) const {
    // Comparing the distance from the section's start avoids a sum that could overflow. With a
    // section at address 0x1000 and raw offset 0x200, address 0x1010 gives 0x210.
    for (const SectionHeader& s : sections_)
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize)
        return uint64_t{s.rawOffset} + (rva - s.virtualAddress);
    return std::nullopt;
  }

  // The entry of a directory at `offset` (from the resource directory's
  // start): the one with `id`, or with no id asked the first one.
  std::optional<ResourceEntry> Entry(uint64_t resources, uint32_t offset, std::optional<uint32_t> id) const {
    ResourceDirectory directory;
    if (!Read(bytes_, resources + offset, directory)) return std::nullopt;
    const uint32_t count = uint32_t{directory.namedEntries} + directory.idEntries;
    for (uint32_t i = 0; i < count; ++i) {
      ResourceEntry entry;
      // Entries follow the 16-byte directory header, so entry 2 is at offset + 32. A count larger
      // than the file holds ends here with a failed read.
      if (!Read(bytes_, resources + offset + sizeof directory + uint64_t{i} * sizeof entry, entry)) return std::nullopt;
      if (!id || entry.nameOrId == *id) return entry;
    }
    return std::nullopt;
  }


 private:
  const ByteSource& bytes_;
  std::vector<SectionHeader> sections_;
};

}  // namespace

bool MemoryBytes::ReadAt(uint64_t offset, void* out, size_t size) const {
  // The first test keeps the subtraction from wrapping, and the subtraction avoids an offset +
  // size that could overflow.
  if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
  if (size) std::memcpy(out, bytes_.data() + offset, size);
  return true;
}

std::optional<std::vector<uint8_t>> ReadVersionBlock(const ByteSource& bytes) {
  Image image(bytes);
  uint64_t resources = 0;
  if (!image.Open(resources)) return std::nullopt;
  // Type 16, then the first name, then the first language: two subdirectories
  // and a data entry.
  const auto type = image.Entry(resources, 0, kRtVersion);
  if (!type || !(type->offset & kSubdirectory)) return std::nullopt;
  const auto name = image.Entry(resources, type->offset & ~kSubdirectory, std::nullopt);
  if (!name || !(name->offset & kSubdirectory)) return std::nullopt;
  const auto language = image.Entry(resources, name->offset & ~kSubdirectory, std::nullopt);
  if (!language || (language->offset & kSubdirectory)) return std::nullopt;
  ResourceData data;
  // Entry offsets count from the resource directory, but the rva inside the data entry is relative
  // to the image and needs FileOffset. The size limit is tested before the block is allocated.
  if (!Read(bytes, resources + language->offset, data) || data.size > kMaxVersionBlock) return std::nullopt;
  const std::optional<uint64_t> at = image.FileOffset(data.rva);
  if (!at) return std::nullopt;
  std::vector<uint8_t> block(data.size);
  // FileOffset vouches for the first byte only; a block running past the end of the file fails
  // here.
  if (!bytes.ReadAt(*at, block.data(), block.size())) return std::nullopt;
  return block;
}

namespace {

class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  bool ReadAt(uint64_t offset, void* out, size_t size) const override {
    auto* bytes = static_cast<uint8_t*>(out);
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped; 0 means
    // the end of the file and fails like an error.
    while (size > 0) {
      const ssize_t n = pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (n <= 0) return false;
      bytes += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileVersionBlock(const std::string& nativePath) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer.
  const int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> block = ReadVersionBlock(FileBytes(fd));
  close(fd);
  return block;
}

std::string FindFileVersion(std::span<const uint8_t> block, size_t room) {
  // With room 0, the room - 1 below would wrap to a huge limit.
  if (room == 0) return {};
  static constexpr char16_t kWideKey[] = u"FileVersion";  // 12 units with the NUL
  static constexpr char kKey[] = "FileVersion";           // 12 bytes with the NUL
  const size_t units = block.size() / 2;
  auto unit = [&](size_t i) { return static_cast<char16_t>(LoadLittle<uint16_t>(block.data() + 2 * i)); };
  // The value starts 13 units on: 12 of key and NUL, then one skipped unit. A key at unit 3 has
  // its value at unit 16. The first wide key decides the result, even when its value is empty.
  for (size_t i = 0; i + 13 < units; ++i) {
    size_t k = 0;
    while (k < 12 && unit(i + k) == kWideKey[k]) ++k;
    if (k < 12) continue;
    std::u16string value;
    for (size_t j = i + 13; j < units && unit(j) != 0 && value.size() < room - 1; ++j) value.push_back(unit(j));
    return platform::Utf16ToW1252(value);
  }
  // Steps of two bytes pass over a key at an odd offset. A key that ends the block gives an empty
  // value.
  for (size_t j = 0; j + sizeof kKey <= block.size(); j += 2) {
    if (std::memcmp(block.data() + j, kKey, sizeof kKey) != 0) continue;
    std::string value;
    for (size_t k = j + sizeof kKey; k < block.size() && block[k] != 0 && value.size() < room - 1; ++k)
      value.push_back(static_cast<char>(block[k]));
    return value;
  }
  return {};
}
