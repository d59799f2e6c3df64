#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/errors.h"

extern char** environ;

namespace platform {
namespace {

// waitid's id type for a pidfd (Linux 5.4), which the C library's header
// does not name.
const auto kIdPidfd = static_cast<idtype_t>(3);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The argument that starts at `i` (not a blank); `i` moves past it.
std::string NextArgument(std::string_view line, size_t& i) {
  std::string arg;
  bool quoted = false;
  while (i < line.size() && (quoted || !IsBlank(line[i]))) {
    if (line[i] == '\\') {
      size_t run = 0;
      for (; i < line.size() && line[i] == '\\'; ++i) ++run;
      bool beforeQuote = i < line.size() && line[i] == '"';
      arg.append(beforeQuote ? run / 2 : run, '\\');
      if (beforeQuote && run % 2 == 1) {
        arg += '"';
        ++i;
      }
    } else if (line[i] == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        arg += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      arg += line[i++];
    }
  }
  return arg;
}

// The ended program's status (see Process::ExitStatus); nullopt while it runs.
std::optional<int> ReapPidfd(int pidfd) {
  siginfo_t info{};
  int result;
  do {
    result = waitid(kIdPidfd, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
  } while (result < 0 && errno == EINTR);
  // Reaped elsewhere (SIGCHLD ignored, or the host's own wait): ended all the same.
  if (result < 0) return errno == ECHILD ? std::optional<int>(-1) : std::nullopt;
  if (info.si_pid == 0) return std::nullopt;
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// Programs whose handle went while they ran. One thread polls their pidfds
// and reaps each as it ends; it runs while there is one to wait for. Never
// destroyed: its thread may outlive every other object.
class Orphans {
 public:
  static Orphans& Instance() {
    static Orphans* const orphans = new Orphans;
    return *orphans;
  }

  // Takes `pidfd` (owned).
  void Adopt(int pidfd) {
    std::lock_guard lock(mutex_);
    pidfds_.push_back(pidfd);
    if (running_) {
      const uint64_t one = 1;
      if (::write(wake_, &one, sizeof one) < 0) {
        // The counter is full: the thread is due to look at the list anyway.
      }
      return;
    }
    try {
      std::thread([this] { Watch(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      // No thread to be had now: the next program left running starts one.
    }
  }

 private:
  Orphans() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  void Watch() {
    std::vector<pollfd> polled;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        std::erase_if(pidfds_, [](int pidfd) {
          if (!ReapPidfd(pidfd)) return false;
          ::close(pidfd);
          return true;
        });
        if (pidfds_.empty()) {
          running_ = false;
          return;
        }
        polled.assign(1, pollfd{wake_, POLLIN, 0});
        for (const int pidfd : pidfds_) polled.push_back(pollfd{pidfd, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) {
        // The list stays for the thread that the next program left running starts.
        std::lock_guard lock(mutex_);
        running_ = false;
        return;
      }
      uint64_t count;
      if (::read(wake_, &count, sizeof count) < 0) {
        // Nothing new: a program ended.
      }
    }
  }

  std::mutex mutex_;
  std::vector<int> pidfds_;
  bool running_ = false;
  const int wake_;
};

// The posix_spawn attributes of every start: no blocked signal, every
// disposition at its default.
struct Attributes {
  Attributes() {
    posix_spawnattr_init(&value);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&value, &none);
    posix_spawnattr_setsigdefault(&value, &all);
    posix_spawnattr_setflags(&value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~Attributes() { posix_spawnattr_destroy(&value); }
  posix_spawnattr_t value;
};

// The child's descriptors and folder: the standard three (on /dev/null when
// quiet) and the executable's descriptor, which its close-on-exec flag closes
// once the program runs from it.
struct FileActions {
  explicit FileActions(const StartOptions& options) {
    posix_spawn_file_actions_init(&value);
    if (options.folder) posix_spawn_file_actions_addchdir_np(&value, options.folder);
    if (options.quiet)
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&value, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    const int kept = options.executable;
    if (kept > STDERR_FILENO) {
      // A close of a descriptor that is not open is passed over.
      for (int fd = STDERR_FILENO + 1; fd < kept; ++fd) posix_spawn_file_actions_addclose(&value, fd);
      posix_spawn_file_actions_addclosefrom_np(&value, kept + 1);
    } else {
      posix_spawn_file_actions_addclosefrom_np(&value, STDERR_FILENO + 1);
    }
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  posix_spawn_file_actions_t value;
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size()) return words;
  if (line[i] == '"') {
    size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) close = line.size();
    words.emplace_back(line.substr(i + 1, close - i - 1));
    i = close == line.size() ? close : close + 1;
  } else {
    size_t end = i;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    words.emplace_back(line.substr(i, end - i));
    i = end;
  }
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    words.push_back(NextArgument(line, i));
  }
  return words;
}

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv, const StartOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  std::string file = argv[0];
  if (options.executable >= 0) {
    if (options.executable <= STDERR_FILENO || fcntl(options.executable, F_SETFD, FD_CLOEXEC) != 0) {
      SetLastError(kErrorInvalidHandle);
      return nullptr;
    }
    file = "/proc/self/fd/" + std::to_string(options.executable);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const Attributes attributes;
  const FileActions actions(options);
  pid_t child = 0;
  const bool withPath = file.find('/') != std::string::npos;
  const int error =
      withPath ? posix_spawn(&child, file.c_str(), &actions.value, &attributes.value, args.data(), environ)
               : posix_spawnp(&child, file.c_str(), &actions.value, &attributes.value, args.data(), environ);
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

Process::~Process() {
  if (Reap()) return;
  // Still running: the reaper's own descriptor, as ours closes with the handle.
  const int pidfd = fcntl(Fd(), F_DUPFD_CLOEXEC, 0);
  if (pidfd >= 0) Orphans::Instance().Adopt(pidfd);
}

bool Process::Reap() {
  if (!exitStatus_) exitStatus_ = ReapPidfd(Fd());
  return exitStatus_.has_value();
}

bool Process::TakeSignal() {
  Reap();
  return true;
}

std::optional<int> RunToEnd(const std::vector<std::string>& argv, const StartOptions& options) {
  const std::unique_ptr<Process> process = Process::Start(argv, options);
  if (!process) return std::nullopt;
  if (WaitForOne(*process, kInfinite) != kWaitObject0) return std::nullopt;
  return process->ExitStatus();
}

}  // namespace platform
