#include "client/program_starts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app_kind.h"
#include "client/library_state.h"
#include "client/program_catalogue.h"
#include "datamodel/testing/fake_net_call.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::FakeNetCall;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ProgramStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostProgramPath(folder_.Windows("HOST.EXE"));
    // The channel name ends in 100 plus the process id modulo 900, which is always three digits:
    // process 12345 gives P745. Two test processes share a name only when their ids differ by a
    // multiple of 900.
    std::ofstream(folder_.Native("HOST.INI"))
        << "[NetCall]\nChannelName=P" << (100 + ::getpid() % 900) << "\nLocal Serveur=" << TRM_PROGRAM_STANDIN_PATH
        << "\n";
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    NetCallInit("WPHA");
    std::filesystem::create_directory(folder_.Native("PLANNING"));
  }
  // The host path and szINIFILE are process-wide and outlive the fixture, so they are cleared
  // before the next test could find the path of a deleted folder in them.
  void TearDown() override {
    ResetAppKind();
    SetHostProgramPath("");
    szINIFILE[0] = '\0';
  }
  std::string Row(int row) const { return GetCatalogue()[row].name; }
  // One byte is enough where only the file's presence counts. Rows of letter P go to the PLANNING
  // subfolder, which must exist already: the stream creates no folder and reports nothing here
  // when it cannot open.
  void Make(int row) const {
    const std::string folder = GetCatalogue()[row].letter == 'P' ? "PLANNING/" : "";
    std::ofstream(folder_.Native(folder + Row(row))) << "x";
  }
  // The record of the program stand-in, once it has this many lines.
  std::string Record(size_t lines) const {
    std::string text;
    // The started program runs on its own, so its record is polled, 1000 times 10 ms or about 10 s
    // at most. After that the incomplete text is returned and the caller's comparison shows it.
    for (int i = 0; i < 1000; ++i) {
      text = ReadNative(folder_.Native("record.txt"));
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  std::vector<std::string> ModuleNames() const {
    std::vector<std::string> names;
    for (const auto& call : server_->Calls())
      if (call.code == 0x20015) names.emplace_back(reinterpret_cast<const char*>(call.input.data()));
    return names;
  }

  // The order of these members matters: record_ takes its path from folder_, so folder_ has to be
  // constructed first and destroyed last.
  TempFolder folder_{"trmstart"};
  ScopedEnv record_{"TRM_STANDIN_RECORD", folder_.Native("record.txt")};
  std::optional<FakeNetCall> server_{std::in_place};
};

TEST_F(ProgramStarts, TheServerStartsWhenItsFilesAreThere) {
  for (const int row : {12, 13, 1}) Make(row);
  // Row 3 is really started, so it has to be a runnable file; the other three rows only have to
  // exist.
  std::filesystem::copy_file(TRM_PROGRAM_STANDIN_PATH, folder_.Native(Row(3)));
  EXPECT_EQ(RunServer(folder_.Windows("OTHER.EXE").c_str()), 1);
  EXPECT_EQ(Record(1), "started\n");
  EXPECT_TRUE(server_->Calls().empty());
}

TEST_F(ProgramStarts, MissingServerFilesGoToTheUpdaterInRowOrder) {
  Make(13);
  std::filesystem::copy_file(TRM_PROGRAM_STANDIN_PATH, folder_.Native(Row(3)));
  server_->Script(-5);  // the updater's first file is refused, then the second
  server_->Script(-5);
  EXPECT_EQ(RunServer(folder_.Windows("OTHER.EXE").c_str()), 0);
  // Rows 3 and 13 are present, which leaves 12 and 1, asked for in the order of the check and not
  // by number.
  EXPECT_EQ(ModuleNames(), (std::vector<std::string>{"B" + Row(12), "B" + Row(1)}));
  // A start that must not happen cannot be waited for; the pause gives a program started by
  // mistake time to write its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(folder_.Native("record.txt")));  // not started
}

TEST_F(ProgramStarts, TheAuxiliaryModeIsTheLocalServerWithItsArgument) {
  RunAux();
  EXPECT_EQ(Record(2), "started\n/:::RES\n");
}

TEST_F(ProgramStarts, PlanningFilesAreAskedForAndOnlyRequiredOnesStartTheUpdater) {
  const struct {
    const char* name;
    std::vector<int> present;
    std::vector<int32_t> answers;  // to the 0x20040 requests, in row order
    int32_t expected;
    size_t planningRequests;
    // In the last case rows 55 and 57 are missing: 55 is granted with 0, 57 is refused with -5 and
    // skipped, so the updater asks for row 55 alone.
    std::vector<std::string> modules;
  } cases[] = {
      {"all present", {54, 55, 56, 57, 58}, {}, -1, 0, {}},
      {"a required file refused", {55, 56, 57, 58}, {-5}, -1, 1, {}},
      {"an optional file only", {54, 55, 56, 58}, {0}, -1, 1, {}},
      {"optional refused, required given", {54, 56, 58}, {0, -5}, 0, 2, {"P" + Row(55)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    server_.emplace();
    std::filesystem::remove_all(folder_.Native("PLANNING"));
    std::filesystem::create_directory(folder_.Native("PLANNING"));
    for (const int row : c.present) Make(row);
    for (const int32_t answer : c.answers) server_->Script(answer);
    // Stays unused in the cases where the updater is not reached.
    server_->Script(-5);  // the updater's first request
    EXPECT_EQ(GetPlanning(), c.expected);
    size_t planning = 0;
    for (const auto& call : server_->Calls()) {
      if (call.code != 0x20040) continue;
      ++planning;
      ASSERT_EQ(call.input.size(), 34u);
      EXPECT_EQ(call.input[0], 'P');
      EXPECT_EQ(call.input[33], 0);
    }
    EXPECT_EQ(planning, c.planningRequests);
    EXPECT_EQ(ModuleNames(), c.modules);
  }
  // With row 54 alone missing, the first request has to be its own, so the zero padding can be
  // checked from the end of the name to the last byte.
  server_.reset();
  server_.emplace();
  server_->Script(0);
  for (const int row : {55, 56, 57, 58}) Make(row);
  std::filesystem::remove(folder_.Native("PLANNING/" + Row(54)));
  GetPlanning();
  const auto calls = server_->Calls();
  ASSERT_FALSE(calls.empty());
  const auto& payload = calls[0].input;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), "P" + Row(54));
  EXPECT_TRUE(std::all_of(payload.begin() + 1 + static_cast<long>(Row(54).size()), payload.end(),
                          [](unsigned char b) { return b == 0; }));
}

}  // namespace
