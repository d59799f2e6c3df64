/*
 * Checks the login's wire formats byte by byte: the request as built for this workstation, and the
 * decoder on replies that are unterminated, terminated, without notice or too short.
 */
#include "client/login_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/system_info.h"
#include "client/app_kind.h"
#include "client/login.h"
#include "testing/scoped_env.h"

namespace {

TEST(LoginRequest, GoldenVector) {
  const testing_support::ScopedEnv local("TRM_REMOTE_SESSION", "0");
  // The first letter gives the kind and the rest the application name, hence 'W' at 0 and "DEMO"
  // at 16.
  NetCallInit("WDEMO");
  const NetCallLoginRequest request = BuildLoginRequest();
  std::vector<uint8_t> expected(34, 0);
  expected[0] = 'W';
  const std::string name = GetComputerNameStr();
  // A longer name would run into the application name at offset 16 of the expected bytes.
  ASSERT_LE(name.size(), 15u);
  std::memcpy(&expected[1], name.data(), name.size());
  std::memcpy(&expected[16], "DEMO", 4);
  expected[26] = 34;  // then the session id 0 outside a remote session
  std::vector<uint8_t> actual(34);
  std::memcpy(actual.data(), &request, sizeof request);
  EXPECT_EQ(actual, expected);

  // A name of 9 characters keeps its NUL; the kind of another letter is 0.
  NetCallInit("Xabcdefghijkl");
  const NetCallLoginRequest other = BuildLoginRequest();
  EXPECT_EQ(other.kindLetter, 0);
  EXPECT_EQ(std::string(other.applicationName, 10), std::string("abcdefghi\0", 10));
  // The kind is process-wide, so it must not carry over into other tests.
  ResetAppKind();
}

std::vector<uint8_t> Answer(size_t noticeBytes) {
  // Filled with 'x' so that no text ends by itself; only the decoder's bounds can stop it.
  std::vector<uint8_t> reply(sizeof(LoginAnswerHead) + noticeBytes, 'x');
  return reply;
}

TEST(LoginAnswerDecoder, TextsStayWithinTheirFieldsAndTheReply) {
  std::vector<uint8_t> reply = Answer(3);  // no NUL anywhere
  LoginAnswer answer;
  ASSERT_TRUE(DecodeLoginAnswer(reply.data(), reply.size(), answer));
  EXPECT_EQ(answer.version, std::string(9, 'x'));
  EXPECT_EQ(answer.continuity, std::string(15, 'x'));
  EXPECT_EQ(answer.notice, "xxx");

  // The 7 and the 4 below include the NUL that ends each text.
  std::memcpy(reply.data(), "8.1.78", 7);
  std::memcpy(reply.data() + 1484, "SRV", 4);
  // A NUL as the notice's second byte cuts "xxx" to "x". The same answer object is decoded into
  // again, so the old texts must be replaced.
  reply[sizeof(LoginAnswerHead) + 1] = 0;
  ASSERT_TRUE(DecodeLoginAnswer(reply.data(), reply.size(), answer));
  EXPECT_EQ(answer.version, "8.1.78");
  EXPECT_EQ(answer.continuity, "SRV");
  EXPECT_EQ(answer.notice, "x");
  EXPECT_EQ(answer.head.noticeFlag, 'x');

  const std::vector<uint8_t> head = Answer(0);
  ASSERT_TRUE(DecodeLoginAnswer(head.data(), head.size(), answer));
  EXPECT_EQ(answer.notice, "") << "a head without notice";
}

TEST(LoginAnswerDecoder, ShortRepliesAreRefused) {
  const std::vector<uint8_t> reply = Answer(0);
  LoginAnswer answer;
  // One byte short of the 1502-byte head is already refused.
  EXPECT_FALSE(DecodeLoginAnswer(reply.data(), reply.size() - 1, answer));
  EXPECT_FALSE(DecodeLoginAnswer(reply.data(), 0, answer));
  // The length would be enough, so this shows that null is tested by itself.
  EXPECT_FALSE(DecodeLoginAnswer(nullptr, 2000, answer));
}

}  // namespace
