/*
 * Captures a child process in a single loop on the calling thread. CaptureConsoleOutput builds the
 * argument and environment arrays, spawns the child, then alternates a non-blocking waitpid with a
 * bounded wait on the pipe. LireBloc passes what is readable to the callback, and TraiterMessages
 * runs in between, so window handlers can run while a capture is still in progress.
 */
#include "connectors/postgres_console.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/message_queue.h"
#include "platform/text.h"

extern char** environ;

namespace dabrel {
namespace {

constexpr size_t kBloc = 2400;
constexpr int kAttenteMs = 100;

// The result points into `textes`, which must outlive it and stay unchanged; posix_spawn needs the
// closing null pointer.
std::vector<char*> Pointeurs(std::vector<std::string>& textes) {
  std::vector<char*> p;
  for (auto& t : textes) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// The caller's environment with `ajouts` replacing entries of the same name.
std::vector<std::string> Environnement(const std::vector<std::string>& ajouts) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entree(*e);
    bool remplacee = false;
    for (const auto& a : ajouts) {
      size_t egal = a.find('=');
      // The comparison includes the "=", so "PGPORT=1" does not replace "PGPORTX=2". An addition
      // without "=" replaces nothing but is still appended.
      if (egal != std::string::npos && entree.substr(0, egal + 1) == std::string_view(a).substr(0, egal + 1))
        remplacee = true;
    }
    if (!remplacee) env.emplace_back(entree);
  }
  env.insert(env.end(), ajouts.begin(), ajouts.end());
  return env;
}

// Reads one chunk; false at end of file or on an error other than "try again".
bool LireBloc(int fd, const TSortieConsole& sortie, bool& vide) {
  char tampon[kBloc];
  ssize_t n = ::read(fd, tampon, sizeof tampon);
  // `vide` ends the caller's drain loop while the pipe stays open; an interrupted read leaves it
  // false and is simply tried again.
  vide = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (vide || (n < 0 && errno == EINTR)) return true;
  if (n <= 0) return false;
  if (sortie) sortie(platform::Utf8ToW1252(std::string_view(tampon, static_cast<size_t>(n))));
  TraiterMessages();
  return true;
}

// An exit with 3 gives 3; a child killed by signal 9 gives 137.
int Statut(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

void TraiterMessages() {
  platform::Message m;
  while (platform::PeekMessage(m, true)) {
    platform::TranslateMessage(m);
    platform::DispatchMessage(m);
  }
}

int CaptureConsoleOutput(const CommandeConsole& commande, const TSortieConsole& sortie) {
  if (commande.argv.empty()) return -1;
  int tube[2];
  // Close-on-exec keeps the two raw pipe ends out of the child; the copies made by dup2 stay open
  // there.
  if (::pipe2(tube, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, tube[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, tube[1], STDERR_FILENO);
  std::vector<std::string> args = commande.argv;
  std::vector<std::string> env = Environnement(commande.env);
  std::vector<char*> argv = Pointeurs(args), envp = Pointeurs(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(tube[1]);
  if (rc != 0) {
    ::close(tube[0]);
    return -1;
  }
  ::fcntl(tube[0], F_SETFL, ::fcntl(tube[0], F_GETFL) | O_NONBLOCK);

  int status = 0;
  bool ouvert = true;
  for (;;) {
    pid_t fini = ::waitpid(pid, &status, WNOHANG);
    if (fini == pid) break;
    if (fini < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    // Once the pipe has ended but the child still runs, the empty poll serves as a sleep, without
    // which this loop would spin.
    if (ouvert) {
      pollfd p{tube[0], POLLIN, 0};
      if (::poll(&p, 1, kAttenteMs) > 0) {
        bool vide = false;
        while (ouvert && !vide) ouvert = LireBloc(tube[0], sortie, vide);
      }
    } else {
      ::poll(nullptr, 0, kAttenteMs);
    }
    TraiterMessages();
  }
  // The tail: what the pipe holds now, without waiting for writers that are left.
  bool vide = false;
  while (ouvert && !vide) ouvert = LireBloc(tube[0], sortie, vide);
  ::close(tube[0]);
  return status == -1 ? -1 : Statut(status);
}

}  // namespace dabrel
