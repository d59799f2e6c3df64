#include "platform/input_desktop.h"

#include <unistd.h>

#include <atomic>

namespace platform {
namespace {
// -1: not fixed; 0 or 1: the fixed answer.
std::atomic<int> fixedAnswer{-1};
}  // namespace

bool OpenInputDesktop() {
  const int fixed = fixedAnswer.load();
  return fixed >= 0 ? fixed == 1 : isatty(STDERR_FILENO) == 1;
}

void SetInputDesktop(bool available) { fixedAnswer = available ? 1 : 0; }
void ClearInputDesktop() { fixedAnswer = -1; }

}  // namespace platform
