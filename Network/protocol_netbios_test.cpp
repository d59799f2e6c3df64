/*
 * Runs the transport against the emulated adapter, with listener and caller in the same process.
 * Since a connect resets that adapter, a successful session cannot come from CreateConnect here;
 * its caller is put together from the command helpers instead. The remaining tests use the reset,
 * a missing name or a mute socket to bring about the failures, and tell them apart by their
 * NetBIOS completion codes. Fresh names keep the tests out of each other's way.
 */
#include "Network/protocol_netbios.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Network/connection_netbios.h"
#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/testing/netbios.h"
#include "base/strprintf.h"
#include "platform/text.h"

namespace {

using nbtest::kTimeoutMs;
using nbtest::NetbiosCodeOf;
using nbtest::RunForError;
using optest::CodeOf;

std::string FreshName() { return nbtest::FreshName('P'); }
// The reverse of the conversion the transport applies, so the name reaches the adapter byte for
// byte.
CUrl UrlOf(const std::string& name) { return CUrl(u"nbp", platform::W1252ToUtf16(name)); }

// Gives up silently after 5000 sleeps of a millisecond, about five seconds or somewhat more, so
// the caller has to check the result itself.
void WaitFinished(const std::shared_ptr<IOperation>& operation) {
  for (int waited = 0; waited < 5000 && !operation->IsFinished(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class ProtocolNetbiosTest : public ::testing::Test {
 protected:
  // The protocol goes first: destroying it can cancel a pending listen and wait for it, which
  // needs a pool that still runs.
  void TearDown() override {
    protocol_.reset();
    pool_->Stop();
  }

  // Declared before protocol_, whose initializer uses it; members are initialized in this order.
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::shared_ptr<CProtocolNetbios> protocol_ = CreateProtocolNetbios(pool_);
};

TEST(NetbiosNames, TheNameFieldIsSpacesWithTheNameAndOneNulAtItsStart) {
  struct Case {
    std::u16string location;
    std::vector<uint8_t> start;  // then spaces up to 16 bytes
  } cases[] = {
      {u"AB", {'A', 'B', 0}},
      {u"", {0}},
      {u"QDL_1A2B0007", {'Q', 'D', 'L', '_', '1', 'A', '2', 'B', '0', '0', '0', '7', 0}},
      {u"ABCDEFGHIJKLMNO", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0}},
      {u"ABCDEFGHIJKLMNOPQRST", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0}},
      {u"ab\u00E9", {'a', 'b', 0xE9, 0}},  // Windows-1252, case kept
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> expected = c.start;
    // Pads with spaces: "AB" gives A, B, 0 and 13 spaces, the empty name 0 and 15 spaces, and a
    // name of 15 letters or more leaves no room for a space.
    expected.resize(16, ' ');
    char field[16];
    // Filled with a letter absent from the expected fields, so that a byte left unwritten shows
    // up.
    std::memset(field, 'x', sizeof field);
    CopyNetbiosName(field, c.location);
    EXPECT_EQ(std::vector<uint8_t>(field, field + 16), expected) << platform::Utf16ToUtf8(c.location);
    std::memset(field, 'x', sizeof field);
    // The same field must result when the text is converted by hand and MakeNetbiosName is called
    // directly.
    MakeNetbiosName(field, platform::Utf16ToW1252(c.location));
    EXPECT_EQ(std::vector<uint8_t>(field, field + 16), expected) << platform::Utf16ToUtf8(c.location);
  }
}

TEST_F(ProtocolNetbiosTest, AddressesNameAndAdapters) {
  EXPECT_EQ(protocol_->GetName(), u"nbp");
  // Both directions follow the same rule, so the answers must not depend on the flag.
  for (bool listening : {false, true}) {
    EXPECT_TRUE(protocol_->IsValidUrl(CUrl(u"nbp", u"SERVER1"), listening));
    // Over 15 characters and still valid, as the name is cut later and not refused.
    EXPECT_TRUE(protocol_->IsValidUrl(CUrl(u"nbp", u"A_NAME_LONGER_THAN_15"), listening));
    EXPECT_FALSE(protocol_->IsValidUrl(CUrl(u"nbp", u""), listening));
    EXPECT_FALSE(protocol_->IsValidUrl(CUrl(u"tcp", u"SERVER1"), listening));
  }
  const std::string text = platform::Utf16ToUtf8(protocol_->GetDefaultUrl().ToString());
  // The two groups together ask for at least eight hexadecimal digits after the prefix.
  EXPECT_TRUE(std::regex_match(text, std::regex("nbp://QDL_[0-9A-F]{4,}[0-9A-F]{4,}"))) << text;
  EXPECT_EQ(CProtocolNetbios::EnumerateLanas(), std::vector<uint32_t>{0});
  EXPECT_EQ(protocol_->Clone()->GetName(), u"nbp");
}

TEST_F(ProtocolNetbiosTest, ListeningNeedsAGoodAddressAndAcceptsNeedListening) {
  EXPECT_EQ(CodeOf(RunForError(protocol_->CreateStartListening(CUrl(u"tcp", u"X"), nullptr))), kNetErrorBadUrl);
  std::shared_ptr<CConnection> connection;
  // Nothing has started listening yet; the accept can be created but fails when it runs.
  EXPECT_EQ(CodeOf(RunForError(protocol_->CreateAccept(&connection, nullptr))), kNetErrorNotListening);
  const CUrl url = UrlOf(FreshName());
  ASSERT_EQ(RunForError(protocol_->CreateStartListening(url, nullptr)), nullptr);
  EXPECT_EQ(protocol_->GetListenUrls(), std::vector<CUrl>{url});
  // A second start drops the first one's name: this process may take it again.
  const std::string second = FreshName();
  ASSERT_EQ(RunForError(protocol_->CreateStartListening(UrlOf(second), nullptr)), nullptr);
  EXPECT_EQ(NcbAddName(0, platform::Utf16ToW1252(url.GetLocation())), platform::kNrcOk);
  // The duplicate code shows that the second name is registered on the adapter and not merely
  // remembered by the protocol. The helper does not reset, so the line before has left it in
  // place.
  EXPECT_EQ(NcbAddName(0, second), platform::kNrcDuplicateName);
  protocol_->StopListening();
  EXPECT_TRUE(protocol_->GetListenUrls().empty());
}

TEST_F(ProtocolNetbiosTest, StoppingWithAnAcceptPendingEndsItWithCommandCancelled) {
  ASSERT_EQ(RunForError(protocol_->CreateStartListening(UrlOf(FreshName()), nullptr)), nullptr);
  std::shared_ptr<CConnection> connection;
  auto accept = protocol_->CreateAccept(&connection, nullptr);
  accept->Run();
  protocol_->StopListening();
  WaitFinished(accept);
  ASSERT_TRUE(accept->IsFinished());
  // This code, and not kNrcNameDeleted, shows that the stop cancelled the listen before it reset
  // the adapter.
  EXPECT_EQ(NetbiosCodeOf(accept->GetError()), platform::kNrcCommandCancelled);
  EXPECT_EQ(connection, nullptr);
}

TEST_F(ProtocolNetbiosTest, ACallToANameNobodyHasFailsWithTheNetbiosCode) {
  std::shared_ptr<CConnection> connection;
  const CNetworkErrorPtr error = RunForError(protocol_->CreateConnect(UrlOf(FreshName()), &connection, nullptr));
  EXPECT_EQ(NetbiosCodeOf(error), platform::kNrcNoCall);
  // Stops the test here if there is no error, as the next line dereferences it.
  ASSERT_NE(error, nullptr);
  // The completion code must also be readable in the error's text, in hexadecimal.
  EXPECT_NE(error->Describe().find(" NBT='0x14'"), std::string::npos) << error->Describe();
  EXPECT_EQ(connection, nullptr);
}

// The connect resets the adapter of the process: the listener's name and
// its pending accept go, so the call finds nobody.
TEST_F(ProtocolNetbiosTest, AConnectDropsTheListeningNameOfItsOwnProcess) {
  const CUrl url = UrlOf(FreshName());
  ASSERT_EQ(RunForError(protocol_->CreateStartListening(url, nullptr)), nullptr);
  std::shared_ptr<CConnection> accepted, called;
  auto accept = protocol_->CreateAccept(&accepted, nullptr);
  accept->Run();
  // A second protocol on the same default adapter: what they share is the process's NetBIOS
  // resources, which the reset of its connect clears.
  auto other = CreateProtocolNetbios(pool_);
  EXPECT_EQ(NetbiosCodeOf(RunForError(other->CreateConnect(url, &called, nullptr))), platform::kNrcNoCall);
  WaitFinished(accept);
  // Nobody cancelled this accept; it ended because its name was deleted under it, hence a
  // different code from that of a stop.
  EXPECT_EQ(NetbiosCodeOf(accept->GetError()), platform::kNrcNameDeleted);
}

// A caller of this process (made with the command helpers, no reset) meets
// the protocol's accept.
TEST_F(ProtocolNetbiosTest, AnAcceptedConnectionHasNoAddressAndCarriesTheSession) {
  const CUrl url = UrlOf(FreshName());
  ASSERT_EQ(RunForError(protocol_->CreateStartListening(url, nullptr)), nullptr);
  std::shared_ptr<CConnection> accepted;
  auto accept = protocol_->CreateAccept(&accepted, nullptr);
  accept->Run();
  const std::string client = FreshName();
  // Registers beside the listening name. CreateConnect would reset the adapter first and take the
  // listener away.
  ASSERT_EQ(NcbAddName(0, client), 0);
  const auto event = platform::Event::Create(false, false);
  platform::Ncb call;
  PrepareAsyncCall(call, 0, event.get(), client, platform::Utf16ToW1252(url.GetLocation()));
  // Zero here means just that the command was taken on; whether the call got through is known from
  // the completion code after the event.
  ASSERT_EQ(NetbiosSubmit(call), 0);
  ASSERT_EQ(platform::WaitForOne(*event, kTimeoutMs), platform::kWaitObject0);
  ASSERT_EQ(platform::NcbCompletion(call), 0);
  // The two ends of the session finish independently, so the caller's success does not yet mean
  // that the accept has completed.
  WaitFinished(accept);
  ASSERT_EQ(accept->GetError(), nullptr);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->GetUrl().GetLocation(), u"");
  EXPECT_EQ(accepted->GetMaxBlock(), 65535u);
  // Wraps the session number of the finished call, as a connect does in its OnFinishing.
  auto caller = std::make_shared<CConnectionNetbios>(url, pool_, 0, call.lsn);
  uint8_t bytes[3] = {1, 2, 3}, received[3] = {};
  uint32_t count = 0;
  auto write = caller->Write(std::make_shared<IoBlock>(IoBlock{bytes, 3, nullptr}), nullptr);
  // The write runs to its end before the read is created, so the session has to hold the three
  // bytes in between.
  ASSERT_EQ(RunForError(write), nullptr);
  auto read = accepted->Read(std::make_shared<IoBlock>(IoBlock{received, 3, &count}), nullptr);
  ASSERT_EQ(RunForError(read), nullptr);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::memcmp(bytes, received, 3), 0);
}

// A name held outside this process's adapter (a bare socket at its
// address) that never answers: the call waits until the connect is
// cancelled, which waits for the cancelled call.
TEST_F(ProtocolNetbiosTest, ACancelledConnectEndsWithTheCancelledCallsCode) {
  const std::string name = FreshName();
  char field[16];
  MakeNetbiosName(field, name);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Starts at offset 1: the leading zero byte from the initializer puts the address in Linux's
  // abstract namespace, so no file is created.
  std::memcpy(address.sun_path + 1, "nbp.", 4);
  std::memcpy(address.sun_path + 5, field, sizeof field);
  // The length counts exactly 21 path bytes, the zero, "nbp." and the 16-byte field. In the
  // abstract namespace the length is part of the name, so one byte more or less would be a
  // different address.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 5 + sizeof field)),
            0);
  // Lets a caller connect, but nothing here accepts or answers, so the call stays pending.
  ASSERT_EQ(listen(fd, 4), 0);
  std::shared_ptr<CConnection> connection;
  auto connect = protocol_->CreateConnect(UrlOf(name), &connection, nullptr);
  connect->Run();
  // Gives the connect time to register its name and reach the call before the checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(connect->IsFinished());
  // Its own name is registered: "NBCLI", the process id, "I" and hexadecimal
  // digits, 15 bytes in all.
  std::ifstream sockets("/proc/net/unix");
  const std::string table((std::istreambuf_iterator<char>(sockets)), std::istreambuf_iterator<char>());
  // The table prints a zero byte as "@", both the leading one of the address and the one that ends
  // the name.
  const std::string own = StrPrintf("@nbp.NBCLI%dI", static_cast<int>(getpid()));
  const size_t at = table.find(own);
  ASSERT_NE(at, std::string::npos);
  // Skips the five characters "@nbp." and takes the 16 of the name field. For process id 1234 the
  // prefix "NBCLI1234I" has 10, so five digits and the final "@" must follow.
  EXPECT_TRUE(std::regex_match(table.substr(at + 5, 16), std::regex(StrPrintf("NBCLI%dI[0-9A-F]+@", static_cast<int>(getpid())))))
      << table.substr(at, 22);
  // Asks for kNetErrorCancelled, yet the connect must end with the code of its cancelled call,
  // which OnFinishing puts in place.
  connect->Cancel(NET_ERROR(kNetErrorCancelled), true);
  WaitFinished(connect);
  EXPECT_EQ(NetbiosCodeOf(connect->GetError()), platform::kNrcCommandCancelled);
  EXPECT_EQ(connection, nullptr);
  // Closed only now, since the name has to stay held for as long as the call is pending.
  close(fd);
}

}  // namespace
