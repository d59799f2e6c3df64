/*
 * Checks the report's exact text, its division into writes, the file names and the minidump rules.
 * The report tests build a fake memory and a register set in a fixture, run WriteFaultReport into
 * an in-memory file and search the text that comes back. Addresses are laid out so that the fixed
 * dumps end just where the stack scan begins, which lets a test count scan lines by the return
 * address they hold. The file tests touch the real log of the test program and the process-wide
 * dump writer, so they put both back afterwards.
 */
#include "base/crash_dump.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "base/module_info.h"
#include "testing/temp_folder.h"

namespace {

// Synthetic memory: readable regions, the product's code ranges of the
// 32-bit builds, and one module.
class FakeMemory : public CrashMemory {
 public:
  // Mapping an address again replaces its region; tests use this to put a filled stack over the
  // fixture's empty one.
  void Map(uint64_t address, std::vector<uint8_t> bytes) { regions_[address] = std::move(bytes); }
  void MapWords(uint64_t address, const std::vector<uint64_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 8);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    Map(address, bytes);
  }
  // The whole range must lie in one region; two regions that touch are not joined.
  bool Read(uint64_t address, void* out, std::size_t size) override {
    for (const auto& [start, bytes] : regions_)
      if (address >= start && address + size <= start + bytes.size()) {
        std::memcpy(out, bytes.data() + (address - start), size);
        return true;
      }
    return false;
  }
  bool Writable(uint64_t address, std::size_t size) override {
    unsigned char probe[512];
    return size <= sizeof probe && Read(address, probe, size);
  }
  // These ranges are wider than the module below, so 0x600000 is code-like yet belongs to no
  // module.
  bool IsCodeLike(uint64_t v) override {
    return (v >= 0x400000 && v <= 0x9B8D80) || (v >= 0xFC00000 && v <= 0x10000000);
  }
  bool FindModule(uint64_t address, const char*& path, uint64_t& base) override {
    if (address < 0x400000 || address >= 0x500000) return false;
    path = "C:\\Programmes\\Galvorn\\caisse.exe";
    base = 0x400000;
    return true;
  }

 private:
  std::map<uint64_t, std::vector<uint8_t>> regions_;
};

std::string Report(const ExceptionPointers* pointers, const void* extra, FakeMemory& memory) {
  const int fd = memfd_create("report", 0);
  WriteFaultReport(fd, pointers, "5.2", extra, ReportTime{5, 3, 2024, 7, 8, 9}, memory);
  // The file is new, so after the writes its position equals the report's length. pread then reads
  // from offset 0 whatever the position is.
  std::string text(static_cast<std::size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
  pread(fd, text.data(), text.size(), 0);
  close(fd);
  return text;
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search moves on by one character, so overlapping matches count too.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class FaultReportTest : public ::testing::Test {
 protected:
  FaultReportTest() {
    record_.code = kExceptionAccessViolation;
    record_.address = 0x401000;
    record_.parameterCount = 2;
    record_.parameters[0] = 1;
    record_.parameters[1] = 0x10;
    context_.esp = 0x10000000'0000;
    // EBP lies 64 bytes above ESP, so the ESP dump covers 0x00 to 0x40 and the EBP dump 0x40 to
    // 0x100. The scan therefore starts at offset 0x100 and ends by 0x8100, within the 0x9000 bytes
    // mapped below.
    context_.ebp = context_.esp + 0x40;
    memory_.Map(0x401000, std::vector<uint8_t>(20, 0xAB));
    memory_.Map(context_.esp, std::vector<uint8_t>(0x9000, 0));  // an empty stack
  }
  std::string Run() { return Report(&pointers_, "extra", memory_); }

  ExceptionRecord record_;
  ExceptionContext context_;
  // Holds the addresses of the two members above, so a test can change a register or the record
  // and simply call Run again.
  ExceptionPointers pointers_{&record_, &context_};
  FakeMemory memory_;
};

TEST_F(FaultReportTest, FirstLineHoldsTimeCodeModuleCodeBytesAndAccess) {
  struct Case {
    uint64_t write, address;
    uint32_t code, count;
    const char* access;
  } cases[] = {{1, 0x10, kExceptionAccessViolation, 2, ") W10 EDI="},
               {0, 0x10, kExceptionAccessViolation, 2, ") R10 EDI="},
               {0, 0xABCDEF, kExceptionAccessViolation, 2, ") Rabcdef EDI="},
               {1, 0x10, kExceptionAccessViolation, 1, ")  EDI="},
               {1, 0x10, 0xC0000094, 2, ")  EDI="}};
  for (const Case& c : cases) {
    record_.parameters[0] = c.write;
    record_.parameters[1] = c.address;
    record_.code = c.code;
    record_.parameterCount = c.count;
    const std::string text = Run();
    EXPECT_NE(text.find(c.access), std::string::npos) << text.substr(0, 200);
  }
  // The last case is still in force here, hence code C0000094 and no access letter. ESI and EDI
  // are 0 and unreadable in the fake memory, so the ESP dump follows "extra" directly. Searching
  // backwards from position 0 makes this a test of the report's beginning.
  const std::string text = Run();
  EXPECT_EQ(text.rfind("===== 05/03/24 07:08:09 GPE C0000094 vorn\\caisse.exe00400000 adr 401000 (" +
                           Repeat("AB", 20) +
                           ")  EDI=0 ESI=0 EBX=0 EDX=0 ECX=0 EAX=0 EBP=100000000040 ESP=100000000000 EIP=0 "
                           "EFlags=0 CTW=0 STW=0 TGW=0 v5.2 extra*ESP=",
                       0),
            0u)
      << text.substr(0, 200);

  record_.address = 0x600000;  // no module, code bytes unreadable
  EXPECT_EQ(Run().rfind("===== 05/03/24 07:08:09 GPE C0000094  adr 600000 () ", 0), 0u);
}

TEST_F(FaultReportTest, RegisterDumpsFollowTheirRules) {
  memory_.Map(0x20000, std::vector<uint8_t>(256, 0x11));
  context_.esi = 0x20000;
  context_.edi = 0x90000;  // unreadable: no dump
  context_.eax = 0x1000;   // too low: no dump
  context_.ebx = 0x20000;
  std::string text = Run();
  EXPECT_EQ(Count(text, "*ESI=11111111 "), 1);
  EXPECT_EQ(Count(text, "*EDI="), 0);
  EXPECT_EQ(Count(text, "*EAX="), 0);
  EXPECT_EQ(Count(text, "*EBX="), 1);
  // 128 bytes are 32 words of four bytes, each followed by a blank.
  EXPECT_EQ(Count(text, "*ESI=" + Repeat("11111111 ", 32) + "\r\n"), 1);

  // The ESP dump: 128 bytes when EBP is below ESP, EBP - ESP up to 512 bytes.
  struct Case {
    int64_t ebpMinusEsp;
    int words;
  } cases[] = {{-16, 32}, {0x40, 16}, {0x1000, 128}};
  for (const Case& c : cases) {
    // The cast makes -16 wrap round, and the unsigned sum then gives ESP - 16. Each word ends in a
    // blank, so counting blanks counts words: 128, 64 and 512 bytes give 32, 16 and 128.
    context_.ebp = context_.esp + static_cast<uint64_t>(c.ebpMinusEsp);
    text = Run();
    const std::size_t start = text.find("*ESP=");
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(Count(text.substr(start, end - start), " "), c.words) << c.ebpMinusEsp;
  }
}

TEST_F(FaultReportTest, StackScanDumpsEachPointerOnceWithinItsBudget) {
  // 60 return addresses, each followed by the same pointer into the stack.
  const uint64_t stack = context_.esp;
  const uint64_t pointer = stack + 0x2000;
  std::vector<uint64_t> words(0x9000 / 8, 0);
  for (int i = 0; i < 60; ++i) {
    // Slot 8 is EBP and the 24 slots after it fill its dump, so the first return address sits at
    // 0x100, where the scan starts, and no register dump shows one. Four slots apart, each gets a
    // line of its own.
    words[0x40 / 8 + 24 + 4 * i] = 0x401234;
    words[0x40 / 8 + 24 + 4 * i + 1] = pointer;
  }
  memory_.MapWords(stack, words);
  const std::string text = Run();
  EXPECT_EQ(Count(text, "00401234 "), 36);  // one per scan line
  // The scan prints the pointer unpadded and in capitals, which %lX matches.
  EXPECT_EQ(Count(text, " *" + [&] { char b[32]; snprintf(b, sizeof b, "%lX", pointer); return std::string(b); }() + "="), 1);

  // Without exception pointers: the EBP dump and at most 8 lines.
  const std::string bare = Report(nullptr, reinterpret_cast<const void*>(stack + 0x40), memory_);
  EXPECT_EQ(bare.rfind("*EBP=", 0), 0u);
  EXPECT_EQ(Count(bare, "00401234 "), 8);
  EXPECT_EQ(Count(bare, "====="), 0);
}

// Each write holds at most 628 characters, and a scan line starts a new
// write when more than 575 are held.
TEST_F(FaultReportTest, TheReportGoesOutInBoundedPieces) {
  std::vector<uint64_t> words(0x9000 / 8, 0);
  for (int i = 0; i < 60; ++i) {
    words[0x40 / 8 + 24 + 4 * i] = 0x401234;
    // Nine different pointers stay below the ten the scan remembers, so each is dumped once and
    // the first nine lines are longer than the rest.
    words[0x40 / 8 + 24 + 4 * i + 1] = context_.esp + 0x2000 + 16 * static_cast<uint64_t>(i % 9);
  }
  memory_.MapWords(context_.esp, words);
  int pair[2];
  // This socket type keeps message borders, so each read below returns exactly one write. The
  // report is written before anything is read and has to fit in the socket's buffer.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  WriteFaultReport(pair[0], &pointers_, "5.2", "extra", ReportTime{5, 3, 2024, 7, 8, 9}, memory_);
  // Closing the writing end lets the read loop finish with 0 instead of waiting for more.
  close(pair[0]);
  std::vector<std::string> pieces;
  char buffer[4096];
  for (ssize_t n; (n = read(pair[1], buffer, sizeof buffer)) > 0;) pieces.emplace_back(buffer, static_cast<std::size_t>(n));
  close(pair[1]);
  ASSERT_GT(pieces.size(), 3u);
  std::string text;
  std::vector<std::size_t> starts;
  for (const std::string& piece : pieces) {
    EXPECT_LE(piece.size(), 628u);
    starts.push_back(text.size());
    text += piece;
  }
  EXPECT_EQ(text, Run());
  int lines = 0;
  for (std::size_t at = text.find(":00000000 - 00401234"); at != std::string::npos;
       at = text.find(":00000000 - 00401234", at + 1)) {
    // Four address digits stand before the colon, so the line starts there. The last piece start
    // at or before it tells how many characters were held when the line began; `starts` opens with
    // 0, so there is such an entry.
    const std::size_t line = at - 4;
    const std::size_t pieceStart = *std::prev(std::upper_bound(starts.begin(), starts.end(), line));
    EXPECT_TRUE(pieceStart == line || line - pieceStart <= 575) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 36);
}

// The export appends to the program's log; what it added is taken away again.
TEST(FaultReportFiles, DumpPFInfoAppendsToTheProgramsLog) {
  const std::string log = ProgramLogPath(GetModuleFileNameStr(nullptr));
  struct stat before {};
  const bool existed = stat(log.c_str(), &before) == 0;
  // 512 readable bytes, enough for the 192-byte EBP dump, whose zeros are what the report must
  // start with.
  volatile uint64_t stack[64] = {};
  ASSERT_EQ(DumpPFInfo(nullptr, "7", const_cast<uint64_t*>(stack)), 0);
  std::ifstream in(log, std::ios::binary);
  // Only what lies behind the old size belongs to this call; the same size serves to cut the log
  // back.
  in.seekg(existed ? before.st_size : 0);
  std::stringstream added;
  added << in.rdbuf();
  if (existed) {
    ASSERT_EQ(truncate(log.c_str(), before.st_size), 0);
  } else {
    unlink(log.c_str());
  }
  EXPECT_EQ(added.str().rfind("*EBP=00000000 00000000 ", 0), 0u) << added.str().substr(0, 80);
  EXPECT_EQ(added.str().find("====="), std::string::npos);
}

TEST(FaultReportFiles, NamesFollowTheProgram) {
  EXPECT_EQ(ProgramLogPath("C:\\Galvorn\\prog.exe"), "C:\\Galvorn\\prog.log");
  EXPECT_EQ(ProgramLogPath("/opt/galvorn/caisse"), "/opt/galvorn/caisse.log");
  // The fifth character of "prog.exe" is its dot, which is why this name has one before "dmp" and
  // the next has none.
  EXPECT_EQ(MiniDumpFileName("C:\\x\\prog.exe"), "prog.dmp.log");
  EXPECT_EQ(MiniDumpFileName("C:\\x\\gestion.exe"), "gestidmp.log");
  // The third value is the day of the week, which the file name leaves out; the day is the 5.
  const SYSTEMTIME t{2024, 3, 2, 5, 7, 8, 9, 10};
  EXPECT_EQ(DumpFileName("Dumps", "Caisse", 100, 200, t), "Dumps\\Caisse_dump-100-200-20240305_070809010.dmp");
  EXPECT_EQ(DumpFileName(nullptr, nullptr, 1, 2, t), "_dump-1-2-20240305_070809010.dmp");
}

TEST(FaultReportFiles, MiniDumpsNeedAWriterAndAreOwnerOnly) {
  testing_support::TempFolder folder;
  const std::string file = folder.Native("x.dmp");
  // This needs the writer to be unset, as it is by default.
  EXPECT_EQ(WriteMiniDumpEx(nullptr, file.c_str(), 0), 0);
  EXPECT_EQ(access(file.c_str(), F_OK), -1);
  EXPECT_EQ(WriteDump("Dumps", "p"), 0);

  int32_t seenType = -1;
  SetMiniDumpWriter([&](int fd, const ExceptionPointers*, int32_t type) {
    seenType = type;
    (void)!write(fd, "MDMP", 4);
  });
  EXPECT_EQ(WriteMiniDumpEx(nullptr, file.c_str(), 64), 1);
  // The lambda refers to the local seenType, so it must not stay in force after this test.
  SetMiniDumpWriter(nullptr);
  EXPECT_EQ(seenType, 64);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 4);
}

}  // namespace
