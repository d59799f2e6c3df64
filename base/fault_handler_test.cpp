#include "base/fault_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/crash_dump.h"
#include "testing/temp_folder.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An address the compiler cannot see through: the faults below are meant.
int* LowAddress() {
  volatile uintptr_t address = 0x10;
  return reinterpret_cast<int*>(address);
}

// Runs `fault` in a child that installed the handler; returns how it ended.
template <class Fault>
int RunFaultingChild(const std::string& report, Fault fault) {
  const pid_t child = fork();
  if (child == 0) {
    if (!InstallFaultHandler({"7.1", "caisse", report})) _exit(10);
    fault();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(FaultHandler, AFaultingProcessLeavesAReportAndDiesOfItsSignal) {
  testing_support::TempFolder folder;
  const std::string report = folder.Native("caisse.log");
  const int status = RunFaultingChild(report, [] { *static_cast<volatile int*>(LowAddress()) = 1; });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const std::string text = ReadAll(report);
  ASSERT_EQ(text.rfind("===== ", 0), 0u) << text;
  EXPECT_NE(text.find(" GPE C0000005 "), std::string::npos);
  EXPECT_NE(text.find(") W10 EDI="), std::string::npos) << text.substr(0, 300);
  for (const char* part : {" ESI=", " ESP=", " EIP=", " EFlags=", " CTW=", " STW=", " TGW=", " v7.1 caisse"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // The stack: its dump, and scan lines for the return addresses on it (EBP
  // need not point to the stack in optimised code).
  EXPECT_NE(text.find("*ESP="), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("\r\n[0-9A-F]{4}:[0-9A-F]{8,} - [0-9A-F]{8,} ")));
  // The faulting code is in a module of the test program: its name and base follow GPE.
  const std::size_t codeEnd = text.find(" GPE C0000005 ") + 14;
  EXPECT_GT(text.find(" adr "), codeEnd + 8) << text.substr(0, 120);

  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FaultHandler, AReadAndAnArithmeticFaultAreTold) {
  testing_support::TempFolder folder;
  const std::string reads = folder.Native("r.log");
  RunFaultingChild(reads, [] { (void)*static_cast<volatile int*>(LowAddress()); });
  EXPECT_NE(ReadAll(reads).find(") R10 EDI="), std::string::npos);

  const std::string sent = folder.Native("k.log");
  const int status = RunFaultingChild(sent, [] { raise(SIGFPE); });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE);
  EXPECT_NE(ReadAll(sent).find(" GPE C0000090 "), std::string::npos);

  EXPECT_EQ(ExceptionCodeOfSignal(SIGFPE, FPE_INTDIV), 0xC0000094u);
  EXPECT_EQ(ExceptionCodeOfSignal(SIGILL, 0), 0xC000001Du);
}

volatile bool gNeverTrue = false;

int Deeper(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (gNeverTrue) return 0;
  return Deeper(depth + 1) + frame[0];
}

// The handler runs on its own stack, so an overflowed one is reported too.
TEST(FaultHandler, AStackOverflowIsReported) {
  testing_support::TempFolder folder;
  const std::string report = folder.Native("deep.log");
  const int status = RunFaultingChild(report, [] { Deeper(0); });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  EXPECT_NE(ReadAll(report).find(" GPE C0000005 "), std::string::npos);
}

TEST(FaultHandler, AnExistingLogOfOursBecomesOwnerOnly) {
  testing_support::TempFolder folder;
  const std::string log = folder.Native("open.log");
  folder.Write("open.log", "earlier line\r\n");
  chmod(log.c_str(), 0644);
  const int fd = OpenReportFile(log.c_str());
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(log), "earlier line\r\n");  // appended to, never truncated

  symlink(log.c_str(), folder.Native("link.log").c_str());
  EXPECT_EQ(OpenReportFile(folder.Native("link.log").c_str()), -1);
}

}  // namespace
