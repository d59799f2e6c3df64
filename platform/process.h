#pragma once
// A started program as a waitable handle: its pidfd, readable once the
// program has ended. Programs start from an argument vector through
// posix_spawn, never through a shell, with our environment and folder, the
// default signal dispositions and no descriptor beyond the standard three.
// The ended program is reaped (waitid on the pidfd) when a wait takes the
// signal or the handle goes; one still running when the handle goes is left
// running, as closing a process handle does.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/handle.h"

namespace platform TRM_EXPORT {

class Process final : public Handle {
 public:
  // Starts argv[0] (a native path; looked up in PATH when it holds no "/")
  // with `argv`. Null with the last error set when it cannot be started.
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv);
  ~Process() override;

  uint32_t Id() const { return id_; }
  // The exit status once the end was taken by a wait (128 + the signal for a
  // program ended by one); nullopt before.
  std::optional<int> ExitStatus() const { return exitStatus_; }
  // Reaps the ended program; always true (the end stays signalled).
  bool TakeSignal() override;

 private:
  Process(int pidfd, uint32_t id);
  bool Reap();
  const uint32_t id_;
  std::optional<int> exitStatus_;
};

}  // namespace platform
