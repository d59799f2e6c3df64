// Asks one SNTP server for the Internet time offset, as the clock dialog
// does: sntp_probe HOST:PORT TIMEOUT_MS prints "offset <seconds>" or
// "failed".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/sntp_query.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sntp_probe HOST:PORT TIMEOUT_MS\n");
    return 2;
  }
  const std::string target = argv[1];
  const size_t colon = target.rfind(':');
  const std::string host = target.substr(0, colon);
  const long port = colon == std::string::npos ? kSntpPort : std::strtol(target.c_str() + colon + 1, nullptr, 10);
  const long timeout = std::strtol(argv[2], nullptr, 10);
  if (port <= 0 || port > 65535 || timeout < 0) {
    std::fprintf(stderr, "sntp_probe: bad port or time-out\n");
    return 2;
  }
  double offset = 0;
  SetSntpPortForTesting(static_cast<uint16_t>(port));
  if (!QuerySntpOffset(host.c_str(), static_cast<uint32_t>(timeout), offset)) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("offset %.3f\n", offset);
  return 0;
}
