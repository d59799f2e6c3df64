// The host programs' requests against trm_devserver as a child process over
// loopback TCP, with its commands on standard input: idle orders for this
// workstation (the computer name of the client's peer record), the
// workstation list, the notices and answers received.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "base/little_endian.h"
#include "base/system_info.h"
#include "devserver/host_answers.h"
#include "devserver/testing/raw_call.h"
#include "testing/child_program.h"
#include "testing/net_test_programs.h"
#include "testing/temp_folder.h"

namespace devserver {
namespace {

// Gives each test its own server process, started in a temporary folder, and one connected client.
class HostAnswersProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so runs don't collide; the real address comes from
    // the server's first line.
    std::ofstream(folder_.Native("trm_devserver.ini")) << "[Server]\nListenUrls=tcp://127.0.0.1:0\nDiscoveryPort=0\n";
    server_ = std::make_unique<testing_support::ChildProgram>(TRM_DEVSERVER_PATH,
                                                               std::vector<std::string>{folder_.Path()});
    // Reading this line also waits until the server listens. The address starts at 10, the length
    // of "listening ".
    const std::string line = server_->ReadLine();
    ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
    client_ = std::make_unique<testing_support::EchoClient>(pool_);
    ASSERT_EQ(client_->Connect(CUrl(platform::Utf8ToUtf16(line.substr(10))), 5000), "");
  }
  void TearDown() override {
    // The client goes first, then the end of its input tells the server to stop, and it must exit
    // with 0.
    client_.reset();
    server_->CloseInput();
    EXPECT_EQ(server_->Wait(), 0);
  }
  // Waiting for the reply, such as "ok idle", ensures the command has taken effect before the next
  // request is sent.
  void Command(const std::string& line) {
    ASSERT_TRUE(server_->Write(line));
    ASSERT_EQ(server_->ReadLine(), "ok " + line.substr(0, line.find(' ')));
  }

  testing_support::TempFolder folder_{"trmhost"};
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<testing_support::ChildProgram> server_;
  std::unique_ptr<testing_support::EchoClient> client_;
};

TEST_F(HostAnswersProcess, IdleOrdersSetByCommand) {
  const Bytes idle = {0, 0, 0, 0, 'W'};
  EXPECT_EQ(Send(*client_, kIdleRequest, idle).result, 0);
  Command("idle " + GetComputerNameStr() + " 0x20080");
  EXPECT_EQ(Send(*client_, kIdleRequest, idle).result, 0x20080);
  EXPECT_EQ(Send(*client_, kIdleRequest, idle).result, 0);
  // These orders stay pending for the other name, so this client's poll still gets 0.
  Command("idle OTHER-PC 0x100");
  EXPECT_EQ(Send(*client_, kIdleRequest, idle).result, 0);
  // Decimal is accepted as well: 256 comes back as 0x100.
  Command("idle * 256");
  EXPECT_EQ(Send(*client_, kIdleRequest, idle).result, 0x100);
  ASSERT_TRUE(server_->Write("idle 0x100"));  // no name: refused, no "ok"
  ASSERT_TRUE(server_->Write("idle PC 1x"));   // not a number
  // Its "ok trace" must be the next line read, which proves the two refused commands printed
  // nothing there.
  Command("trace off");
}

TEST_F(HostAnswersProcess, WorkstationsNoticesAndAnswers) {
  Command("poste CAISSE1");
  const Call list = Send(*client_, kWorkstations, {});
  // Two records of 16 bytes: the name set by command, then this client, listed by its own request.
  ASSERT_EQ(list.result, 32);
  EXPECT_STREQ(reinterpret_cast<const char*>(list.data.data()), "CAISSE1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data.data() + 16)), GetComputerNameStr().substr(0, 15));

  const NoticeRecord notices[] = {{0x20000000, 5, 42, 0x20001}, {0xA1000000, 0, 0xFFFFFFFF, 0x1E0C00}};
  Bytes bytes(sizeof notices);
  std::memcpy(bytes.data(), notices, sizeof notices);
  EXPECT_EQ(Send(*client_, kNotices, bytes).result, 0);
  EXPECT_EQ(Send(*client_, kHostAnswer, {0xAB, 0x01}).result, 0);
  ASSERT_TRUE(server_->Write("notices"));
  // The fields come back in hexadecimal, so 42 reads 2A.
  EXPECT_EQ(server_->ReadLine(), "notice 20000000 5 2A 20001");
  EXPECT_EQ(server_->ReadLine(), "notice A1000000 0 FFFFFFFF 1E0C00");
  EXPECT_EQ(server_->ReadLine(), "ok notices");
  ASSERT_TRUE(server_->Write("answers"));
  EXPECT_EQ(server_->ReadLine(), "answer AB01");
  EXPECT_EQ(server_->ReadLine(), "ok answers");
}

}  // namespace
}  // namespace devserver
