#pragma once
// The folders a host's catalogue resolves, in one temporary folder: the
// host's (host/, with szINIFILE and the client log there), the Windows
// folder (win/), the system folder (sys/) and the all-users data folder
// (data/, with the kit's data folder data/SESAM/fsv/), for the object's life.
// Administrator batches go to a private run/ folder of its own, so that
// tests in parallel processes never share one.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/library_state.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace testing_support {

class KitFolders {
 public:
  KitFolders()
      : windows_("TRM_WINDOWS_DIR", root_.Native("win")),
        system_("TRM_SYSTEM_DIR", root_.Native("sys")),
        data_("TRM_COMMON_APPDATA_DIR", root_.Native("data")),
        runtime_("XDG_RUNTIME_DIR", root_.Native("run")) {
    for (const char* folder : {"host", "win", "sys", "data"}) mkdir(root_.Native(folder).c_str(), 0755);
    mkdir(root_.Native("run").c_str(), 0700);
    std::filesystem::create_directories(root_.Native("data/SESAM/fsv"));
    SetHostProgramPath(Windows("host", "Host.exe"));
    const std::string ini = Windows("host", "HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  }
  ~KitFolders() {
    SetHostProgramPath("");
    szINIFILE[0] = '\0';
  }
  KitFolders(const KitFolders&) = delete;
  KitFolders& operator=(const KitFolders&) = delete;

  // "host", "win", "sys" or "fsv" (the kit's data folder).
  std::string Native(const std::string& folder, const std::string& name = "") const {
    const std::string base = folder == "fsv" ? root_.Native("data/SESAM/fsv") : root_.Native(folder);
    return name.empty() ? base : base + "/" + name;
  }
  std::string Windows(const std::string& folder, const std::string& name) const {
    return Native(folder) + "\\" + name;
  }
  void Write(const std::string& folder, const std::string& name, const std::string& bytes) const {
    std::ofstream(Native(folder, name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  bool Exists(const std::string& folder, const std::string& name) const {
    return std::filesystem::exists(Native(folder, name));
  }
  std::string Read(const std::string& native) const {
    std::ifstream in(native, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  std::string Log() const { return Read(Native("host", "HOST.log")); }

 private:
  TempFolder root_{"trm_kit"};
  ScopedEnv windows_, system_, data_, runtime_;
};

}  // namespace testing_support
