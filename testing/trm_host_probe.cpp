// A host program of the library: prints what the library's start-up chose,
// "szINIFILE=<path>" and "debug=<flags>", one per line.
#include <cstdio>

#include "client/library_state.h"

int main() {
  std::printf("szINIFILE=%s\ndebug=%u\n", szINIFILE, DebugFlags());
  return 0;
}
