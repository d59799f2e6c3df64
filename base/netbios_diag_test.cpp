#include "base/netbios_diag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/registry.h"
#include "platform/text_literal.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

using namespace platform::literals;
using platform::Ncb;

namespace {

void SetName(char* field, const std::string& name) {
  std::memset(field, ' ', platform::kNetbiosNameLength);
  std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), platform::kNetbiosNameLength));
}

// A NetBIOS with adapters 0 and 3 whose session status holds two sessions.
struct FakeNetbios {
  static inline uint8_t enumerateResult = 0;
  static inline uint8_t statusResult = 0;
  static inline uint8_t claimedSessions = 2;
  static inline int calls = 0;

  static uint8_t Call(Ncb& ncb) {
    ++calls;
    switch (ncb.command) {
      case platform::kNcbEnumerate:
        if (enumerateResult) return enumerateResult;
        ncb.buffer[0] = 2;
        ncb.buffer[1] = 0;
        ncb.buffer[2] = 3;
        return 0;
      case kNcbSessionStatus: {
        const NetbiosSessionHeader header{7, claimedSessions, 0, 0};
        std::memcpy(ncb.buffer, &header, sizeof header);
        uint16_t length = sizeof header;
        for (uint8_t i = 0; i < 2 && length + sizeof(NetbiosSessionRecord) <= ncb.length; ++i) {
          NetbiosSessionRecord record{};
          record.lsn = static_cast<uint8_t>(i + 1);
          record.state = 3;
          std::memcpy(record.remoteName, "PEER            ", 16);
          std::memcpy(ncb.buffer + length, &record, sizeof record);
          length += sizeof record;
        }
        ncb.length = length;
        return statusResult;
      }
      default: return platform::kNrcIllegalCommand;
    }
  }
};

class NetbiosDiagTest : public ::testing::Test {
 protected:
  ~NetbiosDiagTest() override { SetNetbiosFunction(nullptr); }
  void UseFake() {
    FakeNetbios::enumerateResult = FakeNetbios::statusResult = 0;
    FakeNetbios::claimedSessions = 2;
    FakeNetbios::calls = 0;
    SetNetbiosFunction(FakeNetbios::Call);
  }
  testing_support::TempFolder folder_{"trm_nbdiag"};
  testing_support::ScopedEnv registry_{"TRM_REGISTRY", folder_.Native("registry")};
};

TEST_F(NetbiosDiagTest, ReturnCodesHaveTheirTexts) {
  EXPECT_STREQ(NetbiosRetCodeText(0x00), "Ok");
  EXPECT_STREQ(NetbiosRetCodeText(0x42), "undefined error");
  EXPECT_STREQ(NetbiosRetCodeText(0x24), "command completed while cancel occurring");
  EXPECT_STREQ(NetbiosRetCodeText(0xFF), "asynchronous command is not yet finished");
}

TEST_F(NetbiosDiagTest, TheReportOfTheEmulationListsItsAdapter) {
  std::string text;
  EXPECT_EQ(NetbiosAdapterReportText(text, true), 0);
  EXPECT_EQ(text, " 1 lan(s): 0 ");
  EXPECT_EQ(NetbiosAdapterReportText(text, false), 0);
  EXPECT_EQ(text, "Numéro(s) d'adaptateur(s) disponible(s) (total 1) :\n0 \n"_w1252);
}

TEST_F(NetbiosDiagTest, AdaptersAreNamedFromTheLinkage) {
  UseFake();
  const char* key = "System\\CurrentControlSet\\Services\\NetBIOS\\Linkage";
  using platform::RegistryRoot;
  // Pairs (flags, adapter): adapter 3 is entry 0, adapter 0 entry 1.
  platform::RegistrySetValue(RegistryRoot::kLocalMachine, key, "LanaMap", {platform::kRegBinary, {1, 3, 1, 0}});
  platform::RegistrySetValue(RegistryRoot::kLocalMachine, key, "Route",
                             platform::TextListValue({"\"Nbf\"", "\"NetBT\" \"Tcpip\" \"{2F7A-11}\""}));
  std::string text;
  EXPECT_EQ(NetbiosAdapterReportText(text, true), 0);
  EXPECT_EQ(text, " 2 lan(s): 0 NetBT Tcpip,3 NetBEUI");
  EXPECT_EQ(NetbiosAdapterReportText(text, false), 0);
  EXPECT_EQ(text, "Numéro(s) d'adaptateur(s) disponible(s) (total 2) :\n0 NetBT Tcpip\n3 NetBEUI\n"_w1252);

  char small[12];
  EXPECT_EQ(NetbiosAdapterReport(small, sizeof small, true), 0);
  EXPECT_STREQ(small, " 2 lan(s): ");

  char name[kNetbiosAdapterNameMax];
  EXPECT_EQ(NetbiosAdapterName(5, false, name), 2);  // not in the map
  EXPECT_STREQ(name, "5 ");

  FakeNetbios::enumerateResult = 0x3F;
  EXPECT_EQ(NetbiosAdapterReportText(text, true), 1);
  EXPECT_EQ(text, "Erreur en appelant NetBIOS : 3F NETBIOS not loaded");
}

TEST_F(NetbiosDiagTest, SessionStatusCopiesTheRecordsTheReplyHolds) {
  NetbiosSessionHeader header{};
  std::vector<NetbiosSessionRecord> sessions(5);
  Ncb reset;
  reset.command = platform::kNcbReset;
  ASSERT_EQ(platform::Netbios(reset), 0);
  EXPECT_EQ(NetbiosSessionStatus(0, 1, "NAME", &header, &sessions), platform::kNrcIllegalCommand);  // the emulation

  UseFake();
  EXPECT_EQ(NetbiosSessionStatus(0, 1, "NAME", &header, &sessions), 0);
  EXPECT_EQ(header.nameNumber, 7);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].lsn, 2);
  EXPECT_EQ(std::string(sessions[1].remoteName, 4), "PEER");

  FakeNetbios::claimedSessions = 200;  // more than the reply holds
  EXPECT_EQ(NetbiosSessionStatus(0, 1, "NAME", &header, &sessions), 0);
  EXPECT_EQ(sessions.size(), 2u);

  FakeNetbios::statusResult = platform::kNrcIncomplete;
  EXPECT_EQ(NetbiosSessionStatus(0, 1, "NAME", &header, nullptr), 0);
  EXPECT_EQ(NetbiosSessionStatus(0, 1, "NAME", &header, &sessions), platform::kNrcIncomplete);
}

TEST_F(NetbiosDiagTest, CancelIfPendingCancelsOnlyWhatRuns) {
  Ncb reset;
  reset.command = platform::kNcbReset;
  ASSERT_EQ(platform::Netbios(reset), 0);
  const std::string name = "H2DIAG" + std::to_string(getpid());
  Ncb add;
  add.command = platform::kNcbAddName;
  SetName(add.name, name);
  ASSERT_EQ(platform::Netbios(add), 0);

  std::unique_ptr<platform::Event> event = platform::Event::Create(false, false);
  Ncb listen;
  NetbiosInitNcb(&listen, 0, platform::kNcbListen, event.get());
  EXPECT_EQ(listen.command, platform::kNcbListen | platform::kNcbAsync);
  SetName(listen.name, name);
  SetName(listen.callname, "*");
  ASSERT_EQ(platform::Netbios(listen), 0);
  ASSERT_EQ(platform::NcbCompletion(listen), platform::kNrcPending);
  EXPECT_EQ(NetbiosCancelIfPending(&listen), 0);
  EXPECT_EQ(platform::NcbCompletion(listen), platform::kNrcCommandCancelled);
  EXPECT_EQ(listen.retcode, 0);  // cancelled: no error left

  // A completed block is left alone; one the NetBIOS does not know cannot be cancelled.
  UseFake();
  Ncb done;
  NetbiosInitNcb(&done, 0, platform::kNcbListen, nullptr);
  EXPECT_EQ(NetbiosCancelIfPending(&done), 0);
  EXPECT_EQ(FakeNetbios::calls, 0);
  SetNetbiosFunction(nullptr);
  platform::SetNcbCompletion(done, platform::kNrcPending);
  EXPECT_EQ(NetbiosCancelIfPending(&done), platform::kNrcCannotCancel);
  ASSERT_EQ(platform::Netbios(reset), 0);
}

TEST_F(NetbiosDiagTest, KeepAliveIsStoredInMilliseconds) {
  EXPECT_EQ(GetNetbtKeepAlive(), 0u);
  const char* key = "System\\CurrentControlSet\\Services\\Netbt\\Parameters";
  using platform::RegistryRoot;
  platform::RegistrySetValue(RegistryRoot::kLocalMachine, key, "SessionKeepAlive", platform::DwordValue(3600000));
  EXPECT_EQ(GetNetbtKeepAlive(), 60u);
  EXPECT_EQ(SetNetbtKeepAlive(2), 0u);
  EXPECT_EQ(platform::AsDword(*platform::RegistryGetValue(RegistryRoot::kLocalMachine, key, "SessionKeepAlive")),
            120000u);
  platform::RegistrySetValue(RegistryRoot::kLocalMachine, key, "SessionKeepAlive", platform::TextValue("1"));
  EXPECT_EQ(GetNetbtKeepAlive(), 0u);
}

}  // namespace
