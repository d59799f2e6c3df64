#pragma once
// A temporary folder holding the configuration ini (szINIFILE points to its
// HOST.INI for the object's life) and the client log beside it.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "client/library_state.h"
#include "platform/profile.h"
#include "testing/temp_folder.h"

namespace testing_support {

class IniFolder {
 public:
  IniFolder() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  }
  ~IniFolder() { szINIFILE[0] = '\0'; }
  IniFolder(const IniFolder&) = delete;
  IniFolder& operator=(const IniFolder&) = delete;

  void Set(std::string_view section, std::string_view key, std::string_view value) const {
    platform::WriteProfileString(szINIFILE, section, key, value);
  }
  // The default client log's content ("" when there is none).
  std::string Log() const {
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
};

}  // namespace testing_support
