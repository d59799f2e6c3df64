#pragma once
// What the connectors ask of the system: running processes by name (the
// program's file name, compared without regard to case, read from procfs),
// ending one (SIGTERM, then a bounded wait for it to go), starting a program
// as the shell's "open" verb does (here posix_spawn with the arguments as
// they are, never through a shell, not waited for), and the waits of the
// connection steps, which tests replace.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dabrel {

bool ProcessusEnCours(std::string_view nom);
std::optional<pid_t> IdProcessus(std::string_view nom);
// Sends SIGTERM and waits up to `delaiMs` for the process to end; true when it has.
bool TerminerProcessus(pid_t pid, int delaiMs = 5000);
// Starts `programme` (a Windows-style path) with `arguments`; false when it could not start.
bool Ouvrir(const std::string& programme, const std::vector<std::string>& arguments);

// Waits `ms` milliseconds, or runs the installed replacement.
void Attendre(int ms);
using TAttente = std::function<void(int ms)>;
TAttente SetAttente(TAttente attente);

}  // namespace dabrel
