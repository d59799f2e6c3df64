#pragma once
// Version blocks of Windows program files, read from the file itself: the
// RT_VERSION resource of a PE image (the first name and language of type
// 16), found through the resource data directory and the section table.
// Every offset, count and size read from the file is checked against the
// file before it is used; a file that is not such an image, or has no
// version resource, has no block. An ELF file therefore has none.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Where the image's bytes are read from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly `size` bytes at `offset`; false when the source has fewer.
  virtual bool ReadAt(uint64_t offset, void* out, size_t size) const = 0;
};

class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool ReadAt(uint64_t offset, void* out, size_t size) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// Version blocks larger than this are not read.
inline constexpr uint32_t kMaxVersionBlock = 1u << 20;

std::optional<std::vector<uint8_t>> ReadVersionBlock(const ByteSource& image);
// The block of the file at a native path; empty when it cannot be read.
std::optional<std::vector<uint8_t>> ReadFileVersionBlock(const std::string& nativePath);

// The "FileVersion" value of a block, within it: first as UTF-16 (the key
// with its NUL at a unit i with i + 13 below the unit count, the value from
// unit i + 13), converted to Windows-1252; else as narrow text (the key with
// its NUL at an even offset, the value right after it). At most `room` - 1
// characters; empty when absent.
std::string FindFileVersion(std::span<const uint8_t> block, size_t room);
