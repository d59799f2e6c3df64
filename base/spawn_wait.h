#pragma once
// Starting a program with an argument vector, never through a shell.
#include <optional>
#include <string>
#include <vector>

struct SpawnOptions {
  const char* folder = nullptr;  // native working folder; null: ours
  bool wait = false;             // wait without limit for the end
  bool quiet = false;            // standard streams to /dev/null
  // The file to run in place of argv[0]'s (such as a checked descriptor's
  // /proc/self/fd/N); argv[0] is still what the program is told.
  const char* executable = nullptr;
};

// Starts argv[0] (looked up in PATH unless it holds a "/") with `argv`.
// Without waiting: 0 once started (the child is not reaped here). With it:
// the exit status, or 128 + the signal that ended it. nullopt, with the last
// error set, when it cannot be started.
std::optional<int> SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options);
