#include "platform/service_table.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace platform {
namespace {

std::string FichierTable() {
  if (const char* p = std::getenv("TRM_SERVICE_TABLE"); p && *p) return p;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/TRMCall/services";
}

std::string Hex(std::string_view s) {
  static constexpr char kChiffres[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kChiffres[c >> 4];
    out += kChiffres[c & 15];
  }
  return out.empty() ? "-" : out;
}

std::optional<std::string> DeHex(std::string_view s) {
  if (s == "-") return std::string();
  if (s.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (char c : s.substr(i, 2)) {
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else return std::nullopt;
    }
    out += static_cast<char>(v);
  }
  return out;
}

bool MemeNom(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::optional<std::vector<ServiceEntry>> ParseServiceTable(std::string_view text) {
  if (text.size() > kMaxServiceTable) return std::nullopt;
  std::vector<ServiceEntry> entries;
  std::istringstream in{std::string(text)};
  std::string ligne;
  while (std::getline(in, ligne)) {
    if (ligne.empty()) continue;
    std::istringstream champs(ligne);
    std::string f[4], reste;
    if (!(champs >> f[0] >> f[1] >> f[2] >> f[3]) || (champs >> reste)) return std::nullopt;
    auto nom = DeHex(f[0]), affiche = DeHex(f[1]), commande = DeHex(f[2]);
    if (!nom || !affiche || !commande || nom->empty()) return std::nullopt;
    if (f[3] != "2" && f[3] != "3" && f[3] != "4") return std::nullopt;
    entries.push_back({*nom, *affiche, *commande, static_cast<ServiceStartMode>(f[3][0] - '0')});
  }
  return entries;
}

std::string FormatServiceTable(const std::vector<ServiceEntry>& entries) {
  std::string out;
  for (const auto& e : entries)
    out += Hex(e.name) + " " + Hex(e.displayName) + " " + Hex(e.command) + " " +
           std::to_string(static_cast<int>(e.startMode)) + "\n";
  return out;
}

std::optional<std::vector<ServiceEntry>> ListServices() {
  std::ifstream in(FichierTable(), std::ios::binary);
  if (!in) return std::vector<ServiceEntry>{};
  std::string text;
  char tampon[4096];
  while (in.read(tampon, sizeof tampon) || in.gcount() > 0) {
    text.append(tampon, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxServiceTable) return std::nullopt;
  }
  return ParseServiceTable(text);
}

bool RegisterService(const ServiceEntry& entry) {
  if (entry.name.empty()) return false;
  auto entries = ListServices();
  if (!entries) return false;
  bool remplace = false;
  for (auto& e : *entries)
    if (MemeNom(e.name, entry.name)) {
      e = entry;
      remplace = true;
    }
  if (!remplace) entries->push_back(entry);
  const std::filesystem::path fichier = FichierTable();
  std::error_code ec;
  std::filesystem::create_directories(fichier.parent_path(), ec);
  const std::string temporaire = fichier.string() + ".new";
  int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = FormatServiceTable(*entries);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporaire.c_str(), fichier.c_str()) == 0;
  if (!ok) ::unlink(temporaire.c_str());
  return ok;
}

std::string ServiceDataFolder(const ServiceEntry& entry) {
  std::vector<std::string> mots = SplitCommandLine(entry.command);
  for (size_t i = 0; i + 1 < mots.size(); ++i)
    if (mots[i] == "-D") return mots[i + 1];
  return {};
}

bool IsServiceRunning(const ServiceEntry& entry) {
  std::string data = ServiceDataFolder(entry);
  if (data.empty()) return false;
  std::ifstream pid(ToNativePath(data) + "/postmaster.pid");
  long numero = 0;
  if (!(pid >> numero) || numero <= 0 || numero > 0x3fffffff) return false;
  return ::kill(static_cast<pid_t>(numero), 0) == 0 || errno == EPERM;
}

}  // namespace platform
