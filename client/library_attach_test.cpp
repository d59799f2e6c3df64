#include "client/library_attach.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/client_log.h"
#include "client/app_kind.h"
#include "client/library_state.h"
#include "client/login_checks.h"
#include "client/notice_queue.h"
#include "datamodel/db_request.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "platform/message_queue.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempFolder;

// A file that does not exist yet reads as empty text, which lets the AutoRun test poll for the
// record.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The global set-up installs the login's checks; the other tests of this
// program run without them.
void ClearLoginChecks() {
  loginchecks::SetContinuity(nullptr);
  loginchecks::SetServerStamp(nullptr);
  loginchecks::SetStartClock(nullptr);
}

class Attach : public ::testing::Test {
 protected:
  // Undoes what LibraryAttach set for the whole process; an szINIFILE left in place would name a
  // file in a deleted folder.
  ~Attach() override {
    SetClientLogWriter({});
    szINIFILE[0] = '\0';
    SetHostProgramPath("");
    SetDebugFlags(0);
    ClearLoginChecks();
  }
  TempFolder folder_;
  // Keeps the session local, so that the ini is the one named after the host and not a per-user
  // copy.
  ScopedEnv local_{"TRM_REMOTE_SESSION", "0"};
  // Declared after folder_, because members are initialised in order and this one needs the
  // folder's path.
  ScopedEnv record_{"TRM_STANDIN_RECORD", folder_.Native("record.txt")};
};

TEST_F(Attach, ChoosesTheIniAndReadsDebugWithoutAutoRun) {
  folder_.Write("host.ini", "[NetCall]\r\nDebug=0x10\r\nAutoRun=\r\n");
  // A declared kind and a queued notice give the start-up something to reset.
  NetCallInit("WMain");
  SetNsOperation(nullptr, 1, 2, 3);
  LibraryAttach(folder_.Windows("host.exe"));
  EXPECT_EQ(std::string(szINIFILE), platform::UpperW1252(folder_.Path()) + "\\HOST.INI");
  EXPECT_EQ(DebugFlags(), 0u);  // "0x10" is not a decimal number
  EXPECT_EQ(WM_SendEnvoyer, platform::RegisterWindowMessage("GALVORN_SEND_ENVOYER"));
  EXPECT_EQ(CurrentAppKind(), kAppUndeclared);
  EXPECT_TRUE(Notices().Pending().empty());
  WriteClientLog("from the base library", nullptr, false);  // its log hook writes here now
  EXPECT_EQ(ReadAll(folder_.Native("HOST.log")), "from the base library\r\n");
  folder_.Write("host.ini", "[NetCall]\r\nDebug=64\r\n");
  // A second attach reads the file again, so the changed Debug value takes effect.
  LibraryAttach(folder_.Windows("host.exe"));
  EXPECT_EQ(DebugFlags(), 64u);
  // Gives a program started by mistake time to write its record before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("record.txt")));
}

TEST_F(Attach, AutoRunStartsTheProgramOrShowsTheFailure) {
  folder_.Write("host.ini", std::string("[NetCall]\r\nAutoRun=") + TRM_PROGRAM_STANDIN_PATH +
                                " -a \"b c\"\r\n");
  LibraryAttach(folder_.Windows("host.exe"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // "b c" is the last line of the record, so once it is there the whole record can be compared.
  // The deadline keeps a program that never starts from hanging the test.
  while (ReadAll(folder_.Native("record.txt")).find("b c\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The quotes group "b c" into one argument and do not reach the program.
  EXPECT_EQ(ReadAll(folder_.Native("record.txt")), "started\n-a\nb c\n");

  std::string shown;
  const platform::MessageBoxSink previous =
      platform::SetMessageBoxSink([&](std::string_view, std::string_view text, uint32_t) {
        shown = text;
        return platform::kIdOk;
      });
  folder_.Write("host.ini", "[NetCall]\r\nAutoRun=" + folder_.Native("missing.exe") + "\r\n");
  LibraryAttach(folder_.Windows("host.exe"));
  // The sink refers to the local string, so it must be replaced before that goes out of scope.
  platform::SetMessageBoxSink(previous);
  EXPECT_NE(shown.find("missing.exe"), std::string::npos) << shown;
}

}  // namespace

namespace {

TEST(GlobalSetUp, ZeroesTheSharedRecordsAndBuildsTheProfileTablesBySection) {
  // Non-zero values go into the shared records first, since records that were zero already would
  // prove nothing.
  pTimeMod[0][3] = 7;
  mbrSys.MotDePasse[0] = 9;
  reinterpret_cast<uint8_t*>(&mbrMar)[65] = '1';
  reinterpret_cast<uint8_t*>(&mbrAds)[0] = 1;
  GlobalSetUp();
  EXPECT_EQ(pTimeMod[0][3], 0u);
  EXPECT_EQ(mbrSys.MotDePasse[0], 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&mbrMar)[65], 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&mbrAds)[0], 0);
  for (uint16_t section = 0; section < DB_Profile::kSections; ++section) {
    // Fatal, because the table is dereferenced on the next lines.
    ASSERT_NE(db_prf[section], nullptr) << section;
    EXPECT_EQ(db_prf[section]->section, section);
    EXPECT_GT(db_prf[section]->itemSize, 0u) << section;
  }
  DB_Profile* const first = db_prf[0];
  GlobalSetUp();  // a second run keeps the tables
  // The same address means that the table was kept, so pointers taken before a second run stay
  // valid.
  EXPECT_EQ(db_prf[0], first);
  // This test has no fixture to remove the login checks that GlobalSetUp installed.
  ClearLoginChecks();
}

}  // namespace
