#pragma once
// The programs the connectors start: an argument vector (never a shell),
// extra environment entries on top of ours (secrets go there, never in the
// arguments), a working folder, and optionally a file as standard input.
// `Executer` waits for the program and returns its exit status with its
// output (standard output and error, the first kSortieMax bytes kept);
// `Demarrer` does not wait (the child is reaped when it ends). Both raise
// EDatabaseError when the program cannot start. Every start is shown first
// to the observer, when one is installed (tests record them).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dabrel {

inline constexpr size_t kSortieMax = 64 * 1024;

struct Lancement {
  std::vector<std::string> argv;          // native paths and texts
  std::vector<std::string> environnement; // "NAME=value" added to ours
  std::string dossier;                    // working folder (native), empty: ours
  std::string entree;                     // standard input from this file (native), empty: none
};

struct ResultatLancement {
  int statut = -1;   // the exit status, 128 + the signal's number when killed
  std::string sortie;
};

ResultatLancement Executer(const Lancement& lancement);
void Demarrer(const Lancement& lancement);

using ObservateurLancements = std::function<void(const Lancement&)>;
// Installs the observer (empty: none); returns the previous one.
ObservateurLancements SetObservateurLancements(ObservateurLancements observateur);

}  // namespace dabrel
