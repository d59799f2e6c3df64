/*
 * Runs the answer call against a scripted fake server and checks both ends: the code and bytes
 * that arrive, and whether the client log gained an entry. Refused arguments must leave the fake
 * without a call.
 */
#include "client/server_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/testing/ini_folder.h"
#include "datamodel/testing/fake_net_call.h"

namespace {

using testing_support::FakeNetCall;
using testing_support::IniFolder;

TEST(SendReponseToSender, ForwardsTheAnswerAndLogsOnBit28) {
  struct Case {
    size_t length;
    uint32_t flags;  // the u32 at byte 25, when it fits
    bool logged;
  } cases[] = {
      {29, 1u << 28, true},   {40, 0xFFFFFFFF, true}, {29, 0, false},
      {29, 1u << 27, false},  {28, 1u << 28, false},  {0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    IniFolder ini;
    FakeNetCall server;
    // 3 has no meaning of its own; getting it back shows that the request's result is returned as
    // it came.
    server.Script(3);
    // Exactly `length` bytes on the heap: a read past them is caught.
    auto answer = std::make_unique<uint8_t[]>(c.length ? c.length : 1);
    for (size_t i = 0; i < c.length; ++i) answer[i] = static_cast<uint8_t>(i);
    // Little-endian, so bit 28 lies in the fourth byte, at index 28. A 28-byte answer ends just
    // before it and must not be logged.
    for (size_t i = 0; i < 4 && 25 + i < c.length; ++i) answer[25 + i] = static_cast<uint8_t>(c.flags >> (8 * i));
    EXPECT_EQ(NetCall_SendReponseToSender(answer.get(), static_cast<int32_t>(c.length)), 3);
    const auto calls = server.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0x1C0002u);
    EXPECT_EQ(calls[0].input, std::vector<unsigned char>(answer.get(), answer.get() + c.length));
    EXPECT_EQ(calls[0].outputSize, 0u);
    const std::string log = ini.Log();
    EXPECT_EQ(log.find("SendRep " + std::to_string(c.length) + ":000102") != std::string::npos, c.logged) << log;
  }
}

TEST(SendReponseToSender, RefusesWhatItCannotRead) {
  FakeNetCall server;
  EXPECT_EQ(NetCall_SendReponseToSender(nullptr, 10), -1);
  // A valid pointer, so only the negative length can cause the refusal.
  uint8_t byte = 0;
  EXPECT_EQ(NetCall_SendReponseToSender(&byte, -1), -1);
  EXPECT_TRUE(server.Calls().empty());
}

}  // namespace
