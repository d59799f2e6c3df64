#pragma once
// The development server's settings: [Server] of DATADIR/trm_devserver.ini.
//   ListenUrls      addresses separated by ';' (default a loopback TCP port
//                   chosen by the system and a "mem" address of its own,
//                   written back on first start so that a restart keeps it)
//   Channel         the name it is advertised by (default GV17)
//   DiscoveryPort   the loopback discovery port answered (default 39199; 0: none)
//   DescriptionValue, LastInvoiceNumber, LastInvoiceTime (FILETIME):
//                   the ServerDescription it publishes
//   ClockFactor     how many times faster its scripted times run (default 1,
//                   at most kMaxClockFactor), for a client on a fast clock
// Only loopback TCP addresses (127.0.0.0/8) and "mem" addresses are taken.
#include <cstdint>
#include <string>
#include <vector>

#include "devserver/netcall_message.h"

namespace devserver {

struct Settings {
  std::vector<std::string> listenUrls;
  std::string channel = "GV17";
  uint16_t discoveryPort = 39199;
  ServerDescription description;
  uint32_t clockFactor = 1;
};

constexpr uint32_t kMaxClockFactor = 10000;

std::string IniPath(const std::string& dataDir);
std::string LogPath(const std::string& dataDir);
std::string StorePath(const std::string& dataDir);

// Reads the settings, writing the default listening addresses when the ini
// has none. False, with the reason in `error`, for an address it refuses.
bool ReadSettings(const std::string& dataDir, Settings& settings, std::string& error);

// Whether `url` is one the server may listen on: tcp://127.x.y.z:PORT or mem://NAME.
bool IsAllowedListenUrl(const std::string& url);

}  // namespace devserver
