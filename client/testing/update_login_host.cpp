// A host program of libTRMCall.so for the self-update between processes.
// The test copies it into a folder of its own, where the library looks for
// the update library beside it, and runs it with the ini naming the server:
//
//   update_login_host INI
//
// Logs in as the main program and prints "login RESULT", exit code 0; an
// update library that sets its exit byte ends it first, with exit code 1.
// It exports the host's fatal-close hook, which prints "fatal close", and
// prints each message box as "box TEXT", answered OK.
#include <cstdio>
#include <cstring>

#include "client/app_kind.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/login.h"
#include "platform/msgbox.h"

extern "C" __attribute__((visibility("default"))) void FatalClose() {
  std::printf("fatal close\n");
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) >= sizeof szINIFILE) {
    std::fprintf(stderr, "usage: update_login_host INI\n");
    return 2;
  }
  std::memset(szINIFILE, 0, sizeof szINIFILE);
  std::memcpy(szINIFILE, argv[1], std::strlen(argv[1]));
  platform::SetMessageBoxSink([](std::string_view, std::string_view text, uint32_t) {
    std::printf("box %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
    return platform::kIdOk;
  });
  NetCallInit("WMAIN");
  std::printf("login %u\n", NetCallConnect(kConnectQuiet));
  std::fflush(stdout);
  NetCallQuit();
  return 0;
}
