/*
 * Tests the FileVersion search on bare blocks and the resource walk on whole PE images built by
 * helpers. The search cases centre on block ends, odd offsets and the room limit. The image cases
 * start from one good image and cut it short or overwrite a single field, expecting no block each
 * time. A last test takes the same route through a real file.
 */
#include "client/pe_version.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/testing/pe_image.h"
#include "testing/temp_folder.h"

namespace {

using namespace testing_support;

// The value found in a heap copy of exactly the block's bytes, so that a read
// past its end is caught.
std::string Find(const std::vector<uint8_t>& block, size_t room = 32) {
  auto copy = std::make_unique<uint8_t[]>(block.size() + (block.empty() ? 1 : 0));
  if (!block.empty()) std::memcpy(copy.get(), block.data(), block.size());
  return FindFileVersion({copy.get(), block.size()}, room);
}

TEST(FileVersionSearch, WideThenNarrowWithinTheBlock) {
  std::vector<uint8_t> both = WideVersionBlock("1.2.3.4");
  const auto narrow = NarrowVersionBlock("9.9");
  // The narrow block goes in front, so a search that went by position alone would answer 9.9.
  both.insert(both.begin(), narrow.begin(), narrow.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    size_t room;
    std::string version;
  } cases[] = {
      {"wide key", WideVersionBlock("1.2.3.4"), 32, "1.2.3.4"},
      {"wide before narrow", both, 32, "1.2.3.4"},
      {"narrow only", NarrowVersionBlock("8.1.80.2"), 32, "8.1.80.2"},
      {"cut to the room", WideVersionBlock("1.2.3.4"), 4, "1.2"},
      {"narrow cut", NarrowVersionBlock("8.1.80.2"), 4, "8.1"},
      {"no room", WideVersionBlock("1.2.3.4"), 0, ""},
      {"wide key at the very end", WideVersionBlock("", 40, 0), 32, ""},
      {"wide value without its NUL at the end", [] {
         auto b = WideVersionBlock("7.7", 40, 0);
         // Drops the two bytes of the closing NUL, so only the end of the block stops the value.
         b.resize(b.size() - 2);
         return b;
       }(), 32, "7.7"},
      {"narrow key at the very end", NarrowVersionBlock("", 40), 32, ""},
      {"narrow value without NUL at the end", [] {
         auto b = NarrowVersionBlock("5.5", 40);
         b.pop_back();
         return b;
       }(), 32, "5.5"},
      {"narrow key at an odd offset", NarrowVersionBlock("1.0", 41), 32, ""},
      {"wide key at an odd byte offset", WideVersionBlock("1.0", 41), 32, ""},
      {"empty block", {}, 32, ""},
      {"odd size", {0x46}, 32, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.block, c.room), c.version) << c.what;
}

TEST(FileVersionSearch, WideValueConvertedToWindows1252) {
  auto block = WideVersionBlock("", 40, 0);
  // The length 4 takes in the literal's own NUL, so the appended value is terminated.
  for (const char16_t u : std::u16string(u"8\u00E9\u20AC", 4)) {
    block.push_back(static_cast<uint8_t>(u));
    block.push_back(static_cast<uint8_t>(u >> 8));
  }
  // Windows-1252 holds U+00E9 as 0xE9 but the euro sign U+20AC as 0x80, so merely cutting units to
  // bytes would give 0xAC and fail.
  EXPECT_EQ(Find(block), "8\xE9\x80");
}

TEST(VersionBlock, ReadFromThePeResource) {
  const auto block = WideVersionBlock("1.2.3.4");
  for (const bool plus : {false, true}) {
    const auto image = PeImageWithVersion(block, plus);
    const auto read = ReadVersionBlock(MemoryBytes(image));
    ASSERT_TRUE(read) << plus;
    EXPECT_EQ(*read, block);
  }
}

TEST(VersionBlock, EveryTruncationAndNonPeFileHasNone) {
  const auto image = PeImageWithVersion(WideVersionBlock("1.2.3.4"));
  // This holds only while the block is the last thing in the image: with padding behind it, a cut
  // that took just the padding would still be read.
  for (size_t size = 0; size < image.size(); ++size) {
    auto copy = std::make_unique<uint8_t[]>(size + 1);
    if (size) std::memcpy(copy.get(), image.data(), size);
    EXPECT_FALSE(ReadVersionBlock(MemoryBytes({copy.get(), size}))) << size;
  }
  const std::vector<uint8_t> elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ReadVersionBlock(MemoryBytes(elf)));
}

TEST(VersionBlock, DamagedHeadersHaveNone) {
  const auto good = PeImageWithVersion(WideVersionBlock("1.2.3.4"));
  // Offsets follow the helper's layout. The PE header is at 0x40 and the optional header at 0x58.
  // The resource directory is at 0x200, with its name level at +0x18, language level at +0x30 and
  // data entry at +0x48. A change to that layout moves these numbers.
  struct Case {
    const char* what;
    size_t at;
    // Of the two block sizes, 0x00100000 equals kMaxVersionBlock, so it passes the limit and fails
    // at the read; 0x7FFFFFFF is stopped by the limit itself.
    uint32_t value;
    int width;
  } cases[] = {
      {"PE offset past the end", 0x3C, 0xFFFFFFF0, 4},
      {"no PE signature", 0x40, 0x00004551, 4},
      {"too many sections", 0x46, 0xFFFF, 2},
      {"unknown optional magic", 0x58, 0x1234, 2},
      {"optional header too short", 0x54, 16, 2},
      {"no resource directory entry", 0x58 + 92, 2, 4},
      {"resource rva outside every section", 0x58 + 112, 0x9000, 4},
      {"no RT_VERSION type", 0x200 + 16, 3, 4},
      {"type entry not a subdirectory", 0x200 + 20, 0x18, 4},
      {"language entry a subdirectory", 0x200 + 0x30 + 20, 0x80000048, 4},
      {"block size beyond the file", 0x200 + 0x4C, 0x00100000, 4},
      {"block size beyond the limit", 0x200 + 0x4C, 0x7FFFFFFF, 4},
      {"block rva outside every section", 0x200 + 0x48, 0x8000, 4},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that just one field is damaged at a time.
    auto image = good;
    if (c.width == 2)
      Put16(image, c.at, static_cast<uint16_t>(c.value));
    else
      Put32(image, c.at, c.value);
    EXPECT_FALSE(ReadVersionBlock(MemoryBytes(image))) << c.what;
  }
}

TEST(VersionBlock, FromAFile) {
  TempFolder folder;
  const auto image = PeImageWithVersion(NarrowVersionBlock("3.1"));
  folder.Write("prog.exe", std::string(image.begin(), image.end()));
  const auto block = ReadFileVersionBlock(folder.Native("prog.exe"));
  ASSERT_TRUE(block);
  EXPECT_EQ(FindFileVersion(*block, 32), "3.1");
  EXPECT_FALSE(ReadFileVersionBlock(folder.Native("missing.exe")));
  // A folder can be opened for reading, so here it is the read that fails, not the open as for the
  // missing file.
  EXPECT_FALSE(ReadFileVersionBlock(folder.Path()));  // a folder
}

}  // namespace
