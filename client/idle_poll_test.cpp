/*
 * Checks the idle poll without a server: a scripted or replaced request call supplies the result,
 * and the tests look at what NetCall_Idle posts, logs, shuts down and sends. The window, ini
 * folder and session ender of the fixture catch these effects. The application kind and async id
 * are process-wide, so they are reset after use.
 */
#include "client/server_requests.h"
#include "client/idle_poll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/app_kind.h"
#include "client/testing/ini_folder.h"
#include "client/testing/recording_session_ender.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/message_queue.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;
using testing_support::FakeNetCall;
using testing_support::IniFolder;
using testing_support::RecordingSessionEnder;

class IdlePoll : public ::testing::Test {
 protected:
  IdlePoll() : window_(platform::CreateWindowObject({})) {}
  // The application kind belongs to the process, so a kind declared by one test would otherwise
  // show in the next one's payload.
  ~IdlePoll() override {
    platform::DestroyWindow(window_);
    ResetAppKind();
  }
  // The messages posted to the window since the last call.
  std::vector<platform::Message> Posted() {
    std::vector<platform::Message> posted;
    platform::Message message;
    // Messages of other windows are removed and dropped, so the count covers this window only.
    while (platform::PeekMessage(message))
      if (message.window == window_) posted.push_back(message);
    return posted;
  }

  IniFolder ini_;
  RecordingSessionEnder ender_;
  const platform::WindowHandle window_;
};

TEST_F(IdlePoll, OrdersOfTheResult) {
  const std::string shutdownLine = "Shutdown de Windows par demande de Serveur";
  const std::string requestLine = "Requête de fermeture ou d'arrêt du serveur"_w1252;
  // The rows cover each order bit alone, then mixtures. In 0x20000 | 0x100 the close bit picks
  // message 1522 while the shutdown bit picks the log line and the WShutdown call.
  struct Case {
    int32_t result;
    bool posted;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    const std::string* line;
    bool shutdown;
  } cases[] = {
      {0x20000 | 0x80, true, 1522, 0x20000, 0x80, &requestLine, false},
      {0x4000, true, 1522, 0x4000, 0, &requestLine, false},
      {0x4000 | 0x80, true, 1522, 0x4000, 0, &requestLine, false},  // 0x80 passed on with 0x20000 only
      {0x100, true, 1523, 0, 0, &shutdownLine, true},
      {0x80, true, 1523, 0, 0, &requestLine, false},
      {0x20000 | 0x100, true, 1522, 0x20000, 0, &shutdownLine, true},
      {0x1, false, 0, 0, 0, nullptr, false},  // no order bit
      {0, false, 0, 0, 0, nullptr, false},
      {-5, false, 0, 0, 0, nullptr, false},
      {static_cast<int32_t>(0x80024180u), false, 0, 0, 0, nullptr, false},  // negative: an error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The log grows from row to row, so its length before the call marks where this row's lines
    // begin.
    const std::string logBefore = ini_.Log();
    ender_.modes.clear();
    FakeNetCall server;
    server.Script(c.result);
    EXPECT_EQ(NetCall_Idle(nullptr, 0), c.result);
    const auto posted = Posted();
    // Fatal on a mismatch, because posted[0] is read next.
    ASSERT_EQ(posted.size(), c.posted ? 1u : 0u);
    if (c.posted) {
      EXPECT_EQ(posted[0].message, c.message);
      EXPECT_EQ(posted[0].wParam, c.wParam);
      EXPECT_EQ(posted[0].lParam, c.lParam);
    }
    const std::string added = ini_.Log().substr(logBefore.size());
    if (c.line)
      EXPECT_NE(added.find(*c.line), std::string::npos) << added;
    else
      EXPECT_EQ(added, "");
    // This line comes from the shutdown itself, so it must appear exactly in the rows that order
    // one.
    EXPECT_EQ(added.find("Début de fermeture Windows"_w1252) != std::string::npos, c.shutdown);
    if (c.shutdown)
      EXPECT_EQ(ender_.modes, std::vector<uint32_t>{8});  // WShutdown(false): the default mode
    else
      EXPECT_TRUE(ender_.modes.empty());
  }
}

TEST_F(IdlePoll, PayloadIsTheAsyncIdAndTheKindLetter) {
  NetCallInit("SServeur");
  // Four different bytes make the byte order of the id visible in the payload.
  SetAsyncWindow(0x01020304u, 0);
  FakeNetCall server;
  server.Script(0);
  char answer[8];
  NetCall_Idle(answer, sizeof answer);
  // Puts the id back to 0, which the second call below relies on.
  SetAsyncWindow(0, 0);
  const auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0xD0000u);
  // The id goes out lowest byte first, 04 03 02 01, and the packed struct puts the letter right
  // behind it without padding.
  EXPECT_EQ(calls[0].input, (std::vector<unsigned char>{0x04, 0x03, 0x02, 0x01, 'S'}));
  EXPECT_EQ(calls[0].outputSize, sizeof answer);

  ResetAppKind();
  server.Script(0);
  NetCall_Idle(nullptr, 0);
  // The fake keeps its calls in order, so index 1 is the second poll.
  EXPECT_EQ(server.Calls()[1].input, (std::vector<unsigned char>{0, 0, 0, 0, 0}));  // before any id and kind
}

TEST_F(IdlePoll, CounterRaisedDuringTheCallOnly) {
  // One success and two failures, since the count must fall again however the request ends.
  for (const int32_t result : {0, -4, -1}) {
    bool during = false;
    // The replacement reads the flag from inside the request, the only moment at which it should
    // be true.
    const NetCallFunction previous = SetDbNetCall([&](uint32_t, const void*, uint32_t, void*, uint32_t) {
      during = IdlePollInProgress();
      return result;
    });
    EXPECT_FALSE(IdlePollInProgress());
    NetCall_Idle(nullptr, 0);
    // Restored before the checks, because the lambda refers to a local of this loop pass.
    SetDbNetCall(previous);
    EXPECT_TRUE(during) << result;
    EXPECT_FALSE(IdlePollInProgress()) << result;
  }
}

}  // namespace
