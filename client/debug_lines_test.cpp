/*
 * Writes debug lines through the process-wide log and reads them back from a temporary folder. The
 * fixture points szINIFILE there and empties the notice queue before and after each test, since
 * both are shared by the whole process.
 */
#include "client/debug_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "client/library_state.h"
#include "client/notice_queue.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TempFolder;

class DebugLines : public ::testing::Test {
 protected:
  DebugLines() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    // Notices left by other tests would appear as extra lines after an NCWriteDebug.
    Notices().TakeAll();
  }
  ~DebugLines() override {
    szINIFILE[0] = '\0';
    Notices().TakeAll();
  }
  // The log's lines without their date prefix and line end.
  std::vector<std::string> Lines() {
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.back(), '\r');
      const std::size_t text = line.find("  ") + 2;  // after the date, the time and two blanks
      // The length leaves out the CR that getline keeps before the LF.
      lines.push_back(line.substr(text, line.size() - 1 - text));
    }
    return lines;
  }
  TempFolder folder_;
};

TEST_F(DebugLines, DumpCutAt255CharactersThenPendingNotices) {
  std::vector<unsigned char> data(500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  // Set in the reverse of the order expected in the log, where the newest notice comes first.
  SetNsOperation(nullptr, 0x20000004, 0x10, 3);
  SetNsOperation(nullptr, 0x1, 0xAB, 0x1FFFE);
  NCWriteDebug(0x1E0C00, data.data(), 500, -2);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string head = "[Netcall]Debug 1E0C00 -2 500:";
  ASSERT_EQ(lines[0].substr(0, head.size()), head);
  // The head has 29 characters, so (255 - 29) / 2 = 113 bytes fit and the line is exactly 255
  // long.
  const std::size_t bytes = (255 - head.size()) / 2;
  EXPECT_EQ(lines[0].size(), head.size() + 2 * bytes);
  EXPECT_LE(lines[0].size(), 255u);
  EXPECT_EQ(lines[0].substr(head.size(), 8), "00010203");
  EXPECT_EQ(lines[1], "NSO id=1h AB 1FFFE");
  EXPECT_EQ(lines[2], "NSO id=20000004h 10 3");
}

TEST_F(DebugLines, NoDataNoColon) {
  NCWriteDebug(0x5, nullptr, 0, 7);
  // The data pointer is valid here; the length of 0 alone suppresses the colon and the dump.
  NCWriteDebugSpecial("SendRep", "\x01\x02", 0);
  NCWriteDebugSpecial("SendRep", "\xAB\xCD", 2);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"[Netcall]Debug 5 7 0", "SendRep 0", "SendRep 2:ABCD"}));
}

TEST_F(DebugLines, SpecialDumpCutAt279Characters) {
  const std::vector<char> data(400, '\x11');
  NCWriteDebugSpecial("L", data.data(), 400);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // 136 bytes give 6 + 272 = 278 characters; one more byte would make 280, past the limit.
  EXPECT_EQ(lines[0].size(), 6 + 2 * ((279 - 6) / 2));  // "L 400:" then the dump
}

}  // namespace
