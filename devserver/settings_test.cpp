/*
 * Tests ReadSettings against real ini files in temporary folders, and IsAllowedListenUrl against a
 * table of addresses. The ini tests cover the defaults of an empty folder, values taken from a
 * file, and the refusal of an address outside loopback.
 */
#include "devserver/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_folder.h"

namespace devserver {
namespace {

TEST(DevServerSettings, AFreshFolderGetsLoopbackAndMemAddressesThatARestartKeeps) {
  testing_support::TempFolder folder("trmdev");
  Settings first, second;
  std::string error;
  ASSERT_TRUE(ReadSettings(folder.Path(), first, error)) << error;
  ASSERT_EQ(first.listenUrls.size(), 2u);
  EXPECT_EQ(first.listenUrls[0], "tcp://127.0.0.1:0");
  EXPECT_EQ(first.listenUrls[1].rfind("mem://", 0), 0u);
  EXPECT_EQ(first.channel, "GV17");
  EXPECT_EQ(first.discoveryPort, 39199);
  // A mem name is made with MakeUniqueName when the ini has no addresses, so equal lists show that
  // this read took them from the ini the first one wrote.
  ASSERT_TRUE(ReadSettings(folder.Path(), second, error)) << error;
  EXPECT_EQ(second.listenUrls, first.listenUrls);
}

TEST(DevServerSettings, ReadsItsIniAndRefusesAddressesBeyondLoopback) {
  testing_support::TempFolder folder("trmdev");
  // The unnamed stream closes at the end of the statement, so the file is complete before
  // ReadSettings opens it. 4294967297 is 2^32 + 1 and would come back as 1 if cut to 32 bits.
  std::ofstream(IniPath(folder.Path())) << "[Server]\nListenUrls= tcp://127.0.0.2:4000 ; mem://abc\nChannel=XY\n"
                                           "DiscoveryPort=0\nLastInvoiceNumber=12\nLastInvoiceTime=4294967297\n";
  Settings settings;
  std::string error;
  ASSERT_TRUE(ReadSettings(folder.Path(), settings, error)) << error;
  EXPECT_EQ(settings.listenUrls, (std::vector<std::string>{"tcp://127.0.0.2:4000", "mem://abc"}));
  EXPECT_EQ(settings.channel, "XY");
  EXPECT_EQ(settings.discoveryPort, 0);
  EXPECT_EQ(settings.description.lastInvoiceNumber, 12u);
  EXPECT_EQ(settings.description.lastInvoiceTime, 4294967297u);

  // Opening the stream again empties the file, so the refused address is the only setting left in
  // it.
  std::ofstream(IniPath(folder.Path())) << "[Server]\nListenUrls=tcp://0.0.0.0:4000\n";
  EXPECT_FALSE(ReadSettings(folder.Path(), settings, error));
  EXPECT_NE(error.find("0.0.0.0"), std::string::npos);
}

TEST(DevServerSettings, ListenAddressesTaken) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"tcp://127.0.0.1:0", true},       {"tcp://127.1.2.3:5555", true}, {"mem://x", true},
      {"mem://", false},                 {"tcp://127.0.0.1", false},     {"tcp://127.0.0.1:", false},
      {"tcp://10.0.0.1:80", false},      {"tcp://127.evil.com:80", false}, {"tcp://0.0.0.0:1", false},
      {"nbp://NAME", false},             {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAllowedListenUrl(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace devserver
