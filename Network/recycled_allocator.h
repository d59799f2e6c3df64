#pragma once
// An allocator for objects made again and again, such as one operation per
// message: a freed block is kept (up to kKept per type) and handed out again,
// so that a steady flow of messages allocates nothing. Use it with
// std::allocate_shared. The kept blocks live as long as the process.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "base/export.h"

// Since the process began, all types together: the blocks that recycled
// allocators handed out again, and those they had to take from the system.
TRM_EXPORT uint64_t RecycledReusedBlocks();
TRM_EXPORT uint64_t RecycledFreshBlocks();
TRM_EXPORT void CountRecycledBlock(bool fresh);

template <class T>
class CRecycledAllocator {
 public:
  using value_type = T;
  static constexpr std::size_t kKept = 256;

  CRecycledAllocator() = default;
  template <class U>
  CRecycledAllocator(const CRecycledAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count == 1) {
      Shelf& shelf = TheShelf();
      std::lock_guard guard(shelf.lock);
      if (!shelf.blocks.empty()) {
        void* block = shelf.blocks.back();
        shelf.blocks.pop_back();
        CountRecycledBlock(false);
        return static_cast<T*>(block);
      }
    }
    CountRecycledBlock(true);
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }

  void deallocate(T* block, std::size_t count) noexcept {
    if (count == 1) {
      Shelf& shelf = TheShelf();
      std::lock_guard guard(shelf.lock);
      if (shelf.blocks.size() < kKept) {
        shelf.blocks.push_back(block);
        return;
      }
    }
    ::operator delete(block);
  }

  friend bool operator==(const CRecycledAllocator&, const CRecycledAllocator&) { return true; }

 private:
  struct Shelf {
    Shelf() { blocks.reserve(kKept); }  // keeping a block never allocates
    std::mutex lock;
    std::vector<void*> blocks;
  };
  // Never destroyed: blocks come back until the process ends.
  static Shelf& TheShelf() {
    static Shelf* shelf = new Shelf;
    return *shelf;
  }
};
