#pragma once
// The console capture of the local PostgreSQL server's programs: runs a
// program (an argv array, never a shell) and hands its output to a callback
// while the user interface stays alive. Standard input is the null device;
// standard output and error share one pipe. Every 100 ms and after each
// chunk (at most 2400 bytes) the calling thread's window messages run. The
// loop ends when the direct child ends; what is left in the pipe is then read
// without blocking, so a background grandchild that keeps the pipe open
// cannot hang the capture. Output is Windows-1252 (converted from UTF-8).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dabrel {

using TSortieConsole = std::function<void(std::string_view texte)>;

struct CommandeConsole {
  std::vector<std::string> argv;      // argv[0] is the program's path
  std::vector<std::string> env;       // "NAME=value" entries added to the caller's environment
};

// The child's exit status (0..255), 128 + signal when killed, -1 when it could not start.
int CaptureConsoleOutput(const CommandeConsole& commande, const TSortieConsole& sortie);

// Lets the calling thread's pending window messages run.
void TraiterMessages();

}  // namespace dabrel
