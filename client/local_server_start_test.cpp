#include "client/local_server_start.h"

#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/testing/shifted_tick.h"
#include "platform/errors.h"
#include "platform/text_literal.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

using namespace platform::literals;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping occurrences would count too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LocalServer : public ::testing::Test {
 protected:
  LocalServer() {
    std::filesystem::create_directory(host_);
    std::filesystem::copy_file(TRM_PROGRAM_STANDIN_PATH, host_ + "/RIVADOVO.EXE");
    SetHostProgramPath(host_ + "\\host.exe");
    const std::string ini = folder_.Windows("HOST.INI");
    // The added 1 copies the NUL, without which the rest of an earlier, longer path would stay
    // attached.
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  }
  ~LocalServer() override {
    SetHostProgramPath("");
    szINIFILE[0] = '\0';
  }
  void Ini(const std::string& netCall) {
    // Opening the file truncates it, so each call replaces the whole section and no key of an
    // earlier case remains.
    std::ofstream(folder_.Native("HOST.INI")) << "[NetCall]\r\n" << netCall << "\r\n";
  }
  std::shared_ptr<NetWorkClient> Client() {
    auto client = NetWorkClient::Create({});
    client->Init();
    return client;
  }
  std::string Record() { return ReadAll(folder_.Native("record.txt")); }
  // Waits (bounded) until the stand-in has written `starts` records.
  void AwaitStarts(int starts) {
    // On a time-out this returns without failing; the caller's check of the record then reports
    // the missing start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Count(Record(), "started\n") < starts && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  TempFolder folder_{"trmlocal"};
  const std::string host_ = folder_.Native("dossier du poste");  // a path with spaces
  ScopedEnv record_{"TRM_STANDIN_RECORD", folder_.Native("record.txt")};
  testing_support::ShiftedTick tick_;
};

TEST_F(LocalServer, CommandAndArguments) {
  // The logged text keeps the backslash of the Windows form, while the first argument is the
  // native path with a slash.
  const std::string program = host_ + "\\RIVADOVO.EXE";
  const std::string native = host_ + "/RIVADOVO.EXE";
  // One ini body with the two forms expected from it. In the second case the text keeps the quotes
  // and the escaped quote as typed, while the arguments have them resolved: "a b" becomes one word
  // and c\"d becomes c"d.
  struct Case {
    std::string netCall;
    std::string text;
    std::vector<std::string> argv;
  } cases[] = {
      {"", program, {native}},
      {"ChannelName=" + folder_.Path() + "\\Données\r\nCmdLine=-x \"a b\" c\\\"d"_w1252,
       program + " " + folder_.Path() + "\\Données -x \"a b\" c\\\"d"_w1252,
       {native, folder_.Path() + "\\Données", "-x", "a b", "c\"d"}},  // UTF-8 for the system
      {"CmdLine=-service", program + " -service", {native, "-service"}},
      {"Local Serveur=" + host_ + "/RIVADOVO.EXE\r\nChannelName=gv17",
       host_ + "/RIVADOVO.EXE gv17", {native, "gv17"}},  // the channel as stored
  };
  for (const Case& c : cases) {
    Ini(c.netCall);
    const auto command = BuildLocalServerCommand();
    ASSERT_TRUE(command) << c.netCall;
    EXPECT_EQ(command->text, c.text);
    EXPECT_EQ(command->argv, c.argv);
  }
}

TEST_F(LocalServer, ACommandBeyondItsBufferIsNotStarted) {
  // The folder is never created, since only the length of its path matters here.
  const std::string deep = folder_.Native(std::string(500, 'd'));
  SetHostProgramPath(deep + "\\host.exe");
  // 259 characters is the longest channel name kept. The 500 of the folder, 13 for the program's
  // name and 260 for the space and channel make 773, and the temporary folder's own path takes the
  // sum past 779.
  Ini("ChannelName=" + std::string(259, 'c'));
  platform::SetLastError(0);
  EXPECT_FALSE(BuildLocalServerCommand());
  EXPECT_EQ(platform::LastError(), 206u);
  Ini("ChannelName=" + std::string(240, 'c'));
  EXPECT_TRUE(BuildLocalServerCommand());  // 500 + /tmp... + 13 + 241 < 780
}

TEST_F(LocalServer, AStartedServerStillRunningIsStartedOnce) {
  Ini("ChannelName=TEST\r\nCmdLine=-a \"b c\"\r\nLogLevel=8");
  // Long enough to outlast both 500 ms waits below, so the second call still finds the first
  // process running.
  ScopedEnv life("TRM_STANDIN_LIFE_MS", "4000");
  const auto client = Client();
  LocalServerStart control(client);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(control.EnsureLocalServer());
  // Asking for 490 ms rather than 500 leaves a margin for clock rounding, yet still proves that
  // the call waited.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(490));
  EXPECT_TRUE(client->InGracePeriod());
  EXPECT_TRUE(control.EnsureLocalServer());
  AwaitStarts(1);
  // Gives a wrongly started second copy time to write its record before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // "b c" arrives as one argument, without its quotes.
  EXPECT_EQ(Record(), "started\nTEST\n-a\nb c\n");
  const std::string log = ReadAll(folder_.Native("HOST.log"));
  EXPECT_NE(log.find("Démarrage du serveur local ("_w1252 + host_ + "\\RIVADOVO.EXE TEST -a \"b c\")"),
            std::string::npos);
  EXPECT_NE(log.find("Serveur local démarré ProcessID = "_w1252), std::string::npos);
}

TEST_F(LocalServer, AnEndedServerIsSoughtAmongTheProcessesAndAcceptedOnce) {
  Ini("ChannelName=TEST");
  const auto client = Client();
  std::unique_ptr<platform::Process> foreign;
  {
    // The inner scope gives the long life to the foreign copy only. A running process keeps the
    // environment it was started with, so the 0 set afterwards touches just the copies the control
    // starts.
    ScopedEnv life("TRM_STANDIN_LIFE_MS", "10000");
    foreign = platform::Process::Start({host_ + "/RIVADOVO.EXE", "by hand"});
    ASSERT_NE(foreign, nullptr);
  }
  ScopedEnv life("TRM_STANDIN_LIFE_MS", "0");
  LocalServerStart control(client);
  EXPECT_TRUE(control.EnsureLocalServer());   // ours ended, the other copy runs
  EXPECT_FALSE(control.EnsureLocalServer());  // accepted once
  kill(static_cast<pid_t>(foreign->Id()), SIGKILL);
  // The process must be gone before the next call, or the search could still find it.
  ASSERT_EQ(platform::WaitForOne(*foreign, 5000), platform::kWaitObject0);
  EXPECT_FALSE(control.EnsureLocalServer());  // started again, ended, none left
  // One start by hand and two by the control; the call that was refused in between started
  // nothing.
  AwaitStarts(3);
  EXPECT_EQ(Count(Record(), "started\n"), 3);
}

TEST_F(LocalServer, AFailedStartGivesFalseAndMovesTheGracePeriod) {
  Ini("Local Serveur=" + folder_.Path() + "\\absent\\RIVADOVO.EXE\r\nLogLevel=4");
  const auto client = Client();
  // One tick past the period, so that only the failed start can explain a client in grace again.
  tick_.Advance(NetWorkClient::kGracePeriodMs + 1);
  EXPECT_FALSE(client->InGracePeriod());
  LocalServerStart control(client);
  // Cleared first, so the 2 read below can only come from the start, having survived the log line
  // and the grace update.
  platform::SetLastError(0);
  EXPECT_FALSE(control.EnsureLocalServer());
  EXPECT_EQ(platform::LastError(), 2u);  // for the start error's report
  EXPECT_TRUE(client->InGracePeriod());
  tick_.Advance(NetWorkClient::kGracePeriodMs + 1);
  EXPECT_FALSE(client->InGracePeriod());
  EXPECT_FALSE(control.EnsureLocalServer());  // every attempt tries again
  EXPECT_TRUE(client->InGracePeriod());
  // One line for each of the two attempts.
  EXPECT_EQ(Count(ReadAll(folder_.Native("HOST.log")), "Démarrage du serveur local échoué ("_w1252 +
                                                            folder_.Path() + "\\absent\\RIVADOVO.EXE)"),
            2);
  EXPECT_EQ(control.ProgramPath(), folder_.Path() + "\\absent\\RIVADOVO.EXE");
}

TEST(ServerProcessFinderTest, MatchesFullPathsWithoutCaseAndStopsAtTheFirst) {
  // The dot segments must be resolved before comparing: "bin/.." cancels out and leaves
  // /opt/GV/RIVADOVO.EXE. A true from OnProcess means the walk goes on, so the name without its
  // extension must give true.
  ServerProcessFinder finder("/opt/GV/./bin/../RIVADOVO.EXE");
  EXPECT_EQ(finder.target, "/opt/GV/RIVADOVO.EXE");
  EXPECT_TRUE(finder.OnProcess(1, "/opt/gv/rivadovo"));
  EXPECT_TRUE(finder.OnProcess(2, "rivadovo.exe"));  // a short name only
  EXPECT_FALSE(finder.found);
  EXPECT_FALSE(finder.OnProcess(3, "/opt/gv/Rivadovo.exe"));
  EXPECT_TRUE(finder.found);
}

}  // namespace
