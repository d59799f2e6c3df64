/*
 * Sends the login-check requests through Answers and changes the settings with text commands, as
 * the server's input would. A fake clock makes the time answers exact, and a seeded in-memory
 * store holds the SYSTEM row. Refusals are judged by their result code and by the log line they
 * leave, commands by the setting or row read back afterwards.
 */
#include "devserver/login_check_answers.h"

#include <cstring>
#include <gtest/gtest.h>

#include "datamodel/records.h"
#include "devserver/answers.h"
#include "devserver/login_check_commands.h"
#include "devserver/seed.h"
#include "testing/fake_clock.h"

namespace {

using devserver::Answers;
using devserver::Reply;

class LoginChecks : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT returns from its function, which a constructor does not allow.
  LoginChecks() {
    std::string error;
    store_ = devserver::Store::Open(":memory:", error);
    EXPECT_TRUE(store_ && devserver::SeedIfFresh(*store_)) << error;
    answers_ = std::make_unique<Answers>(*store_, [this](const std::string& line) { log_.push_back(line); });
  }
  // The size is passed along with the data, so a NUL inside `input` reaches the server as part of
  // the request.
  Reply Ask(uint32_t code, const std::string& input = {}) {
    return answers_->Answer(caller_, code, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  db::SYSTEM System() {
    devserver::Bytes row;
    EXPECT_TRUE(store_->FindByKey(9, devserver::Bytes(sizeof(db::SYSTEM), 0), &row));
    db::SYSTEM system{};
    std::memcpy(&system, row.data(), std::min(row.size(), sizeof system));
    return system;
  }
  // True when the argument was accepted. An unknown verb fails the test here, so that case calls
  // LoginCheckCommand itself.
  bool Command(const std::string& verb, const std::string& argument) {
    std::string error;
    EXPECT_TRUE(devserver::LoginCheckCommand(*answers_, verb, argument, error));
    return error.empty();
  }

  testing_support::FakeClock clock_;  // Tuesday 12 May 2026, 10:00 Paris summer time
  std::unique_ptr<devserver::Store> store_;
  // Built on *store_ and declared after it, so it is destroyed first.
  std::unique_ptr<Answers> answers_;
  std::vector<std::string> log_;
  std::shared_ptr<const void> caller_ = std::make_shared<int>(0);
};

TEST_F(LoginChecks, ServerLogTextsAndRefusedShapes) {
  const std::string text = "SNS Ack poste POSTE1: old SRV %s %d";  // data, never a format
  // The NUL is added by hand, as a string's own terminator is not counted in size().
  EXPECT_EQ(Ask(0x20033, text + '\0').result, 0);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "poste: " + text);
  struct Case {
    const char* what;
    std::string input;
  } refused[] = {
      {"empty", ""},
      {"no NUL", "sans fin"},
      {"beyond 4096 bytes", std::string(4096, 'x') + '\0'},
  };
  for (const Case& c : refused) {
    const Reply reply = Ask(0x20033, c.input);
    EXPECT_EQ(reply.result, devserver::kMalformedRequest) << c.what;
    // rfind at position 0 tests only whether the line starts with this text.
    EXPECT_EQ(log_.back().rfind("refused request 20033", 0), 0u) << c.what;
  }
  // 4095 characters and the NUL make exactly 4096 bytes, the longest accepted; the refused case
  // above has 4097.
  EXPECT_EQ(Ask(0x20033, std::string(4095, 'x') + '\0').result, 0);
}

TEST_F(LoginChecks, AcknowledgedLacksAreCounted) {
  EXPECT_EQ(Ask(0x20057).result, 0);
  EXPECT_EQ(Ask(0x20057).result, 0);
  EXPECT_EQ(Ask(0x20057, "x").result, devserver::kMalformedRequest);
  // The request with a body is refused before the counter moves, so two remain of three.
  EXPECT_EQ(answers_->LoginChecks().Acknowledgements(), 2u);
}

TEST_F(LoginChecks, ServerTimeWithItsOffsetAndZone) {
  const int64_t now = 1778572800;  // 2026-05-12 08:00:00 UTC
  Reply reply = Ask(0x20066);
  ASSERT_EQ(reply.result, 0);
  ASSERT_EQ(reply.data.size(), sizeof(ServerTimeReply));
  ServerTimeReply time;
  std::memcpy(&time, reply.data.data(), sizeof time);
  EXPECT_EQ(time.workstationTime, 0);  // the client's to fill
  EXPECT_EQ(time.serverTime, now);
  // The biases are minutes to add to local time to get UTC: 10:00 - 60 - 60 minutes is 08:00,
  // which matches `now`.
  EXPECT_EQ(time.zone.Bias, -60);  // this machine's zone
  EXPECT_EQ(time.zone.DaylightBias, -60);
  EXPECT_EQ(time.zone.zoneId, 2u);

  EXPECT_TRUE(Command("clock", "-1801"));
  EXPECT_TRUE(Command("zone", "300 -60 1"));
  // The new settings show in the next request, with the same Answers object.
  reply = Ask(0x20066);
  std::memcpy(&time, reply.data.data(), sizeof time);
  EXPECT_EQ(time.serverTime, now - 1801);
  EXPECT_EQ(time.zone.Bias, 300);
  EXPECT_EQ(time.zone.zoneId, 1u);
  EXPECT_EQ(Ask(0x20066, "x").result, devserver::kMalformedRequest);
}

TEST_F(LoginChecks, CommandsChangeTheSettingsOrChangeNothing) {
  EXPECT_TRUE(Command("computer", "SERVEUR-2"));
  EXPECT_EQ(answers_->LoginChecks().ComputerName(), "SERVEUR-2");
  EXPECT_TRUE(Command("counters", "1005 1400000000"));
  // Read back from the store, so this checks the written row and not a cached setting.
  const db::SYSTEM system = System();
  const int32_t invoice = system.Num_Facture;  // packed fields: copied before comparing
  const double lastAssign = system.LastAssignNumber;
  EXPECT_EQ(invoice, 1005);
  EXPECT_EQ(lastAssign, 1400000000.0);
  struct Case {
    const char* verb;
    const char* argument;
  } refused[] = {
      {"computer", "NOM-DE-SEIZE-CAR"}, {"computer", ""},      {"computer", "a b"},
      {"clock", "1e3"},                 {"clock", "400000000"}, {"zone", "60 0"},
      {"zone", "60 0 3"},               {"zone", "2000 0 1"},   {"counters", "10"},
      {"counters", "x 1"},              {"counters", "4294967296 1"}, {"counters", "1 nan"},
  };
  // Each argument breaks one rule: the name has 16 characters, 400000000 seconds exceeds ten
  // years, zone id 3 is not in the list, 4294967296 exceeds 32 bits, and "nan" parses as a number
  // but is not finite.
  for (const Case& c : refused) EXPECT_FALSE(Command(c.verb, c.argument)) << c.verb << " " << c.argument;
  EXPECT_EQ(answers_->LoginChecks().ComputerName(), "SERVEUR-2");
  // The refused "counters" lines left the earlier invoice number in place.
  const int32_t after = System().Num_Facture;
  EXPECT_EQ(after, 1005);
  std::string error;
  EXPECT_FALSE(devserver::LoginCheckCommand(*answers_, "cut", "0", error));
}

}  // namespace
