/*
 * Keeps process-wide tallies of reused and fresh blocks, shared by all element types.
 */
#include "Network/recycled_allocator.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_reusedBlocks{0};
std::atomic<uint64_t> g_freshBlocks{0};

}  // namespace

uint64_t RecycledReusedBlocks() { return g_reusedBlocks.load(std::memory_order_relaxed); }

uint64_t RecycledFreshBlocks() { return g_freshBlocks.load(std::memory_order_relaxed); }

// Callers may hold different shelf locks or none, so the add is atomic.
void CountRecycledBlock(bool fresh) { (fresh ? g_freshBlocks : g_reusedBlocks).fetch_add(1, std::memory_order_relaxed); }
