#include "base/spawn_wait.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string_view>

#include "platform/errors.h"

extern char** environ;

std::optional<int> SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return std::nullopt;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.folder) posix_spawn_file_actions_addchdir_np(&actions, options.folder);
  if (options.quiet)
    for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const char* file = options.executable ? options.executable : args[0];
  const bool withPath = std::string_view(file).find('/') != std::string_view::npos;
  const int error = withPath ? posix_spawn(&child, file, &actions, &attributes, args.data(), environ)
                             : posix_spawnp(&child, file, &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    platform::SetLastErrorFromErrno(error);
    return std::nullopt;
  }
  if (!options.wait) return 0;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
