#pragma once
// Checks that an action allocates no single block above a limit, where a
// sanitizer runtime lets the test see every allocation of the process (the
// check is skipped in other builds): readers of peer data must never size
// memory by a count they were sent.
#include <atomic>
#include <cstddef>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
#endif

namespace testing_support {

inline std::atomic<size_t> gLargestAllocation{0};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Installed once for the process: the runtime takes only a few hooks.
inline bool InstallLargestAllocationHook() {
  static const int installed = __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, size_t size) {
        size_t seen = gLargestAllocation.load();
        while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
        }
      },
      [](const volatile void*) {});
  return installed != 0;
}
#endif

template <class Action>
void ExpectNoLargeAllocation(Action action, [[maybe_unused]] size_t limit = 1024 * 1024) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  ASSERT_TRUE(InstallLargestAllocationHook());
  gLargestAllocation = 0;
#endif
  action();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_LE(gLargestAllocation.load(), limit);
#endif
}

}  // namespace testing_support
