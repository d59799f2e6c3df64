#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errors.h"

extern char** environ;

namespace platform {
namespace {

// waitid's id type for a pidfd (Linux 5.4), which the C library's header
// does not name.
const auto kIdPidfd = static_cast<idtype_t>(3);

}  // namespace

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t child = 0;
  const bool withPath = argv[0].find('/') != std::string::npos;
  const int error = withPath ? posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ)
                             : posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    SetLastErrorFromErrno(error);
    return nullptr;
  }
  // The child is ours and not yet reaped, so its id cannot have been reused.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) {
    const int openError = errno;
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    SetLastErrorFromErrno(openError);
    return nullptr;
  }
  return std::unique_ptr<Process>(new Process(pidfd, static_cast<uint32_t>(child)));
}

Process::Process(int pidfd, uint32_t id) : Handle(pidfd, POLLIN), id_(id) {}

Process::~Process() { Reap(); }

bool Process::Reap() {
  if (exitStatus_) return true;
  siginfo_t info{};
  int result;
  do {
    result = waitid(kIdPidfd, static_cast<id_t>(Fd()), &info, WEXITED | WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // Reaped elsewhere (SIGCHLD ignored, or the host's own wait): ended all the same.
    if (errno == ECHILD) exitStatus_ = -1;
    return exitStatus_.has_value();
  }
  if (info.si_pid == 0) return false;
  exitStatus_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return true;
}

bool Process::TakeSignal() {
  Reap();
  return true;
}

}  // namespace platform
