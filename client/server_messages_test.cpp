// Server messages and intermediate answers on a client without connection.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Network/testing/udp.h"
#include "client/library_state.h"
#include "client/long_operation.h"
#include "client/net_work_client.h"
#include "client/testing/shifted_tick.h"
#include "devserver/netcall_message.h"
#include "platform/dialog_box.h"
#include "platform/message_queue.h"
#include "platform/text_literal.h"
#include "testing/temp_folder.h"

using namespace platform::literals;

namespace {

constexpr int32_t Result(uint32_t bits) { return static_cast<int32_t>(bits); }

// Gives each test a client of its own, with its settings and log in a temporary folder. Members
// are built before the constructor body runs, so clock and folder exist when the client is made,
// and the folder outlives it.
class ServerMessages : public ::testing::Test {
 protected:
  ServerMessages() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\r\nLogLevel=3\r\n";
    NetWorkClient::Options options;
    options.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    client_ = NetWorkClient::Create(options);
    client_->Init();
    clock_.Advance(NetWorkClient::kGracePeriodMs);  // texts reach the window
  }
  // Long operations a test left open are released first, then the client goes, and last the queue
  // is emptied so that no posted message reaches the next test.
  ~ServerMessages() override {
    while (IsLongOperation()) ReleaseLongOperation(0);
    client_.reset();
    szINIFILE[0] = '\0';
    platform::Message m;
    while (platform::PeekMessage(m)) {
    }
  }
  std::string Log() {
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Makes a message as the server would send it: the text as payload, the result where
  // TakeIntermediateAnswer reads it in the trailer. No NUL is added, so a test that wants one puts
  // it in the text.
  static CMessageBuffer Answer(uint32_t result, const std::string& text) {
    const devserver::Bytes bytes = devserver::BuildReply(Result(result), devserver::Bytes(text.begin(), text.end()));
    CMessageBuffer message;
    message.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return message;
  }

  testing_support::ShiftedTick clock_;
  testing_support::TempFolder folder_{"trmsmsg"};
  std::shared_ptr<NetWorkClient> client_;
};

// Covers the suffix rules at their edges: 150 characters still take the newline, 151 take a space,
// and the number shown loses the top byte and its leading zeros, 0x80000012 giving 12.
TEST_F(ServerMessages, TheLastMessageGetsItsSuffixAsTheBitsAndFirstBytesSay) {
  const std::string t150(150, 'x');
  const std::string t151(151, 'x');
  const struct {
    uint32_t result;
    std::string text;
    std::string last;
  } cases[] = {
      {0x8003F001, "Stock", "Stock\n(message 3F001, serveur GV17)"},
      {0x8103F006, "Stock", "Stock\n(message 3F006, serveur GV17)"},
      {0x90000012, "Info", "Info"},  // bit 28: no suffix
      {0x80000012, "\x01" "Nu", "\x01" "Nu"},
      {0x80000012, "\x02" "Nu", "\x02" "Nu"},
      {0x80000012, t150, t150 + "\n(message 12, serveur GV17)"},
      {0x80000012, t151, t151 + " (message 12, serveur GV17)"},
  };
  for (const auto& c : cases) {
    client_->HandleServerMessage(Result(c.result), c.text);
    EXPECT_EQ(client_->GetLastMessage(), c.last) << std::hex << c.result;
  }
  // cases[6] is the 151-character text, the last one handled in the loop.
  client_->HandleServerMessage(Result(0x80000013), "");
  EXPECT_EQ(client_->GetLastMessage(), cases[6].last) << "an empty text changes nothing";
}

TEST_F(ServerMessages, Bit26LogsFromTheCharacterTheFirstByteSays) {
  client_->HandleServerMessage(Result(0x84000001), "Entier");
  // Byte 1 skips two characters, itself and the x, so the logged line begins at the T.
  client_->HandleServerMessage(Result(0x84000002), "\x01" "xTroisieme");
  // The literal is split because a hex escape takes in all hex digits that follow: joined, it
  // would swallow the D and the e of Deuxieme.
  client_->HandleServerMessage(Result(0x84000003), "\x02" "Deuxieme");
  client_->HandleServerMessage(Result(0x80000004), "Absent");
  const std::string log = Log();
  EXPECT_NE(log.find("Entier\n(message 1, serveur GV17)"), std::string::npos) << log;
  EXPECT_NE(log.find("Troisieme"), std::string::npos) << log;
  EXPECT_EQ(log.find("xTroisieme"), std::string::npos) << "from the third character";
  EXPECT_NE(log.find("Deuxieme"), std::string::npos) << log;
  EXPECT_EQ(log.find("\x02"), std::string::npos) << "from the second character";
  EXPECT_EQ(log.find("Absent"), std::string::npos) << "no bit 26";
}

// HandleServerMessage does not test bit 29 itself; it passes the whole result on to
// ShowUserMessage. The top byte of 0x93000001 sets bits 31, 28, 25 and 24, so the hint is added
// but no suffix.
TEST_F(ServerMessages, Bit24ShowsInTheWindowWithTheQuitHintAndBit29HidesCancel) {
  const std::string hint = "\nVeuillez patienter ou cliquez sur Alt+F4 pour quitter l'application.";
  client_->HandleServerMessage(Result(0x93000001), "Calcul");  // 24, 25, 28
  ASSERT_NE(LongOperationWindow(), nullptr);
  EXPECT_EQ(client_->GetLastMessage(), "Calcul" + hint);
  EXPECT_EQ(LongOperationWindow()->Text(), "Calcul" + hint);
  const auto cancel = [] {
    return platform::GetDlgItem(LongOperationWindow()->Dialog(), platform::kIdCancelCommand);
  };
  EXPECT_TRUE(platform::IsWindowVisible(cancel()));
  client_->HandleServerMessage(Result(0xB1000001), "Verrou");  // 24, 28, 29
  EXPECT_EQ(client_->GetLastMessage(), "Verrou") << "no hint without bit 25";
  EXPECT_FALSE(platform::IsWindowVisible(cancel()));
  client_->HandleServerMessage(Result(0x93000001), "\x01" "Nu");
  EXPECT_EQ(client_->GetLastMessage(), "\x01" "Nu") << "byte 1: no hint";
}

TEST_F(ServerMessages, IntermediateAnswersQueueOldestFirstAndSignalEachTime) {
  // The length 8 keeps the NUL inside the payload; the text must end before it.
  client_->OnIntermediateAnswer(Answer(0x80000001, std::string("premier\0", 8)));
  client_->OnIntermediateAnswer(Answer(0x80000002, "second"));  // no NUL: the payload's end
  ASSERT_EQ(client_->PendingIntermediateAnswers(), 2u);
  platform::Handle* events[] = {&client_->AnswerEvent()};
  // A successful wait uses up the signal. Both answers were queued before it, so the signal seen
  // after the first take can only come from TakeIntermediateAnswer itself.
  ASSERT_EQ(platform::WaitForAny(events, 0), platform::kWaitObject0);
  int32_t result = 0;
  client_->TakeIntermediateAnswer(result);
  EXPECT_EQ(result, Result(0x80000001));
  EXPECT_EQ(client_->GetLastMessage(), "premier\n(message 1, serveur GV17)");
  EXPECT_EQ(platform::WaitForAny(events, 0), platform::kWaitObject0) << "signalled again: one more waits";
  client_->TakeIntermediateAnswer(result);
  EXPECT_EQ(result, Result(0x80000002));
  EXPECT_EQ(client_->GetLastMessage(), "second\n(message 2, serveur GV17)");
  // The second take left the queue empty and so set no new signal.
  EXPECT_EQ(platform::WaitForAny(events, 0), platform::kWaitTimeout);
  client_->TakeIntermediateAnswer(result);
  EXPECT_EQ(result, Result(0x80000002)) << "an empty queue changes nothing";
}

// Queues the results 0 to the bound plus 4. Each one past the bound pushes out the oldest, so 0 to
// 4 are lost and 5 comes first.
TEST_F(ServerMessages, AFloodOfIntermediateAnswersKeepsTheNewest) {
  for (uint32_t i = 0; i < NetWorkClient::kMaxIntermediateAnswers + 5; ++i)
    client_->OnIntermediateAnswer(Answer(i, ""));
  EXPECT_EQ(client_->PendingIntermediateAnswers(), NetWorkClient::kMaxIntermediateAnswers);
  int32_t result = -1;
  client_->TakeIntermediateAnswer(result);
  EXPECT_EQ(result, 5) << "the five oldest went";
}

// Pool threads queue while the loading thread takes, one per signal.
class ServerMessagesRace : public ServerMessages {};

// Each result carries its producer and its place: 1007 is the eighth answer of producer 1. Order
// is checked per producer, since the two may interleave freely.
TEST_F(ServerMessagesRace, AnswersFromTwoThreadsArriveOnceEachInTheirOrder) {
  constexpr int kEach = 30;  // both together stay below the queue's bound
  std::vector<std::thread> producers;
  for (int producer = 0; producer < 2; ++producer)
    producers.emplace_back([this, producer] {
      for (int i = 0; i < kEach; ++i) client_->OnIntermediateAnswer(Answer(producer * 1000 + i, ""));
    });
  int next[2] = {0, 0};
  platform::Handle* events[] = {&client_->AnswerEvent()};
  // If a signal is lost, the timeout ends the loop and the counts at the end fail, instead of the
  // test hanging.
  for (int taken = 0; taken < 2 * kEach && platform::WaitForAny(events, 5000) == platform::kWaitObject0;) {
    // One signal may stand for several answers, so the queue is drained each time; a signal left
    // over from answers already taken only finds it empty.
    while (client_->PendingIntermediateAnswers() > 0) {
      // Stays -1 if the take delivers nothing, which the next check catches.
      int32_t result = -1;
      client_->TakeIntermediateAnswer(result);
      ASSERT_GE(result, 0);
      const int producer = result / 1000;
      ASSERT_LT(producer, 2);
      EXPECT_EQ(result % 1000, next[producer]++) << "oldest first";
      ++taken;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

}  // namespace
