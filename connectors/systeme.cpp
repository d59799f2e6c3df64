/*
 * Finds processes through procfs, ends them, starts programs and provides the connection waits. A
 * lookup walks the numeric folders of /proc and accepts the first process whose name matches and
 * that is still alive; the same liveness test decides when a process told to stop has gone. The
 * waits go through one shared slot, so a replacement installed there stands in for the real sleep.
 */
#include "connectors/systeme.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/hook_slot.h"
#include "platform/paths.h"

extern char** environ;

namespace dabrel {
namespace {

bool MemeNom(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The program's file name: that of its first argument (as it was started), else the kernel's short name.
std::string NomDuProcessus(const std::string& pid) {
  std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string premier;
  std::getline(cmdline, premier, '\0');
  // The arguments in cmdline are separated by NUL, so the getline above stops after the program.
  // "/usr/bin/foo" gives "foo"; without a slash, npos + 1 wraps to 0 and the whole text is kept.
  if (!premier.empty()) return premier.substr(premier.find_last_of('/') + 1);
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string nom;
  std::getline(comm, nom);
  return nom;
}

// A process that has ended but is not yet reaped counts as ended.
bool Vivant(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string contenu;
  if (!std::getline(stat, contenu)) return false;
  // The name in parentheses may itself hold blanks or ')', so the state letter is looked for from
  // the last ')': in "12 (a) b) S 1" it is the S two places further on.
  size_t fin = contenu.rfind(')');
  return fin != std::string::npos && fin + 2 < contenu.size() && contenu[fin + 2] != 'Z' && contenu[fin + 2] != 'X';
}

platform::HookSlot<TAttente>& Attente() {
  static platform::HookSlot<TAttente> slot;
  return slot;
}

}  // namespace

std::optional<pid_t> IdProcessus(std::string_view nom) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return std::nullopt;
  while (dirent* entree = readdir(proc.get())) {
    std::string pid = entree->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    pid_t id = static_cast<pid_t>(std::stol(pid));
    if (MemeNom(NomDuProcessus(pid), nom) && Vivant(id)) return id;
  }
  return std::nullopt;
}

bool ProcessusEnCours(std::string_view nom) { return IdProcessus(nom).has_value(); }

bool TerminerProcessus(pid_t pid, int delaiMs) {
  // When the signal cannot be sent, a process that is already gone still counts as ended; one that
  // lives gives false.
  if (::kill(pid, SIGTERM) != 0) return !Vivant(pid);
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(delaiMs);
  while (true) {
    ::waitpid(pid, nullptr, WNOHANG);   // reaps it when it is our child
    if (!Vivant(pid)) return true;
    // Tested after the liveness check, so a delay of 0 still looks once before giving up.
    if (std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Ouvrir(const std::string& programme, const std::vector<std::string>& arguments) {
  const std::string chemin = platform::ToNativePath(programme);
  std::vector<std::string> textes{chemin};
  textes.insert(textes.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // textes must be complete here: adding to it later could move the strings and leave these
  // pointers dangling.
  for (std::string& t : textes) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributs;
  posix_spawnattr_init(&attributs);
  sigset_t defaut;
  // Signals ignored in this process would stay ignored in the child; the full set with SETSIGDEF
  // puts them back to their defaults.
  sigfillset(&defaut);
  posix_spawnattr_setsigdefault(&attributs, &defaut);
  posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, chemin.c_str(), nullptr, &attributs, argv.data(), environ);
  posix_spawnattr_destroy(&attributs);
  return rc == 0;
}

void Attendre(int ms) {
  if (TAttente attente = Attente().Get()) {
    attente(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TAttente SetAttente(TAttente attente) { return Attente().Set(std::move(attente)); }

}  // namespace dabrel
