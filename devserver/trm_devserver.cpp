// The development server:
//
//   trm_devserver DATADIR
//
// Serves the store of DATADIR (the folder, the store and its seed are
// created when new; every file it makes is its owner's only) on the addresses
// of DATADIR/trm_devserver.ini (devserver/settings.h), prints "listening URL"
// per address once ready, and reads commands on standard input:
//   cut [MS]          closes every client's connection, refusing new ones for MS ms (default 0)
//   trace on|off      prints "request CODE NUMBER LENGTH" per request
//   channel NAME      advertises under NAME from now on
//   computer, clock, zone, counters: the checks around login
//                     (devserver/login_check_commands.h)
//   idle NAME ORDERS  the next idle answer to workstation NAME ("*": any) is ORDERS
//   poste NAME        adds NAME to the workstation list
//   notices           prints "notice CODE OBJECT VALUE TAG" (hex) per notice received
//   answers           prints "answer HEX" per host answer to a server request received
//   script CODE ...   the next request of CODE follows a script (devserver/script.h)
//   push COUNT CODE   sends COUNT requests of CODE to the clients remembered
//                     (devserver/dev_server.h), payload the index
// It ends when its standard input closes, with exit code 0; 1 with the
// reason on stderr when it cannot start.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <climits>
#include <cstdint>

#include "devserver/dev_server.h"
#include "devserver/login_check_commands.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kListenTimeoutMs = 10'000;
constexpr unsigned kMaxPush = 100;

// The commands of the host programs' requests; false for another verb or
// an argument that does not fit it.
bool HostCommand(devserver::DevServer& server, const std::string& verb, const std::string& argument) {
  devserver::HostAnswers& host = server.Host();
  if (verb == "idle") {
    const size_t space = argument.rfind(' ');
    if (space == std::string::npos || space == 0) return false;
    char* end = nullptr;
    const long long orders = std::strtoll(argument.c_str() + space + 1, &end, 0);
    if (*end != '\0' || orders < INT32_MIN || orders > UINT32_MAX) return false;
    host.SetIdleOrders(platform::Utf8ToW1252(argument.substr(0, space)),
                       static_cast<int32_t>(static_cast<uint32_t>(orders)));
  } else if (verb == "poste" && !argument.empty()) {
    host.AddWorkstation(platform::Utf8ToW1252(argument));
  } else if (verb == "notices" && argument.empty()) {
    for (const devserver::NoticeRecord& n : host.Notices())
      std::printf("notice %X %X %X %X\n", n.code, n.object, n.value, n.tag);
  } else if (verb == "answers" && argument.empty()) {
    for (const devserver::Bytes& answer : host.HostRequestAnswers()) {
      std::printf("answer ");
      for (const uint8_t byte : answer) std::printf("%02X", byte);
      std::printf("\n");
    }
  } else {
    return false;
  }
  return true;
}

void Command(devserver::DevServer& server, const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "cut") {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(argument.c_str(), &end, 10);
    if (*end != '\0' || ms > 3'600'000) {
      std::fprintf(stderr, "trm_devserver: cut takes milliseconds up to 3600000\n");
      return;
    }
    server.Cut(static_cast<uint32_t>(ms));
  } else if (verb == "trace" && (argument == "on" || argument == "off")) {
    server.SetTrace(argument == "on");
  } else if (verb == "channel" && !argument.empty()) {
    server.SetChannel(argument);
  } else if (std::string error; devserver::LoginCheckCommand(server.GetAnswers(), verb, argument, error)) {
    if (!error.empty()) {
      std::fprintf(stderr, "trm_devserver: %s\n", error.c_str());
      return;
    }
  } else if (verb == "mute" && (argument == "on" || argument == "off")) {
    server.SetMute(argument == "on");
  } else if (verb == "login" && server.LoginCommand(argument)) {
  } else if (HostCommand(server, verb, argument)) {
  } else if (verb == "script") {
    std::string error;
    if (!server.AddScript(argument, error)) {
      std::fprintf(stderr, "trm_devserver: script: %s\n", error.c_str());
      return;
    }
  } else if (verb == "push") {
    unsigned count = 0, code = 0;
    char extra = 0;
    if (std::sscanf(argument.c_str(), "%u %x %c", &count, &code, &extra) != 2 || count == 0 ||
        count > kMaxPush) {
      std::fprintf(stderr, "trm_devserver: push takes a count up to %u and a code in hex\n", kMaxPush);
      return;
    }
    server.Push(count, code);
  } else if (!line.empty()) {
    std::fprintf(stderr, "trm_devserver: unknown command: %s\n", line.c_str());
    return;
  }
  std::printf("ok %s\n", verb.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trm_devserver DATADIR\n");
    return 1;
  }
  umask(077);  // the store holds the pharmacy's data
  mkdir(argv[1], 0700);  // an existing folder stays as it is
  std::string error;
  auto server = devserver::DevServer::Open(argv[1], error);
  if (!server) {
    std::fprintf(stderr, "trm_devserver: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::string> urls = server->Start(kListenTimeoutMs);
  if (urls.empty()) {
    std::fprintf(stderr, "trm_devserver: cannot listen on the addresses of its ini\n");
    return 1;
  }
  for (const std::string& url : urls) std::printf("listening %s\n", url.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) Command(*server, line);
  server->Log("input closed, stopping");
  server->Stop();
  return 0;
}
