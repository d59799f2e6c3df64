/*
 * Starts child programs with posix_spawn. Both entry points go through Lancer, which shows the
 * request to the observer, prepares the child's descriptors, folder, arguments and environment,
 * and returns its id or throws. Executer then drains a pipe before collecting the exit status,
 * while Demarrer leaves the wait to a detached thread. The observer is shared between threads and
 * guarded by a mutex.
 */
#include "connectors/processus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "importtool/errors.h"

extern char** environ;

namespace dabrel {
namespace {

std::mutex verrou;
ObservateurLancements observateur;

// The pointers refer into `textes`, which must stay alive and unchanged while they are used.
std::vector<char*> Pointeurs(std::vector<std::string>& textes) {
  std::vector<char*> p;
  for (auto& t : textes) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Starts the program, its output to `sortie` (-1: ours); its id.
pid_t Lancer(const Lancement& l, int sortie) {
  {
    // The lock is held during the call, so an observer must not start a program or replace the
    // observer: this mutex is not recursive.
    std::lock_guard<std::mutex> garde(verrou);
    if (observateur) observateur(l);
  }
  if (l.argv.empty()) throw importtool::EDatabaseError("Aucun programme à lancer");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!l.entree.empty()) posix_spawn_file_actions_addopen(&actions, 0, l.entree.c_str(), O_RDONLY, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (sortie >= 0) {
    // The copies made on 1 and 2 survive the exec; the pipe's own descriptors are close-on-exec
    // and do not.
    posix_spawn_file_actions_adddup2(&actions, sortie, 1);
    posix_spawn_file_actions_adddup2(&actions, sortie, 2);
  }
  if (!l.dossier.empty()) posix_spawn_file_actions_addchdir_np(&actions, l.dossier.c_str());
  std::vector<std::string> args(l.argv), env(l.environnement);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  auto argp = Pointeurs(args), envp = Pointeurs(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw importtool::EDatabaseError("Impossible de lancer " + l.argv[0] + " : " + std::strerror(rc));
  return pid;
}

int Attendre(pid_t pid) {
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
}

}  // namespace

ResultatLancement Executer(const Lancement& lancement) {
  int tube[2];
  if (::pipe2(tube, O_CLOEXEC) != 0) throw importtool::EDatabaseError("pipe impossible");
  pid_t pid;
  try {
    pid = Lancer(lancement, tube[1]);
  } catch (...) {
    ::close(tube[0]);
    ::close(tube[1]);
    throw;
  }
  ::close(tube[1]);
  ResultatLancement r;
  char tampon[4096];
  // Zero comes once every write end is closed, hence the parent closing its own first. With 65000
  // bytes kept, a read of 4096 adds 536; later ones add nothing but still keep the child from
  // blocking.
  for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Read to the end, keep the beginning.
    r.sortie.append(tampon, std::min<size_t>(n, kSortieMax - std::min(kSortieMax, r.sortie.size())));
  }
  ::close(tube[0]);
  r.statut = Attendre(pid);
  return r;
}

void Demarrer(const Lancement& lancement) {
  pid_t pid = Lancer(lancement, -1);
  std::thread([pid] { Attendre(pid); }).detach();
}

ObservateurLancements SetObservateurLancements(ObservateurLancements nouveau) {
  std::lock_guard<std::mutex> garde(verrou);
  std::swap(observateur, nouveau);
  return nouveau;
}

}  // namespace dabrel
