// "mem" connections against a hostile peer program
// (Network/testing/mem_peer.cpp) that writes random values into the shared
// header: every read ends with bytes or a protocol error, never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Network/testing/operations.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_mem.h"
#include "Network/testing/tcp_testing.h"
#include "Network/unique_names.h"
#include "platform/text.h"
#include "testing/child_program.h"

namespace {

using optest::CodeOf;

TEST(ConnectionMemoryProcessTest, ARandomHeaderFromAnotherProcessIsAProtocolError) {
  constexpr int kRounds = 20;
  auto pool = std::make_shared<COperationPool>();
  auto protocol = CreateProtocolMemory(pool);
  const CUrl url(u"mem", u"Tamper_" + MakeUniqueName());
  ASSERT_EQ(tcptest::Run(protocol->CreateStartListening(url, nullptr)), "");
  testing_support::ChildProgram peer(TRM_MEM_PEER_PATH,
                                     {platform::Utf16ToUtf8(url.ToString()), std::to_string(kRounds), "7"});
  ASSERT_TRUE(peer.Started());
  int protocolErrors = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::shared_ptr<CConnection> connection;
    ASSERT_EQ(tcptest::Run(protocol->CreateAccept(&connection, nullptr)), "") << "round " << round;
    std::vector<uint8_t> buffer(connection->GetMaxBlock());
    // Reads until the connection ends; the peer writes at most 1000 headers.
    for (int read = 0; read <= 1000; ++read) {
      auto operation = connection->Read(
          std::make_shared<IoBlock>(IoBlock{buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr}),
          nullptr);
      ASSERT_TRUE(RunOperationAndWait(tcptest::kTransferTimeoutMs, operation));
      if (!operation->HasError()) continue;
      const int32_t code = CodeOf(operation->GetError());
      EXPECT_TRUE(code == kNetErrorProtocol || code == kNetErrorConnectionClosed) << code;
      protocolErrors += code == kNetErrorProtocol;
      break;
    }
    connection->Close();
  }
  EXPECT_GT(protocolErrors, kRounds / 2);
  EXPECT_EQ(peer.Wait(), 0);
  protocol.reset();
  pool->Stop();
}

}  // namespace
