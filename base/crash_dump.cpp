/*
 * Turns a fault into text in the program's log, or into a minidump made by a writer set at run
 * time. DumpPFInfo opens the log, takes a snapshot of the executable mappings and calls
 * WriteFaultReport, which prints the registers, dumps the memory they point to and scans the
 * stack. That memory is read through CrashMemory, so an unreadable address shortens the report
 * instead of faulting again. The snapshot must come first, since module names and the scan's code
 * test rest on it. The minidump functions build a file name and meet in WriteMiniDumpEx, which
 * runs a copy of the shared writer.
 */
#include "base/crash_dump.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/file_tools.h"
#include "base/module_info.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr std::size_t kPieceLimit = 628;   // characters per write
constexpr std::size_t kScanFlushAt = 575;  // a scan line starts a new piece beyond this
constexpr uint64_t kSlot = 8;              // stack slot
// Addresses at or beyond this are not user stack (the 32-bit form stopped at
// 0xF0000000).
constexpr uint64_t kUserSpaceEnd = 0x0000800000000000;

// The report's text, written out in pieces.
class ReportText {
 public:
  explicit ReportText(int fd) : fd_(fd) {}

  void Add(const char* text) { Add(text, std::strlen(text)); }
  // A full buffer is written only when more text arrives, so the last piece stays held until Flush
  // is called; no destructor does it. With 620 characters held, adding 20 copies 8, writes 628 and
  // keeps the other 12.
  void Add(const char* text, std::size_t length) {
    while (length > 0) {
      if (size_ == kPieceLimit) Flush();
      const std::size_t part = length < kPieceLimit - size_ ? length : kPieceLimit - size_;
      std::memcpy(buffer_ + size_, text, part);
      size_ += part;
      text += part;
      length -= part;
    }
  }
  // `value` in hexadecimal, at least `digits` digits.
  void Hex(uint64_t value, int digits = 1, bool upper = true) {
    // Sixteen places hold any 64-bit value, so `digits` must not exceed 16. Digits come out lowest
    // first and are turned round below: 0x1A gives A, then 1, then "1A". Zero still prints one
    // digit.
    char out[16];
    int n = 0;
    do {
      out[n++] = (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
      value >>= 4;
    } while (value != 0 || n < digits);
    char reversed[16];
    for (int i = 0; i < n; ++i) reversed[i] = out[n - 1 - i];
    Add(reversed, static_cast<std::size_t>(n));
  }
  void Two(int value) {
    const char out[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
    Add(out, 2);
  }
  std::size_t Size() const { return size_; }
  // A write may take only part of the text, so the loop goes on from `done`. After a failure other
  // than EINTR the rest of the piece is dropped, but the buffer is emptied and later pieces are
  // still tried.
  void Flush() {
    for (std::size_t done = 0; done < size_;) {
      const ssize_t n = write(fd_, buffer_ + done, size_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    size_ = 0;
  }

 private:
  int fd_;
  char buffer_[kPieceLimit];
  std::size_t size_ = 0;
};

// "*NAME=" (nothing for an unnamed dump) and the 4-byte words of `count`
// bytes at `address`, CR LF after a dump of more than 16 bytes. Nothing when
// the first 64 bytes are unreadable; stops at the first unreadable block of
// 128 bytes. Returns the bytes dumped.
uint64_t MemoryDump(ReportText& text, CrashMemory& memory, const char* name, uint64_t address, uint64_t count) {
  unsigned char block[128];
  // The probe is 64 bytes even for the scan's 16-byte dumps, so a pointer nearer than that to the
  // end of readable memory gets neither label nor words.
  if (!memory.Read(address, block, 64)) return 0;
  if (name) {
    text.Add("*");
    text.Add(name);
    text.Add("=");
  }
  uint64_t done = 0;
  while (done < count) {
    const uint64_t length = count - done < sizeof block ? count - done : sizeof block;
    if (!memory.Read(address + done, block, length)) break;
    // Only whole words are printed: 66 bytes give 16 words, while the returned count still
    // includes the last 2 bytes.
    for (uint64_t i = 0; i + 4 <= length; i += 4) {
      uint32_t word;
      std::memcpy(&word, block + i, 4);
      text.Hex(word, 8);
      text.Add(" ");
    }
    done += length;
  }
  if (count > 16) text.Add("\r\n");
  return done;
}

// An unreadable slot reads as 0, so in a scan line it looks the same as a slot that holds zero.
uint64_t SlotAt(CrashMemory& memory, uint64_t address) {
  uint64_t word = 0;
  if (!memory.Read(address, &word, sizeof word)) return 0;
  return word;
}

void FirstLine(ReportText& text, const ExceptionRecord& record, const ExceptionContext& c, const char* version,
               const char* extra, const ReportTime& time, CrashMemory& memory) {
  text.Add("===== ");
  text.Two(time.day);
  text.Add("/");
  text.Two(time.month);
  text.Add("/");
  text.Two(time.year % 100);
  text.Add(" ");
  text.Two(time.hour);
  text.Add(":");
  text.Two(time.minute);
  text.Add(":");
  text.Two(time.second);
  text.Add(" GPE ");
  text.Hex(record.code);
  text.Add(" ");
  const char* path = nullptr;
  uint64_t base = 0;
  if (memory.FindModule(record.address, path, base)) {
    const std::size_t length = std::strlen(path);
    // Keeps the last 15 characters of the path, and the base follows without a blank:
    // "/opt/app/bin/prog" at 0x400000 prints as "pt/app/bin/prog00400000".
    text.Add(length > 15 ? path + length - 15 : path);
    text.Hex(base, 8);
  }
  text.Add(" adr ");
  text.Hex(record.address);
  text.Add(" (");
  unsigned char code[20];
  // The 20 code bytes are read all or nothing; when one is unreadable the parentheses stay empty.
  if (memory.Read(record.address, code, sizeof code))
    for (const unsigned char byte : code) text.Hex(byte, 2);
  text.Add(") ");
  if (record.code == kExceptionAccessViolation && record.parameterCount >= 2) {
    text.Add(record.parameters[0] != 0 ? "W" : "R");
    text.Hex(record.parameters[1], 1, false);
  }
  text.Add(" ");
  const struct {
    const char* name;
    uint64_t value;
  } registers[] = {{"EDI=", c.edi}, {" ESI=", c.esi}, {" EBX=", c.ebx}, {" EDX=", c.edx},
                   {" ECX=", c.ecx}, {" EAX=", c.eax}, {" EBP=", c.ebp}, {" ESP=", c.esp},
                   {" EIP=", c.eip}, {" EFlags=", c.eflags}, {" CTW=", c.controlWord},
                   {" STW=", c.statusWord}, {" TGW=", c.tagWord}};
  for (const auto& r : registers) {
    text.Add(r.name);
    text.Hex(r.value);
  }
  text.Add(" v");
  text.Add(version ? version : "");
  text.Add(" ");
  text.Add(extra ? extra : "");
}

// The stack scan from `p` (see the report's description in the header).
void StackScan(ReportText& text, CrashMemory& memory, uint64_t p, uint64_t ebp, int budget) {
  if (p >= kUserSpaceEnd || !memory.Writable(p, 64)) return;
  // When the scan would start at EBP, the 192-byte EBP dump has already shown what follows, so it
  // is skipped. ESP 0x1000 and EBP 0x1040 give a 64-byte ESP dump, and the scan begins at 0x1100.
  if (p == ebp) p += 192;
  const uint64_t low = p, end = p + 0x8000;
  uint64_t dumped[10] = {};
  std::size_t dumpedCount = 0;
  uint64_t writableEnd = p;
  for (; p < end; p += kSlot) {
    // Tests the stack ahead of `p` in steps of at most 512 bytes, the most
    // ProcessCrashMemory::Writable accepts, and never across a 64 KB boundary: from 0xFF00 the
    // step is 256. The first step that fails ends the scan.
    while (writableEnd < p + kSlot) {
      const uint64_t toBoundary = 0x10000 - (writableEnd & 0xFFFF);
      const uint64_t step = toBoundary < 512 ? toBoundary : 512;
      if (!memory.Writable(writableEnd, step)) return;
      writableEnd += step;
    }
    const uint64_t word = SlotAt(memory, p);
    if (!memory.IsCodeLike(word)) continue;
    if (text.Size() > kScanFlushAt) text.Flush();
    text.Hex(p & 0xFFFF, 4);
    text.Add(":");
    text.Hex(SlotAt(memory, p - kSlot), 8);
    text.Add(" -");
    uint64_t next[3];
    for (int i = 0; i < 3; ++i) next[i] = SlotAt(memory, p + kSlot * (i + 1));
    for (const uint64_t value : {word, next[0], next[1], next[2]}) {
      text.Add(" ");
      text.Hex(value, 8);
    }
    // A next slot that is code-like is not considered as a stack pointer, so the search then
    // starts one slot later.
    const bool shifted = memory.IsCodeLike(next[0]);
    for (int i = shifted ? 1 : 0; i < 3; ++i) {
      const uint64_t pointer = next[i];
      if (pointer <= low || pointer >= end) continue;
      bool seen = false;
      for (std::size_t k = 0; k < dumpedCount; ++k) seen = seen || dumped[k] == pointer;
      if (seen) continue;
      // The table remembers the first ten pointers. Later ones are still dumped but not
      // remembered, so they can appear again on another line.
      if (dumpedCount < 10) dumped[dumpedCount++] = pointer;
      text.Add(" *");
      text.Hex(pointer);
      text.Add("=");
      MemoryDump(text, memory, nullptr, pointer, 16);
    }
    // With the loop's own step this moves three slots on, to next[2]; the two slots passed over
    // are already printed on this line.
    if (memory.IsCodeLike(next[1])) p += 2 * kSlot;
    text.Add("\r\n");
    // The budget counts printed lines, not slots, and must start above zero for this test to stop
    // the scan.
    if (--budget == 0) return;
  }
}

}  // namespace

void ProcessCrashMemory::Snapshot() {
  count_ = 0;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string maps;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) maps.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  // "start-end perms offset dev inode path": executable mappings with a path.
  for (std::size_t at = 0; at < maps.size() && count_ < std::size(mappings_);) {
    std::size_t eol = maps.find('\n', at);
    if (eol == std::string::npos) eol = maps.size();
    const std::string line = maps.substr(at, eol - at);
    at = eol + 1;
    unsigned long long start = 0, stop = 0, offset = 0;
    char perms[8] = {};
    int pathAt = 0;
    // The count covers the four stored fields, and %n leaves in pathAt where the path begins. In a
    // row without a path that can be the line's length, where std::string yields a NUL, so the '/'
    // test below drops it.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &stop, perms, &offset, &pathAt) < 4)
      continue;
    if (perms[2] != 'x' || pathAt <= 0 || line[static_cast<std::size_t>(pathAt)] != '/') continue;
    Mapping& m = mappings_[count_++];
    m.start = start;
    m.end = stop;
    // The offset is the mapping's place in its file, so a code mapping at 0x401000 with offset
    // 0x1000 gives base 0x400000.
    m.moduleBase = start - offset;
    std::snprintf(m.path, sizeof m.path, "%s", line.c_str() + pathAt);
  }
}

// The kernel does the copying and answers a bad address with an error or a short count instead of
// a signal. Anything but the full size counts as failure.
bool ProcessCrashMemory::Read(uint64_t address, void* out, std::size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL) == static_cast<long>(size);
}

// Writability cannot be tested without writing; readable stack memory is
// taken for the writable kind.
bool ProcessCrashMemory::Writable(uint64_t address, std::size_t size) {
  unsigned char probe[512];
  return size <= sizeof probe && Read(address, probe, size);
}

bool ProcessCrashMemory::IsCodeLike(uint64_t value) {
  const char* path;
  uint64_t base;
  return FindModule(value, path, base);
}

// The outputs are set only on success. `path` points into this object, so it holds only until the
// next Snapshot.
bool ProcessCrashMemory::FindModule(uint64_t address, const char*& path, uint64_t& base) {
  for (std::size_t i = 0; i < count_; ++i)
    if (address >= mappings_[i].start && address < mappings_[i].end) {
      path = mappings_[i].path;
      base = mappings_[i].moduleBase;
      return true;
    }
  return false;
}

ReportTime ReportTimeOf(uint64_t utcNow, int64_t offsetSeconds) {
  // One second is 10,000,000 units of 100 ns. A sum below zero, or one that cannot be converted,
  // gives a time with all fields zero.
  const int64_t moved = static_cast<int64_t>(utcNow) + offsetSeconds * 10'000'000;
  FILETIME time{static_cast<uint32_t>(moved), static_cast<uint32_t>(static_cast<uint64_t>(moved) >> 32)};
  SYSTEMTIME st{};
  if (moved < 0 || !FileTimeToSystemTime(time, st)) return {};
  return {st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute, st.wSecond};
}

void WriteFaultReport(int fd, const ExceptionPointers* pointers, const char* version, const void* extra,
                      const ReportTime& time, CrashMemory& memory) {
  ReportText text(fd);
  if (pointers && pointers->record && pointers->context) {
    const ExceptionContext& c = *pointers->context;
    FirstLine(text, *pointers->record, c, version, static_cast<const char*>(extra), time, memory);
    MemoryDump(text, memory, "ESI", c.esi, 128);
    MemoryDump(text, memory, "EDI", c.edi, 128);
    const struct {
      const char* name;
      uint64_t value;
    } optional[] = {{"EAX", c.eax}, {"EBX", c.ebx}, {"ECX", c.ecx}, {"EDX", c.edx}};
    for (const auto& r : optional)
      if (r.value > 0x10000) MemoryDump(text, memory, r.name, r.value, 128);
    // The dump runs from ESP up to EBP, at most 512 bytes; an EBP below ESP gives 128. What was
    // really dumped then sets where the scan starts, so an unreadable ESP leaves `p` at ESP
    // itself.
    const uint64_t espCount = c.ebp < c.esp ? 128 : (c.ebp - c.esp < 512 ? c.ebp - c.esp : 512);
    const uint64_t p = c.esp + MemoryDump(text, memory, "ESP", c.esp, espCount);
    MemoryDump(text, memory, "EBP", c.ebp, 192);
    StackScan(text, memory, p, c.ebp, 36);
  } else {
    const uint64_t stack = reinterpret_cast<uint64_t>(extra);
    MemoryDump(text, memory, "EBP", stack, 192);
    StackScan(text, memory, stack, stack, 8);
  }
  text.Flush();
}

int OpenReportFile(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The mode given to open only counts for a new file, so an existing log is narrowed here: 0644
  // becomes 0600. A log owned by another user keeps its mode.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0700);
  return fd;
}

std::string ProgramLogPath(std::string programPath) {
  const std::size_t slash = programPath.find_last_of("/\\");
  const std::size_t dot = programPath.rfind('.');
  // A dot counts only after the last separator: "/opt/a.b/prog" becomes "/opt/a.b/prog.log", not
  // "/opt/a.log".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) programPath.resize(dot);
  return programPath + ".log";
}

int32_t DumpPFInfo(const ExceptionPointers* pointers, const char* version, const void* extra) {
  const int fd = OpenReportFile(ProgramLogPath(GetModuleFileNameStr(nullptr)).c_str());
  if (fd < 0) return -1;
  const uint64_t now = platform::Clock().NowUtc();
  const FILETIME utc{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)};
  FILETIME local{};
  // If the conversion fails, the report carries UTC. The time is already local here, hence the
  // offset of 0 passed below.
  const uint64_t localNow = FileTimeToLocalFileTime(utc, local) ? FileTimeToUInt64(local) : now;
  const auto memory = std::make_unique<ProcessCrashMemory>();  // large: kept off the stack
  memory->Snapshot();
  WriteFaultReport(fd, pointers, version, extra, ReportTimeOf(localNow, 0), *memory);
  close(fd);
  return 0;
}

namespace {
std::mutex gWriterMutex;
MiniDumpWriter gWriter;
}  // namespace

MiniDumpWriter SetMiniDumpWriter(MiniDumpWriter writer) {
  std::lock_guard<std::mutex> lock(gWriterMutex);
  std::swap(writer, gWriter);
  return writer;
}

int32_t WriteMiniDumpEx(const ExceptionPointers* pointers, const char* file, int32_t dumpType) {
  // The writer is copied under the lock and run without it, so it may call SetMiniDumpWriter
  // itself without a deadlock, and a change made meanwhile does not touch this run.
  MiniDumpWriter writer;
  {
    std::lock_guard<std::mutex> lock(gWriterMutex);
    writer = gWriter;
  }
  if (!writer || !file) return 0;
  const int fd = open(platform::ToNativePath(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  // The writer returns nothing, so 1 says that it ran, not that its output is complete. The
  // descriptor is closed here and must stay open in the writer.
  writer(fd, pointers, dumpType);
  close(fd);
  return 1;
}

std::string MiniDumpFileName(std::string_view programPath) {
  const std::size_t slash = programPath.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
  return std::string(name.substr(0, 5)) + "dmp.log";
}

int32_t WriteMiniDump(const ExceptionPointers* pointers) {
  const std::string program = GetModuleFileNameStr(nullptr);
  // Nothing is put between folder and name, so the folder text has to end with its separator. The
  // same holds in WriteDump.
  return WriteMiniDumpEx(pointers, (GetModuleDir(nullptr) + MiniDumpFileName(program)).c_str(), 0);
}

std::string DumpFileName(const char* folder, const char* prefix, long pid, long tid, const SYSTEMTIME& t) {
  char name[400];
  // A name of more than 399 characters is cut, losing its end first.
  std::snprintf(name, sizeof name, "%s%s%s_dump-%ld-%ld-%04d%02d%02d_%02d%02d%02d%03d.dmp",
                folder && *folder ? folder : "", folder && *folder ? "\\" : "", prefix ? prefix : "", pid, tid,
                t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return name;
}

int32_t WriteDump(const char* folder, const char* prefix) {
  const std::string programFolder = GetModuleDir(nullptr);
  // The result is not checked: an existing folder is fine, and a missing one makes the later open
  // fail, which returns 0. The folder is made even when no writer is set.
  if (folder && *folder) mkdir(platform::ToNativePath(programFolder + folder).c_str(), 0700);
  SYSTEMTIME now{};
  GetLocalTime(now);
  const std::string file = programFolder + DumpFileName(folder, prefix, getpid(), gettid(), now);
  return WriteMiniDumpEx(nullptr, file.c_str(), 64);
}
