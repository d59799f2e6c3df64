#include "base/fault_handler.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <ucontext.h>
#include <unistd.h>

#include "base/crash_dump.h"
#include "base/module_info.h"
#include "platform/clock.h"

namespace {

// Prepared at installation, read by the handler only.
struct HandlerState {
  char reportPath[4096];
  char version[256];
  char extra[256];
  int64_t utcOffsetSeconds;
  ProcessCrashMemory memory;
};
HandlerState gState;
alignas(16) char gAlternateStack[64 * 1024];

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void Copy(char* out, std::size_t size, const std::string& text) {
  const std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

ExceptionContext ContextOf(const ucontext_t* uc) {
  ExceptionContext c;
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  c.edi = static_cast<uint64_t>(r[REG_RDI]);
  c.esi = static_cast<uint64_t>(r[REG_RSI]);
  c.ebx = static_cast<uint64_t>(r[REG_RBX]);
  c.edx = static_cast<uint64_t>(r[REG_RDX]);
  c.ecx = static_cast<uint64_t>(r[REG_RCX]);
  c.eax = static_cast<uint64_t>(r[REG_RAX]);
  c.ebp = static_cast<uint64_t>(r[REG_RBP]);
  c.esp = static_cast<uint64_t>(r[REG_RSP]);
  c.eip = static_cast<uint64_t>(r[REG_RIP]);
  c.eflags = static_cast<uint64_t>(r[REG_EFL]);
  if (uc->uc_mcontext.fpregs) {
    c.controlWord = uc->uc_mcontext.fpregs->cwd;
    c.statusWord = uc->uc_mcontext.fpregs->swd;
    c.tagWord = uc->uc_mcontext.fpregs->ftw;
  }
#else
  (void)uc;
#endif
  return c;
}

void OnFault(int signal, siginfo_t* info, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  const ExceptionContext c = ContextOf(uc);
  ExceptionRecord record;
  record.code = ExceptionCodeOfSignal(signal, info->si_code);
  record.address = c.eip;
  if (record.code == kExceptionAccessViolation) {
    record.parameterCount = 2;
#if defined(__x86_64__)
    record.parameters[0] = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;  // page-fault error: write
#endif
    record.parameters[1] = reinterpret_cast<uint64_t>(info->si_addr);
  }
  const ExceptionPointers pointers{&record, &c};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t utc = (static_cast<uint64_t>(now.tv_sec) + 11644473600ULL) * 10'000'000 +
                       static_cast<uint64_t>(now.tv_nsec) / 100;
  const int fd = OpenReportFile(gState.reportPath);
  if (fd >= 0) {
    WriteFaultReport(fd, &pointers, gState.version, gState.extra, ReportTimeOf(utc, gState.utcOffsetSeconds),
                     gState.memory);
    close(fd);
  }
  // SA_RESETHAND restored the default action: returning re-runs the faulting
  // instruction (or the signal is raised again for one sent by kill).
  if (info->si_code <= 0) raise(signal);
}

}  // namespace

uint32_t ExceptionCodeOfSignal(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return kExceptionAccessViolation;
    case SIGBUS: return 0xC0000006;  // in-page error
    case SIGILL: return 0xC000001D;  // illegal instruction
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        default: return 0xC0000090;  // invalid floating-point operation
      }
    default: return 0xE0000000u | static_cast<uint32_t>(signal);
  }
}

bool InstallFaultHandler(const FaultHandlerSettings& settings) {
  Copy(gState.reportPath, sizeof gState.reportPath,
       settings.reportPath.empty() ? ProgramLogPath(GetModuleFileNameStr(nullptr)) : settings.reportPath);
  Copy(gState.version, sizeof gState.version, settings.version);
  Copy(gState.extra, sizeof gState.extra, settings.extra);
  platform::TimeZone zone;
  const platform::TimeZoneState state = platform::Clock().ReadTimeZone(zone);
  const int32_t bias = zone.bias + (state == platform::kTimeZoneDaylight ? zone.daylightBias : zone.standardBias);
  gState.utcOffsetSeconds = state == platform::kTimeZoneInvalid ? 0 : -int64_t{bias} * 60;
  gState.memory.Snapshot();

  stack_t stack{};
  stack.ss_sp = gAlternateStack;
  stack.ss_size = sizeof gAlternateStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  bool installed = true;
  for (const int signal : kSignals) installed = sigaction(signal, &action, nullptr) == 0 && installed;
  return installed;
}
