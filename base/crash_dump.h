#pragma once
// Fault reports and minidumps. A report (DumpPFInfo) is text appended to the
// program's log: date, exception, faulting module, registers, memory around
// the registers and a scan of the stack for return addresses. It is written
// with async-signal-safe calls only (open, write, process_vm_readv; no stdio,
// no allocation), so that a fault handler may write it. The log is created
// owner-only and made owner-only when it is ours: the report holds raw memory.
//
// On this platform the registers are those of x86-64 under their x86 names
// (EDI is RDI, ...) and stack slots are 8 bytes; memory dumps stay in 4-byte
// words.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/export.h"
#include "base/system_time.h"

inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;

struct ExceptionRecord {
  uint32_t code = 0;
  uint64_t address = 0;          // where the fault happened
  uint32_t parameterCount = 0;   // access violation: 2
  uint64_t parameters[2] = {};   // access violation: non-zero for a write, then the address
};

struct ExceptionContext {
  uint64_t edi = 0, esi = 0, ebx = 0, edx = 0, ecx = 0, eax = 0, ebp = 0, esp = 0, eip = 0, eflags = 0;
  uint32_t controlWord = 0, statusWord = 0, tagWord = 0;  // floating-point unit
};

struct ExceptionPointers {
  const ExceptionRecord* record = nullptr;
  const ExceptionContext* context = nullptr;
};

// What a report reads of the process, every read tested first.
class CrashMemory {
 public:
  virtual ~CrashMemory() = default;
  // Copies `size` bytes at `address`; false, and nothing read, when any of them is unreadable.
  virtual bool Read(uint64_t address, void* out, std::size_t size) = 0;
  // Whether the bytes are writable stack memory.
  virtual bool Writable(uint64_t address, std::size_t size) = 0;
  // Whether a stack word looks like a return address.
  virtual bool IsCodeLike(uint64_t value) = 0;
  // The module holding `address`: its path (NUL-terminated) and base.
  virtual bool FindModule(uint64_t address, const char*& path, uint64_t& base) = 0;
};

// This process's memory: reads through process_vm_readv, code and modules
// from the executable mappings found by the last Snapshot (not async-signal
// safe: call it before a fault can happen; up to 128 mappings are kept).
class ProcessCrashMemory final : public CrashMemory {
 public:
  void Snapshot();
  bool Read(uint64_t address, void* out, std::size_t size) override;
  bool Writable(uint64_t address, std::size_t size) override;  // readable, see the .cpp
  bool IsCodeLike(uint64_t value) override;
  bool FindModule(uint64_t address, const char*& path, uint64_t& base) override;

 private:
  struct Mapping {
    uint64_t start, end, moduleBase;
    char path[256];
  };
  Mapping mappings_[128] = {};
  std::size_t count_ = 0;
};

// The local date and time a report carries.
struct ReportTime {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};
// `utcNow` (100 ns since 1601) moved by `offsetSeconds` and cut into fields;
// async-signal safe.
ReportTime ReportTimeOf(uint64_t utcNow, int64_t offsetSeconds);

// Writes one report to `fd`. With exception pointers `extra` is a text that
// ends the register part; without them it is the stack address where the
// "EBP" dump and the stack scan start, and neither the first line nor the
// register dumps are written. The text goes out in pieces of at most 628
// characters. Async-signal safe.
void WriteFaultReport(int fd, const ExceptionPointers* pointers, const char* version,
                      const void* extra, const ReportTime& time, CrashMemory& memory);

// Opens (creates, owner-only) `path` for appending a report and makes it
// owner-only when we own it; -1 when it cannot be opened. Async-signal safe.
int OpenReportFile(const char* path);

// The program's log: its path with the extension replaced by "log" (added
// when there is none).
TRM_EXPORT std::string ProgramLogPath(std::string programPath);

// Appends a report to the program's log: -1 when it cannot be opened, else 0.
TRM_EXPORT int32_t DumpPFInfo(const ExceptionPointers* pointers, const char* version, const void* extra);

// Minidumps: written by the dump writer in force, which is given the new
// file. This platform has none by default, so the functions below return 0
// without a file (the "debugging library missing" path) until one is set.
using MiniDumpWriter = std::function<void(int fd, const ExceptionPointers* pointers, int32_t dumpType)>;
TRM_EXPORT MiniDumpWriter SetMiniDumpWriter(MiniDumpWriter writer);

// Creates `file` (owner-only, replacing any, links not followed) and runs the
// writer on it: 1 once that is done, 0 without a writer or a file.
TRM_EXPORT int32_t WriteMiniDumpEx(const ExceptionPointers* pointers, const char* file, int32_t dumpType);
// Dump type 0 into the program's folder under MiniDumpFileName.
TRM_EXPORT int32_t WriteMiniDump(const ExceptionPointers* pointers);
// Dump type 64, no exception, into `folder` (created, one level) of the
// program's folder under DumpFileName.
TRM_EXPORT int32_t WriteDump(const char* folder, const char* prefix);

// The first five characters of the program's file name and "dmp.log".
TRM_EXPORT std::string MiniDumpFileName(std::string_view programPath);
// "<folder>\<prefix>_dump-<pid>-<tid>-YYYYMMDD_HHMMSSmmm.dmp" (folder part
// and prefix empty when null).
TRM_EXPORT std::string DumpFileName(const char* folder, const char* prefix, long pid, long tid,
                                    const SYSTEMTIME& time);
