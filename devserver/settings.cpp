/*
 * Loads the server's settings from an ini file in the data folder and decides which addresses it
 * may listen on. ReadSettings splits the address list, passes each address through
 * IsAllowedListenUrl, then checks the numbers that have a range. It stops at the first value it
 * refuses, so on false the Settings may already hold some of the new values.
 */
#include "devserver/settings.h"

#include <cstdlib>

#include "Network/unique_names.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace devserver {
namespace {

constexpr const char* kSection = "Server";

// Blanks around an item are trimmed and empty items dropped: " a ; ;b" gives "a" and "b". The last
// item sets start to size + 1, which ends the loop.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const size_t first = item.find_first_not_of(" \t");
    const size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return items;
}

// Read as text because LastInvoiceTime needs 64 bits; text that does not start with a number gives
// 0.
uint64_t ReadU64(const std::string& ini, const char* key) {
  const std::string text = platform::ReadProfileString(ini, kSection, key, "0");
  return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

std::string IniPath(const std::string& dataDir) { return dataDir + "/trm_devserver.ini"; }
std::string LogPath(const std::string& dataDir) { return dataDir + "/trm_devserver.log"; }
std::string StorePath(const std::string& dataDir) { return dataDir + "/store.sqlite"; }

bool IsAllowedListenUrl(const std::string& url) {
  if (url.rfind("mem://", 0) == 0) return url.size() > 6;
  const std::string prefix = "tcp://127.";
  if (url.rfind(prefix, 0) != 0) return false;
  // The search starts after the prefix, so it skips the colon of "tcp:" and finds the one before
  // the port.
  const size_t colon = url.find(':', prefix.size());
  if (colon == std::string::npos || colon + 1 == url.size()) return false;
  for (size_t i = prefix.size(); i < url.size(); ++i)
    if (i != colon && url[i] != '.' && (url[i] < '0' || url[i] > '9')) return false;
  return true;
}

bool ReadSettings(const std::string& dataDir, Settings& settings, std::string& error) {
  const std::string ini = IniPath(dataDir);
  std::string urls = platform::ReadProfileString(ini, kSection, "ListenUrls", "");
  if (urls.empty()) {
    urls = "tcp://127.0.0.1:0;mem://trmdev" + platform::Utf16ToUtf8(MakeUniqueName());
    if (!platform::WriteProfileString(ini, kSection, "ListenUrls", urls)) {
      error = "cannot write " + ini;
      return false;
    }
  }
  settings.listenUrls = SplitList(urls);
  for (const std::string& url : settings.listenUrls)
    if (!IsAllowedListenUrl(url)) {
      error = "refused listening address " + url + " (loopback TCP and mem only)";
      return false;
    }
  settings.channel = platform::ReadProfileString(ini, kSection, "Channel", "GV17");
  const int32_t port = platform::ReadProfileInt(ini, kSection, "DiscoveryPort", 39199);
  // Checked before the cast to 16 bits, where 65536 would turn into 0, the value for no discovery
  // port.
  if (port < 0 || port > 65535) {
    error = "DiscoveryPort out of range";
    return false;
  }
  settings.discoveryPort = static_cast<uint16_t>(port);
  settings.description.value = static_cast<uint32_t>(ReadU64(ini, "DescriptionValue"));
  settings.description.lastInvoiceNumber = static_cast<uint32_t>(ReadU64(ini, "LastInvoiceNumber"));
  settings.description.lastInvoiceTime = ReadU64(ini, "LastInvoiceTime");
  const int32_t factor = platform::ReadProfileInt(ini, kSection, "ClockFactor", 1);
  if (factor < 1 || factor > static_cast<int32_t>(kMaxClockFactor)) {
    error = "ClockFactor out of range";
    return false;
  }
  settings.clockFactor = static_cast<uint32_t>(factor);
  return true;
}

}  // namespace devserver
