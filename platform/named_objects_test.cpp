/*
 * Exercises shared mappings, semaphores and events through real files and FIFOs under /dev/shm,
 * with the fixture pointing TRM_SHARED_OBJECTS_ROOT at a fresh folder for each test. Most tests
 * hold a creator and an opener of one name in the same process and check that what one does is
 * seen through the other. The leftover test forks instead, to get a creator that ends without
 * cleaning up. Signal state is probed with zero-timeout waits, and a successful probe takes a
 * signal, so the order of the expectations matters.
 */
#include "platform/named_objects.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/errors.h"

namespace platform {
namespace {

// A private namespace root for each test, removed afterwards.
class NamedObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/dev/shm/trm-named-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = std::getenv("TRM_SHARED_OBJECTS_ROOT");
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    if (old) previous_ = old;
    setenv("TRM_SHARED_OBJECTS_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty()) unsetenv("TRM_SHARED_OBJECTS_ROOT");
    else setenv("TRM_SHARED_OBJECTS_ROOT", previous_.c_str(), 1);
    // The error_code overload keeps a failed removal from throwing. The test's own objects are
    // gone by now, since locals of the test body are destroyed before TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string Path(bool global, const std::string& name) const {
    return root_ + (global ? "/trm-global/" : "/trm-user-" + std::to_string(geteuid()) + "/") + name;
  }
  bool Exists(bool global, const std::string& name) const {
    struct stat info;
    return lstat(Path(global, name).c_str(), &info) == 0;
  }

  std::string root_;
  std::string previous_;
};

// The permission bits of the entry itself, since lstat does not follow a link. The failure value
// lies above 07777, so it can never equal a real mode.
uint32_t Mode(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFF;
}

bool IsSignalled(Handle& handle) { return WaitForOne(handle, 0) == kWaitObject0; }

TEST_F(NamedObjectsTest, AMappingIsSharedByNameAndGoesWithItsCreator) {
  for (bool global : {false, true}) {
    SCOPED_TRACE(global);
    auto created = SharedMapping::Create("m", global, 100, 0600, {});
    ASSERT_TRUE(created);
    EXPECT_EQ(Mode(Path(global, "m")), 0600u);
    auto opened = SharedMapping::Open("m", global, 0600);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Size(), 100u);
    std::memcpy(created->Data(), "hello", 5);
    EXPECT_EQ(std::memcmp(opened->Data(), "hello", 5), 0);
    // The live creator is this same process, and the name is refused all the same.
    EXPECT_EQ(SharedMapping::Create("m", global, 100, 0600, {}), nullptr);
    EXPECT_EQ(LastError(), kErrorAlreadyExists);
    created.reset();
    EXPECT_FALSE(Exists(global, "m"));
    EXPECT_EQ(std::memcmp(opened->Data(), "hello", 5), 0);  // the view keeps it
    EXPECT_EQ(SharedMapping::Open("m", global, 0600), nullptr);
    EXPECT_EQ(LastError(), kErrorFileNotFound);
  }
}

TEST_F(NamedObjectsTest, NamesThatWouldLeaveTheNamespaceAreRefused) {
  for (const char* name : {"", ".", "..", "../x", "a/b", "/etc"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SharedMapping::Create(name, true, 8, 0600, {}), nullptr);
    EXPECT_EQ(LastError(), kErrorInvalidName);
    EXPECT_EQ(SharedMapping::Open(name, true, 0600), nullptr);
    EXPECT_EQ(LastError(), kErrorInvalidName);
    EXPECT_EQ(NamedSemaphore::Open(name, false, 0600), nullptr);
    EXPECT_EQ(LastError(), kErrorInvalidName);
  }
  // One byte over the longest name allowed, 255.
  EXPECT_EQ(SharedMapping::Create(std::string(256, 'a'), true, 8, 0600, {}), nullptr);
}

TEST_F(NamedObjectsTest, AnOpenerRefusesObjectsWiderThanItAcceptsOrOfAnotherKind) {
  auto wide = SharedMapping::Create("wide", true, 8, 0666, {});
  ASSERT_TRUE(wide);
  // 0666 grants read and write to others (0006), which 0660 does not accept.
  EXPECT_EQ(SharedMapping::Open("wide", true, 0660), nullptr);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_TRUE(SharedMapping::Open("wide", true, 0666));
  EXPECT_EQ(NamedSemaphore::Open("wide", true, 0666), nullptr);  // a mapping, not a FIFO
  // The link's target exists, so the null below cannot come from a dangling link.
  ASSERT_EQ(symlink("/etc/passwd", Path(true, "link").c_str()), 0);
  EXPECT_EQ(SharedMapping::Open("link", true, 0666), nullptr);
}

TEST_F(NamedObjectsTest, ASemaphoreCountsSignalsAcrossItsHandles) {
  auto created = NamedSemaphore::Create("s", false, 1, 0600);
  ASSERT_TRUE(created);
  auto opened = NamedSemaphore::Open("s", false, 0600);
  ASSERT_TRUE(opened);
  // The count starts at 1: this wait takes it to 0 and the next finds nothing. Release(3) then
  // pays for exactly three waits, through either handle, and the fourth fails.
  EXPECT_TRUE(IsSignalled(*opened));
  EXPECT_FALSE(IsSignalled(*created));
  ASSERT_TRUE(created->Release(3));
  EXPECT_TRUE(IsSignalled(*opened));
  EXPECT_TRUE(IsSignalled(*created));
  EXPECT_TRUE(IsSignalled(*opened));
  EXPECT_FALSE(IsSignalled(*opened));
  EXPECT_FALSE(created->Release(0));
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
  // Filled, it takes no more, and every wait returns.
  opened->ReleaseAll();
  EXPECT_FALSE(created->Release(1));
  EXPECT_EQ(LastError(), kErrorTooManyPosts);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(IsSignalled(*created));
}

TEST_F(NamedObjectsTest, AnEventReleasesOneWaiterPerSetWhateverTheSetsBefore) {
  auto created = NamedEvent::Create("e", true, 0660);
  ASSERT_TRUE(created);
  auto opened = NamedEvent::Open("e", true, 0660);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(IsSignalled(*opened));
  ASSERT_TRUE(opened->Set());
  ASSERT_TRUE(opened->Set());
  // Two Sets left two signals; this one wait takes both, so neither handle finds any afterwards.
  EXPECT_TRUE(IsSignalled(*created));
  EXPECT_FALSE(IsSignalled(*created));
  EXPECT_FALSE(IsSignalled(*opened));
  // A waiter in another thread wakes on a Set.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    opened->Set();
  });
  EXPECT_EQ(WaitForOne(*created, 10'000), kWaitObject0);
  setter.join();
  created.reset();
  EXPECT_FALSE(Exists(true, "e"));
}

TEST_F(NamedObjectsTest, ALeftoverOfAKilledCreatorIsReplacedWithItsCompanions) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the creator ends without removing anything.
    const bool made = SharedMapping::Create("m", true, 8, 0600, {}).release() != nullptr &&
                      NamedSemaphore::Create("m_s", true, 0, 0600).release() != nullptr;
    // Skips destructors and exit handlers, and release() above gave up ownership, so both names
    // stay behind. The mapping's lock goes with the process.
    _exit(made ? 0 : 1);
  }
  int status = 0;
  // The child must have ended before the name is created again, or its lock would still be held.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(Exists(true, "m"));
  ASSERT_TRUE(Exists(true, "m_s"));
  const std::string companions[] = {"m_s"};
  auto mapping = SharedMapping::Create("m", true, 8, 0600, companions);
  ASSERT_TRUE(mapping);
  EXPECT_FALSE(Exists(true, "m_s"));
}

}  // namespace
}  // namespace platform
