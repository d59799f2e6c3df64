#include "platform/drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

std::mutex verrou;
DriveProvider fournisseur;

std::string AvecBarre(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

// A mountinfo path field: blanks and others come as \ooo.
std::string Deplier(const std::string& champ) {
  std::string out;
  for (size_t i = 0; i < champ.size(); ++i) {
    if (champ[i] == '\\' && i + 3 < champ.size()) {
      int v = 0;
      bool ok = true;
      for (size_t j = 1; j <= 3; ++j) {
        char c = champ[i + j];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += champ[i];
  }
  return out;
}

bool AmovibleSysfs(const std::string& device) {
  std::error_code ec;
  std::filesystem::path bloc = std::filesystem::canonical("/sys/dev/block/" + device, ec);
  if (ec) return false;
  // A partition's flag is its disk's.
  for (const auto& dossier : {bloc, bloc.parent_path()}) {
    std::ifstream f(dossier / "removable");
    int v = 0;
    if (f >> v) return v == 1;
  }
  return false;
}

std::vector<std::string> SystemDrives() {
  std::ifstream f("/proc/self/mountinfo");
  std::stringstream text;
  text << f.rdbuf();
  return FixedMounts(text.str(), AmovibleSysfs);
}

std::optional<DriveSpace> SystemSpace(const std::string& root) {
  struct statvfs s {};
  if (::statvfs(root.c_str(), &s) != 0) return std::nullopt;
  return DriveSpace{static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize),
                    static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize)};
}

}  // namespace

std::vector<std::string> FixedMounts(const std::string& mountinfo,
                                     const std::function<bool(const std::string& device)>& removable) {
  std::vector<std::string> mounts;
  std::istringstream in(mountinfo);
  std::string ligne;
  while (std::getline(in, ligne)) {
    std::istringstream champs(ligne);
    std::vector<std::string> f;
    for (std::string c; champs >> c;) f.push_back(c);
    auto tiret = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || tiret == f.end() || f.end() - tiret < 3) continue;
    const std::string& source = *(tiret + 2);
    if (source.rfind("/dev/", 0) != 0 || removable(f[2])) continue;
    std::string point = AvecBarre(Deplier(f[4]));
    if (std::find(mounts.begin(), mounts.end(), point) == mounts.end()) mounts.push_back(point);
  }
  return mounts;
}

DriveProvider SetDriveProvider(DriveProvider provider) {
  std::lock_guard<std::mutex> l(verrou);
  std::swap(provider, fournisseur);
  return provider;
}

std::vector<std::string> FixedDrives() {
  std::unique_lock<std::mutex> l(verrou);
  auto f = fournisseur.fixedDrives;
  l.unlock();
  return f ? f() : SystemDrives();
}

std::optional<DriveSpace> GetDriveSpace(const std::string& root) {
  std::unique_lock<std::mutex> l(verrou);
  auto f = fournisseur.space;
  l.unlock();
  return f ? f(root) : SystemSpace(root);
}

std::string DriveHolding(const std::vector<std::string>& drives, const std::string& path) {
  std::string meilleur;
  for (const auto& d : drives) {
    std::string racine = AvecBarre(d);
    if ((path.rfind(racine, 0) == 0 || AvecBarre(path) == racine) && racine.size() > meilleur.size()) meilleur = racine;
  }
  return meilleur;
}

}  // namespace platform
