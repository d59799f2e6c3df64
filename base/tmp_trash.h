#pragma once
// Removal of old temporary files beside the host program: "gvs*.tmp" and
// "upd*.tmp" in the program's folder (not its sub-folders) whose latest time
// (creation, last access or last write) is at least the age limit ago. The
// host's ini ([TrashTmpFiles] MinAge, in days) sets the limit: "0" or a
// negative number turns the cleaning off, more than 365 counts as 365, and a
// missing, empty or non-numeric value as 7.
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/file_scanner.h"

// Collects the files old enough to go.
class TRM_EXPORT TTmpTrashScanner : public TFileScanner {
 public:
  explicit TTmpTrashScanner(int32_t minAgeSeconds) : minAge(minAgeSeconds) {}
  void OnFile(const std::string& fullPath, int32_t depth, const TFindData* data) override;

  int32_t minAge;                  // seconds
  std::vector<std::string> found;  // full paths
};

// The cleaning of the host program's folder, with the ini beside the program
// (its path with the extension ".ini"). The folder is taken once per process.
TRM_EXPORT void TrashTmpFiles();

// The same cleaning of `folder` (path text with a trailing separator) under
// the settings of `iniPath`.
TRM_EXPORT void TrashTmpFilesIn(const std::string& folder, const std::string& iniPath);
