#include "base/file_content.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "testing/temp_folder.h"

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

// A fresh folder for each test.
class FileContentTest : public testing::Test {
 protected:

  std::string Write(std::string_view name, std::string_view bytes) {
    return folder_.Write(name, bytes);
  }

  // A sparse file of exactly 4 GiB; false when the file system refuses one.
  bool MakeFourGiB(const std::string& name) {
    const int fd = open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool made = ftruncate(fd, off_t{1} << 32) == 0;
    close(fd);
    return made;
  }

  testing_support::TempFolder folder_{"file_content"};
  const std::string dir_ = folder_.Path();
};

TEST_F(FileContentTest, ReadWholeFileEndsTheDataWithTwoZeroBytes) {
  const std::string data("line\0with zero", 14);
  uint32_t size = kUntouched;
  std::unique_ptr<char[]> block(ReadWholeFile(Write("data.bin", data), &size));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(std::string(block.get(), size), data);
  EXPECT_EQ(block[size], 0);
  EXPECT_EQ(block[size + 1], 0);

  block.reset(ReadWholeFile(Write("one.txt", "x"), nullptr));  // the size is optional
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block.get(), "x");
}

TEST_F(FileContentTest, ReadWholeFileRefusesMissingEmptyAndOtherFiles) {
  uint32_t size = kUntouched;
  platform::SetLastError(0);
  EXPECT_EQ(ReadWholeFile(dir_ + "\\missing", &size), nullptr);
  EXPECT_EQ(size, kUntouched);
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);

  EXPECT_EQ(ReadWholeFile(Write("empty", ""), &size), nullptr);
  EXPECT_EQ(size, 0u);

  size = kUntouched;
  EXPECT_EQ(ReadWholeFile(dir_, &size), nullptr);  // a folder
  EXPECT_EQ(size, kUntouched);
}

TEST_F(FileContentTest, FilesOfFourGiBAreRefusedNotMisSized) {
  if (!MakeFourGiB("big")) GTEST_SKIP() << "no sparse 4 GiB file on this file system";
  uint32_t size = kUntouched;
  EXPECT_EQ(ReadWholeFile(dir_ + "\\big", &size), nullptr);
  EXPECT_EQ(size, kUntouched);
  EXPECT_EQ(MapFileReadOnly(dir_ + "\\big", &size), nullptr);
  EXPECT_EQ(size, kUntouched);
  EXPECT_NE(platform::LastError(), 0u);
}

TEST_F(FileContentTest, MappedViewOutlivesTheFileAndUnmapsByAddress) {
  const std::string data = "mapped content";
  const std::string path = Write("view.txt", data);
  uint32_t size = 0;
  const void* view = MapFileReadOnly(path, &size);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(size, data.size());

  std::filesystem::remove(dir_ + "/view.txt");  // nothing stays open on the file
  EXPECT_EQ(std::string(static_cast<const char*>(view), size), data);

  EXPECT_TRUE(UnmapFileView(view));
  platform::SetLastError(0);
  EXPECT_FALSE(UnmapFileView(view));  // released once only
  EXPECT_NE(platform::LastError(), 0u);
  EXPECT_FALSE(UnmapFileView(nullptr));
  EXPECT_FALSE(UnmapFileView(data.data()));
}

TEST_F(FileContentTest, ViewsFromWidePathsAndDescriptorsAreIndependent) {
  Write("wide.txt", "wide");
  uint32_t wideSize = 0;
  const std::u16string widePath = std::u16string(dir_.begin(), dir_.end()) + u"\\wide.txt";
  const void* wide = MapFileReadOnlyW(widePath, &wideSize);
  ASSERT_NE(wide, nullptr);

  const int fd = open((dir_ + "/wide.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  uint32_t fdSize = 0;
  const void* fromFd = MapFileHandleReadOnly(fd, &fdSize);
  ASSERT_NE(fromFd, nullptr);
  EXPECT_NE(fromFd, wide);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // the caller's descriptor stays open
  close(fd);

  EXPECT_TRUE(UnmapFileView(wide));
  EXPECT_EQ(std::memcmp(fromFd, "wide", 4), 0);  // the other view is untouched
  EXPECT_EQ(fdSize, 4u);
  EXPECT_EQ(wideSize, 4u);
  EXPECT_TRUE(UnmapFileView(fromFd));
}

TEST_F(FileContentTest, NothingToMapGivesNull) {
  uint32_t size = kUntouched;
  EXPECT_EQ(MapFileReadOnly(dir_ + "\\missing", &size), nullptr);
  EXPECT_EQ(size, kUntouched);
  EXPECT_EQ(MapFileReadOnlyW(u"/nonexistent/file", &size), nullptr);
  EXPECT_EQ(MapFileReadOnly(Write("empty", ""), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(MapFileHandleReadOnly(-1, &size), nullptr);

  // A descriptor open for writing only cannot give a readable view.
  const int fd = open((dir_ + "/wo.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  EXPECT_EQ(MapFileHandleReadOnly(fd, &size), nullptr);
  close(fd);
}

// Views are read, not mapped: a file truncated by someone else leaves the view
// whole (a mapping would fault with SIGBUS when read; hence the child process).
using FileContentDeathTest = FileContentTest;

TEST_F(FileContentDeathTest, AViewStaysWholeWhenTheFileIsTruncated) {
  const std::string data(3 * 4096 + 17, 'v');
  const std::string path = Write("truncated.txt", data);
  const std::string native = dir_ + "/truncated.txt";
  EXPECT_EXIT(
      {
        uint32_t size = 0;
        const void* view = MapFileReadOnly(path, &size);
        if (view == nullptr || size != data.size() || truncate(native.c_str(), 0) != 0) _exit(2);
        _exit(std::memcmp(view, data.data(), data.size()) == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(FileContentTest, ReadFileInPiecesGivesTheWholeContentInBoundedPieces) {
  std::string data(2 * kFilePieceSize + 1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 7);
  std::string got;
  std::vector<size_t> sizes;
  EXPECT_TRUE(ReadFileInPieces(Write("pieces.bin", data), [&](const unsigned char* p, size_t n) {
    got.append(reinterpret_cast<const char*>(p), n);
    sizes.push_back(n);
  }));
  EXPECT_EQ(got, data);
  EXPECT_EQ(sizes, (std::vector<size_t>{kFilePieceSize, kFilePieceSize, 1000}));

  sizes.clear();
  EXPECT_TRUE(ReadFileInPieces(Write("empty", ""), [&](const unsigned char*, size_t n) {
    sizes.push_back(n);
  }));
  EXPECT_TRUE(sizes.empty());
}

TEST_F(FileContentTest, ReadFileInPiecesFailsOnAFileThatShrinksOrIsNoFile) {
  const std::string path = Write("shrinks.bin", std::string(3 * kFilePieceSize, 's'));
  const std::string native = dir_ + "/shrinks.bin";
  size_t given = 0;
  platform::SetLastError(0);
  // Another process cuts the file once the first piece is read.
  EXPECT_FALSE(ReadFileInPieces(path, [&](const unsigned char*, size_t n) {
    if (given == 0) {
      ASSERT_EQ(truncate(native.c_str(), kFilePieceSize + 10), 0);
    }
    given += n;
  }));
  EXPECT_EQ(platform::LastError(), platform::kErrorHandleEof);
  EXPECT_EQ(given, kFilePieceSize);

  const auto never = [](const unsigned char*, size_t) { FAIL() << "no content expected"; };
  EXPECT_FALSE(ReadFileInPieces(dir_ + "\\missing", never));
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
  EXPECT_FALSE(ReadFileInPieces(dir_, never));  // a folder
  EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileInPieces(dir_ + "\\fifo", never));  // neither opened to wait nor read
  EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
}

}  // namespace
