/*
 * Ends the process through one atomic function pointer, so a handler can be installed or removed
 * while another thread is ending it.
 */
#include "platform/process_exit.h"

#include <unistd.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<ProcessExitHandler> handler{nullptr};
}  // namespace

void EndProcess(int32_t code) {
  if (const ProcessExitHandler installed = handler.load()) {
    installed(code);
    return;
  }
  _exit(code);
}

ProcessExitHandler SetProcessExitHandler(ProcessExitHandler replacement) {
  return handler.exchange(replacement);
}

}  // namespace platform
