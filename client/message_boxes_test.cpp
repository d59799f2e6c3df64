/*
 * Covers the routing of error texts and boxes. A message box sink stands in for the screen and
 * records what would be shown, and a temporary folder receives the client log, so each test can
 * tell a box, a log line and a batch callback apart. The fixture puts the process-wide settings
 * back after each test.
 */
#include "client/message_boxes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error_sink.h"
#include "base/error_texts.h"
#include "client/app_kind.h"
#include "client/library_state.h"
#include "client/long_operation.h"
#include "platform/input_desktop.h"
#include "platform/msgbox.h"
#include "testing/temp_folder.h"

namespace {

struct Call {
  short step;
  std::string text;  // "(null)" for a null text
  bool operator==(const Call&) const = default;
};
// Global because the batch callback is a plain function pointer and cannot capture the fixture.
std::vector<Call> calls;

int Record(short step, const char* text) {
  calls.push_back({step, text != nullptr ? text : "(null)"});
  return 0;
}

class MessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    const std::string ini = folder_.Windows("HOST.INI");
    // The size plus one copies the terminator too. The path decides where the log is written,
    // which Log() reads back as HOST.log in the same folder.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    previous_ = platform::SetMessageBoxSink(
        [this](std::string_view caption, std::string_view text, uint32_t flags) {
          // A recorded box reads "caption|text|flags", with the flags in decimal.
          boxes_.push_back(std::string(caption) + "|" + std::string(text) + "|" +
                           std::to_string(flags));
          return platform::kIdOk;
        });
  }
  void TearDown() override {
    platform::SetMessageBoxSink(previous_);
    platform::ClearInputDesktop();
    ResetAppKind();
    szINIFILE[0] = '\0';
  }
  std::string Log() {
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  testing_support::TempFolder folder_{"trmbox"};
  platform::MessageBoxSink previous_;
  std::vector<std::string> boxes_;
};

TEST_F(MessageBoxes, BatchTakesErrorsWithItsStepUntilDestroyed) {
  {
    TBatchProc batch(Record);
    EXPECT_EQ(TBatchProc::IsBatch(), 1);
    batch.SetEtape(0x10003);  // the low 16 bits
    EXPECT_EQ(ShowErrorMessage("Fichier absent"), 0);
  }
  // Three calls in order: SetEtape with 0x10003 cut to 3, the error carrying that step, and the
  // destructor's closing -1.
  EXPECT_EQ(calls, (std::vector<Call>{{3, "(null)"}, {3, "Fichier absent"}, {-1, "(null)"}}));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(TBatchProc::IsBatch(), 0);

  EXPECT_EQ(ShowErrorMessage("Fichier absent"), -1);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"Galvorn|Fichier absent|65584"}));  // 0x10030
}

// The first batch is still alive when the second one ends, yet the shared pointer is cleared and
// not handed back to it. Its own closing callback comes only after the last check, so the call
// list is still empty there.
TEST_F(MessageBoxes, SecondBatchReplacesTheFirst) {
  TBatchProc first(Record);
  {
    TBatchProc second([](short, const char*) { return 0; });
    EXPECT_EQ(TBatchProc::pBatch.load(), &second);
    EXPECT_EQ(ShowErrorMessage("x"), 0);
  }
  EXPECT_EQ(TBatchProc::IsBatch(), 0) << "destroying any of them ends batch mode";
  EXPECT_TRUE(calls.empty());
}

TEST_F(MessageBoxes, BaseLibraryErrorReachesTheBatch) {
  // Setting a null sink is a way to read the current one, which is put back below.
  const ErrorMessageSink before = SetErrorMessageSink(nullptr);
  InstallErrorMessageSink();
  {
    TBatchProc batch(Record);
    batch.SetEtape(7);
    errorFmt("Erreur %d", 42);
  }
  SetErrorMessageSink(before);
  // An assertion, since the next line indexes the list: 0 is the step, 1 the error, 2 the end of
  // the batch.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (Call{7, "Erreur 42"}));
}

TEST_F(MessageBoxes, WindowlessKindWithoutDesktopLogsTheText) {
  struct Case {
    const char* kind;
    bool desktop;
    // Logging needs both a windowless kind and a missing desktop; each of the other rows lacks one
    // of the two.
    bool logged;
  } cases[] = {{"CSERVICE", false, true},  {"DDAEMON", false, true}, {"CSERVICE", true, false},
               {"WMAIN", false, false},    {"SSTOCK", false, false}};
  for (const Case& c : cases) {
    boxes_.clear();
    NetCallInit(c.kind);
    platform::SetInputDesktop(c.desktop);
    const std::string text = std::string("Texte de ") + c.kind + (c.desktop ? " bureau" : "");
    const int32_t answer = ShowMessageBox(text.c_str(), platform::kMbOk);
    EXPECT_EQ(answer, c.logged ? 0 : platform::kIdOk) << text;
    EXPECT_EQ(boxes_.empty(), c.logged) << text;
    EXPECT_EQ(Log().find(text) != std::string::npos, c.logged) << text;
  }
}

}  // namespace

namespace {

TEST_F(MessageBoxes, LongOperationOwnerMakesTheBoxShownEvenWithoutDesktop) {
  NetCallInit("CSERVICE");
  platform::SetInputDesktop(false);
  // Any nonzero owner skips the desktop check, so the box is shown; with 0 published again the
  // same call goes to the log.
  PublishLongOperationOwner(41);
  const int32_t answer = ShowMessageBox("Avec une fenetre", platform::kMbOk);
  PublishLongOperationOwner(0);
  EXPECT_EQ(answer, platform::kIdOk);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(ShowMessageBox("Sans fenetre", platform::kMbOk), 0) << "owner withdrawn";
}

// The asking thread has no main window of its own, so its box can only find an owner through the
// published one. Releasing the operation withdraws it, and the second text is logged instead,
// leaving one box in all.
TEST_F(MessageBoxes, BoxOfAnotherThreadFindsTheLongOperationWindowsOwner) {
  NetCallInit("CSERVICE");
  platform::SetInputDesktop(false);
  const platform::WindowHandle host = platform::CreateWindowObject({});  // declines 1220
  const auto answerFromAnotherThread = [](const char* text) {
    int32_t answer = -1;
    std::thread([&] { answer = ShowMessageBox(text, platform::kMbOk); }).join();
    return answer;
  };
  OpenLongOperationWindow(5000).SetStr("Attente");
  EXPECT_EQ(answerFromAnotherThread("Avec une fenetre"), platform::kIdOk);
  ReleaseLongOperation(0);
  EXPECT_EQ(answerFromAnotherThread("Sans fenetre"), 0) << "the window ended";
  EXPECT_EQ(boxes_.size(), 1u);
  platform::DestroyWindow(host);
}

}  // namespace
