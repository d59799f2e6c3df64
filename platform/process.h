#pragma once
// Starting programs, the one way this system does it. A program starts from
// an argument vector through posix_spawn, never through a shell, with our
// environment, the default signal dispositions, no blocked signal and no
// descriptor beyond the standard three.
//
// A started program is a waitable handle: its pidfd, readable once the
// program has ended. The ended program is reaped (waitid on the pidfd) when a
// wait takes the signal or the handle goes. One still running when its handle
// goes is left running, as closing a process handle does, and is reaped by a
// thread of ours once it ends: no program we start stays a zombie.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "platform/handle.h"

namespace platform TRM_EXPORT {

// Splits a command line into the program and its arguments as Windows does:
// the program is the first word, or the text between a leading quote and the
// next quote; the arguments are separated by blanks and tabs, quotes group
// blanks into an argument, "" inside quotes is one quote, and backslashes are
// literal except before a quote (2n backslashes + quote: n backslashes and the
// quote groups; 2n+1: n backslashes and a literal quote).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

struct StartOptions {
  const char* folder = nullptr;  // native working folder; null: ours
  bool quiet = false;            // standard streams on /dev/null; else ours
  // A descriptor of the file to run in place of argv[0]'s (such as a file
  // checked through that descriptor); argv[0] is still what the program is
  // told. It is made close-on-exec: the program does not inherit it. Not
  // open, or one of the standard three: no start, error 6.
  int executable = -1;
};

class Process final : public Handle {
 public:
  // Starts argv[0] (a native path; looked up in PATH when it holds no "/")
  // with `argv`. Null with the last error set when it cannot be started
  // (2 for an empty argv or a missing program).
  static std::unique_ptr<Process> Start(const std::vector<std::string>& argv, const StartOptions& options = {});
  ~Process() override;

  uint32_t Id() const { return id_; }
  // The exit status once the end was taken by a wait (128 + the signal for a
  // program ended by one; -1 when the host reaped it first); nullopt before.
  std::optional<int> ExitStatus() const { return exitStatus_; }
  // Reaps the ended program; always true (the end stays signalled).
  bool TakeSignal() override;

 private:
  Process(int pidfd, uint32_t id);
  bool Reap();
  const uint32_t id_;
  std::optional<int> exitStatus_;
};

// Starts the program and waits without limit for its end: its exit status as
// ExitStatus gives it; nullopt, with the last error set, when it cannot start.
std::optional<int> RunToEnd(const std::vector<std::string>& argv, const StartOptions& options = {});

}  // namespace platform
