/*
 * Holds the state that start-up sets and the rest reads: the host path goes in and out as copies
 * under one mutex, while the debug flags are a lone atomic word that orders no other memory.
 */
#include "client/library_state.h"

#include <atomic>
#include <mutex>
#include <utility>

char szINIFILE[260] = {};
uint32_t WM_SendEnvoyer = 0;

namespace {

std::atomic<uint32_t> debugFlags{0};

struct HostPath {
  std::mutex mutex;
  std::string path;
};

HostPath& Host() {
  // Built at first use, so a caller running during static initialization still finds it
  // constructed.
  static HostPath host;
  return host;
}

}  // namespace

std::string HostProgramPath() {
  std::lock_guard lock(Host().mutex);
  return Host().path;
}

void SetHostProgramPath(std::string path) {
  std::lock_guard lock(Host().mutex);
  Host().path = std::move(path);
}

uint32_t DebugFlags() { return debugFlags.load(std::memory_order_relaxed); }
void SetDebugFlags(uint32_t flags) { debugFlags.store(flags, std::memory_order_relaxed); }
