// Stands in for the server's update library: its RunUpdate writes what it
// received to the file named by TRM_UPDATE_STANDIN_RECORD (one "key=value"
// line each: kind, flags, version, url, channel, error size, window), calls
// the three services (log "update standin log", box "update standin box"
// with flags 0x40, whose answer it records, fatal close), then acts as
// TRM_UPDATE_STANDIN_MODE says: "fail" leaves a 1024-character text without
// terminator and returns 0, "exit" sets the exit byte and returns 1, anything
// else returns 1.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "client/update_params.h"

namespace {

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t RunUpdate(UpdateParams params) {
  const char* mode = std::getenv("TRM_UPDATE_STANDIN_MODE");
  const std::string how = mode ? mode : "";
  std::string record = "kind=" + std::to_string(params.appKind) + "\nflags=" + std::to_string(params.loginFlags) +
                       "\nversion=" + params.version + "\nurl=" + Narrow(params.serverUrl) +
                       "\nchannel=" + Narrow(params.channelName) +
                       "\nerrorsize=" + std::to_string(params.errorTextSize) +
                       "\nerrorzero=" + (params.errorText[0] == 0 ? "1" : "0") +
                       "\nexitbyte=" + std::to_string(*params.exitRequest) + "\n";
  params.log("update standin log");
  record += "box=" + std::to_string(params.messageBox("update standin box", 0x40)) + "\n";
  params.fatalClose();
  record += "fatalclose=1\n";
  if (const char* path = std::getenv("TRM_UPDATE_STANDIN_RECORD")) std::ofstream(path, std::ios::app) << record;
  if (how == "fail") {
    std::memset(params.errorText, 'E', params.errorTextSize);
    std::memcpy(params.errorText, "Mise a jour refusee", 19);
    return 0;
  }
  if (how == "exit") *params.exitRequest = 1;
  return 1;
}
