/*
 * Exercises the login answers on a freshly seeded in-memory store, first through LoginAnswers
 * directly, then through the Answers dispatch. Commands are given as text and their effect is read
 * back from the bytes of the next login, so parsing and layout are checked together. Decoded reads
 * whole, accepted answers; refused and shortened ones are fetched with Login and inspected by
 * hand.
 */
#include "devserver/login_answers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/dtime.h"
#include "base/system_info.h"
#include "client/login_answer.h"
#include "datamodel/records.h"
#include "devserver/seed.h"

namespace devserver {
namespace {

class LoginAnswersTest : public ::testing::Test {
 protected:
  // The store has to be open and seeded before LoginAnswers is built, as that keeps a reference to
  // it. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", error);
    ASSERT_TRUE(store_) << error;
    ASSERT_TRUE(SeedIfFresh(*store_));
    login_ = std::make_unique<LoginAnswers>(*store_, GetComputerNameStr);
  }
  // The answer's head and texts, read as the layout says (the client's
  // decoder is not part of the server).
  LoginAnswer Decoded() {
    const std::optional<Reply> reply = login_->Login(34);
    LoginAnswer answer{};
    EXPECT_TRUE(reply && reply->result == 0);
    // The smallest whole answer is the head plus the NUL of an empty notice. Checking that the
    // last byte is 0 keeps the string read of the notice below inside the data.
    if (!reply || reply->data.size() < sizeof answer.head + 1 || reply->data.back() != 0) {
      ADD_FAILURE() << "not a whole answer";
      return answer;
    }
    std::memcpy(&answer.head, reply->data.data(), sizeof answer.head);
    // strnlen bounds the read should a field lack its NUL.
    answer.version = std::string(answer.head.version, strnlen(answer.head.version, 10));
    answer.continuity = std::string(answer.head.continuity, strnlen(answer.head.continuity, 16));
    answer.notice = reinterpret_cast<const char*>(reply->data.data()) + sizeof answer.head;
    return answer;
  }
  std::unique_ptr<Store> store_;
  // Declared after store_ and so destroyed before it.
  std::unique_ptr<LoginAnswers> login_;
};

TEST_F(LoginAnswersTest, AnswerHoldsTheStoresSystemStampsAndThisComputer) {
  ASSERT_TRUE(store_->RaiseStamp(4));
  const TDTime before = SystemTime();
  const LoginAnswer answer = Decoded();
  EXPECT_EQ(answer.version, "8.1.78");
  // Two seconds of tolerance, because the clock is read here and again inside Login.
  EXPECT_NEAR(static_cast<double>(answer.head.serverTime), static_cast<double>(before), 2);
  DrSystem system;
  std::memcpy(static_cast<void*>(&system), answer.head.system, sizeof system);
  EXPECT_STREQ(system.Pharmacie1, "Pharmacie des Tilleuls");
  const LoginStampPair pair = answer.head.stamps[4];
  EXPECT_EQ(pair.a, store_->Stamp(4));
  EXPECT_EQ(pair.b, store_->Stamp(4));
  EXPECT_EQ(answer.continuity, GetComputerNameStr().substr(0, 15));
  EXPECT_EQ(answer.notice, "");
  // One byte below and one above the accepted 34.
  EXPECT_FALSE(login_->Login(33));
  EXPECT_FALSE(login_->Login(35));
}

TEST_F(LoginAnswersTest, CommandsSetTheNextLogins) {
  // The four settings are independent, so a single login can show them all.
  for (const char* line : {"version 8.1.77", "time +41", "notice 4 Fermeture 19 h", "euro 2"})
    EXPECT_TRUE(login_->Command(line)) << line;
  const TDTime before = SystemTime();
  LoginAnswer answer = Decoded();
  EXPECT_EQ(answer.version, "8.1.77");
  EXPECT_NEAR(static_cast<double>(answer.head.serverTime), static_cast<double>(before + 41), 2);
  EXPECT_EQ(answer.head.noticeFlag, 4);
  EXPECT_EQ(answer.notice, "Fermeture 19 h");
  DrSystem system;
  std::memcpy(static_cast<void*>(&system), answer.head.system, sizeof system);
  EXPECT_EQ(system.PrincipalEURO, 2);

  EXPECT_TRUE(login_->Command("time 0"));
  const uint32_t none = Decoded().head.serverTime;
  EXPECT_EQ(none, 0u);

  EXPECT_TRUE(login_->Command("refuse 3 Poste refuse"));
  // Login is called directly because Decoded expects result 0.
  std::optional<Reply> refused = login_->Login(34);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(refused->data.data())), "Poste refuse");
  // The refusal must be lifted first: Login tests it before it looks at the short setting.
  EXPECT_TRUE(login_->Command("refuse 0"));

  EXPECT_TRUE(login_->Command("short on"));
  const std::optional<Reply> cut = login_->Login(34);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->result, 0);
  EXPECT_LT(cut->data.size(), sizeof(LoginAnswerHead));
}

TEST_F(LoginAnswersTest, MalformedCommandsChangeNothing) {
  // Covers missing arguments, wrong words and values just past a limit: ten characters for a
  // version, 256 for a flag byte, 40000 for a 16-bit number whose maximum is 32767.
  for (const char* line : {"", "version", "version 1234567890", "time", "time 41", "time +x", "refuse 4 x",
                           "refuse -1", "notice 256", "notice x", "euro", "euro 40000", "short maybe", "other 1"})
    EXPECT_FALSE(login_->Command(line)) << line;
  const LoginAnswer answer = Decoded();
  EXPECT_EQ(answer.version, "8.1.78");
  const uint32_t time = answer.head.serverTime;
  // A nonzero time shows that none of the bad "time" lines switched it off.
  EXPECT_NE(time, 0u);
}

TEST_F(LoginAnswersTest, SessionRequestsThroughTheDispatch) {
  std::vector<std::string> log;
  Answers answers(*store_, [&](const std::string& line) { log.push_back(line); });
  const auto caller = std::make_shared<int>(0);
  // 64 bytes cover the largest size asked below, 48.
  const std::vector<uint8_t> bytes(64, 0);
  struct Case {
    uint32_t code;
    size_t size;
    int32_t result;
  };
  for (const Case& c : {Case{0, 34, 0}, Case{0, 33, kMalformedRequest}, Case{0x80000000, 34, 0},
                        Case{kAsyncRegistration, 4, 0}, Case{kAsyncRegistration, 5, kMalformedRequest},
                        Case{0x1E0C00, 48, 0}, Case{0x1E0C00, 0, kMalformedRequest},
                        Case{0x1E0C00, 40, kMalformedRequest}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " " << c.size);
    EXPECT_EQ(answers.Answer(caller, c.code, bytes.data(), c.size).result, c.result);
  }
  // Searched for anywhere in the log, since other requests may add lines too.
  EXPECT_NE(std::find(log.begin(), log.end(), "notices 3, tags 0 0 0"), log.end());
}

}  // namespace
}  // namespace devserver
