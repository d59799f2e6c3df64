// The client end and the server end between processes over "nbp": the echo
// programs against each other, and a session that resumes after its NetBIOS
// session was hung up under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Network/connection_netbios.h"
#include "Network/unique_names.h"
#include "platform/text.h"
#include "testing/net_end_to_end_support.h"

namespace {

// A name of at most 15 bytes that no other process uses.
std::string FreshAddress() { return "nbp://E" + platform::Utf16ToUtf8(MakeShortUniqueName()); }

TEST(NetNbpEndToEnd, TheEchoProgramsTalkOverNbp) {
  testing_support::ExpectEchoProgramsTalk(FreshAddress(), {{"200", "100"}, {"10", "200000"}});
}

class NetNbpEndToEndRace : public testing_support::EchoClientTest {
 protected:
  NetNbpEndToEndRace() { random_.seed(7); }
};

TEST_F(NetNbpEndToEndRace, TheSessionResumesAfterItsNetbiosSessionIsHungUp) {
  ExpectResumesAfter(FreshAddress(), [](testing_support::ChildProgram&) {
    // Every session number this process may hold.
    for (uint32_t session = 1; session <= 254; ++session) NetbiosHangUp(0, session);
  });
}

}  // namespace
