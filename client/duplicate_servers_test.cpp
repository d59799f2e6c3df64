/*
 * Checks the text made from an address change, then its way into the client's log. The second test
 * feeds its watchers from a local list instead of the machine's interfaces and reads the log file
 * back after a Check. It works on process-wide state (the ini path, the client options and the
 * current client), which it resets at the end.
 */
#include "client/duplicate_servers.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Network/testing/udp.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "platform/text_literal.h"
#include "testing/temp_folder.h"

using namespace platform::literals;

namespace {

uint32_t Address(const char* dotted) { return inet_addr(dotted); }

// Only the title of the added addresses has a no-break space before its bracket; an empty list
// leaves out its whole part.
TEST(NetAddressWatcher, OneLineWithTheRemovedAddressesFirst) {
  const std::vector<uint32_t> none;
  const std::vector<uint32_t> two = {Address("10.0.0.1"), Address("10.0.0.2")};
  const std::vector<uint32_t> one = {Address("192.168.1.7")};
  const struct {
    const std::vector<uint32_t>& removed;
    const std::vector<uint32_t>& added;
    std::string text;
  } cases[] = {
      {two, none, "Contrôle du réseau: adresses disparues [10.0.0.1 10.0.0.2] "_w1252},
      {none, one, "Contrôle du réseau: adresses apparues\u00a0[192.168.1.7] "_w1252},
      {one, two, "Contrôle du réseau: adresses disparues [192.168.1.7] adresses apparues\u00a0[10.0.0.1 10.0.0.2] "_w1252},
  };
  for (const auto& c : cases) EXPECT_EQ(NetAddressWatcher::FormatChange(c.removed, c.added), c.text);
}

TEST(NetAddressWatcher, LogsChangesThroughTheCurrentClientButNotItsFirstRun) {
  testing_support::TempFolder folder("trmaddr");
  const std::string ini = folder.Windows("HOST.INI");
  std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  std::ofstream(folder.Native("HOST.INI")) << "[NetCall]\r\nLogLevel=3\r\n";
  // Reads the whole file again at each call; a file not yet created gives an empty text, in which
  // nothing is found.
  const auto log = [&] {
    std::ifstream in(folder.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::vector<uint32_t> addresses = {Address("10.0.0.1")};
  // `addresses` is captured by reference, so assigning it shows up as a change at the next Check.
  NetAddressWatcher watcher([&](std::vector<uint32_t>& out) {
    out = addresses;
    return true;
  });
  NetCallQuit();
  watcher.Check();
  addresses = {Address("10.0.0.2")};
  watcher.Check();
  EXPECT_EQ(log().find("Contrôle du réseau"_w1252), std::string::npos) << "no client: nowhere to log";

  NetWorkClient::Options options;
  options.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
  SetNetWorkClientOptions(options);
  GetNetWorkClient();
  // A new watcher, because the first one already has a list to compare with; this one's first
  // Check only records its own.
  NetAddressWatcher fresh([&](std::vector<uint32_t>& out) {
    out = addresses;
    return true;
  });
  fresh.Check();
  EXPECT_EQ(log().find("Contrôle du réseau"_w1252), std::string::npos) << "the first run is silent";
  addresses = {Address("10.0.0.3")};
  fresh.Check();
  const std::string text = log();
  EXPECT_NE(text.find("Contrôle du réseau: adresses disparues [10.0.0.2] adresses apparues\u00a0[10.0.0.3] "_w1252),
            std::string::npos)
      << text;
  NetCallQuit();
  SetNetWorkClientOptions({});
  szINIFILE[0] = '\0';
}

}  // namespace
