#include "platform/write_behind.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_folder.h"

namespace {

using Range = std::pair<uint64_t, uint64_t>;  // offset, size
constexpr uint64_t kMiB = platform::WriteBehind::kStep;

// The ranges handed over while a file grows by `sizes` (one Wrote each),
// waited for (at most 10 s) up to `end` before the object goes; each range
// must lie in bytes already written, follow the one before and be made of
// whole steps.
std::vector<Range> Handed(const std::vector<uint64_t>& sizes, uint64_t end) {
  std::mutex mutex;
  std::condition_variable seen;
  std::vector<Range> ranges;
  uint64_t written = 0, covered = 0;
  {
    platform::WriteBehind behind(7, [&](int fd, uint64_t offset, uint64_t size) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(fd, 7);
      EXPECT_EQ(offset, covered);
      EXPECT_EQ(size % kMiB, 0u);
      EXPECT_GT(size, 0u);
      EXPECT_LE(offset + size, written);
      ranges.emplace_back(offset, size);
      covered = offset + size;
      seen.notify_all();
    });
    for (const uint64_t size : sizes) {
      {
        std::lock_guard lock(mutex);
        written = size;
      }
      behind.Wrote(size);
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(seen.wait_for(lock, std::chrono::seconds(10), [&] { return covered == end; }));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(covered, end);  // nothing more after the destructor
  return ranges;
}

TEST(WriteBehindRace, WholeStepsAreHandedInOrderUpToWhatWasWritten) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
    uint64_t end;
  };
  std::vector<uint64_t> chunks;  // 5 MiB and a bit in 65520-byte writes
  for (uint64_t size = 65520; size < 5 * kMiB + 1000; size += 65520) chunks.push_back(size);
  chunks.push_back(5 * kMiB + 1000);
  const Case cases[] = {
      {"under a step", {1000, kMiB - 1}, 0},
      {"exact steps", {kMiB, 2 * kMiB, 3 * kMiB}, 3 * kMiB},
      {"one large write", {7 * kMiB + 5}, 7 * kMiB},
      {"chunks", chunks, 5 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Range> ranges = Handed(c.sizes, c.end);
    EXPECT_EQ(ranges.empty(), c.end == 0);
  }
}

TEST(WriteBehindRace, TheRealWriteBackLeavesTheFileAsWritten) {
  testing_support::TempFolder folder("trmwb");
  const std::string path = folder.Native("f.bin");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> content(3 * kMiB + 77);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + i / 4096);
  {
    platform::WriteBehind behind(fd);
    for (size_t done = 0; done < content.size();) {
      const size_t n = std::min<size_t>(65520, content.size() - done);
      ASSERT_EQ(::write(fd, content.data() + done, n), static_cast<ssize_t>(n));
      done += n;
      behind.Wrote(done);
    }
  }
  EXPECT_EQ(::fsync(fd), 0);
  std::vector<unsigned char> back(content.size() + 1);
  EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(content.size()));
  back.pop_back();
  EXPECT_EQ(back, content);
  ::close(fd);
}

}  // namespace
