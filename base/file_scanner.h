#pragma once
// TFileScanner walks a folder, optionally with its sub-folders, and reports
// every entry whose full path matches a wildcard pattern through OnFile; two
// more hooks let a derived class refuse or follow the descent into each
// folder. Symbolic links are never followed, so a walk cannot loop. Paths are
// Windows-1252 path text written with "\".
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/export.h"
#include "base/find_data.h"

// Where a scan shows its progress: the folder being read, then the time taken.
using ScanStatusWindow = std::function<void(std::string_view text)>;

class TRM_EXPORT TFileScanner {
 public:
  TFileScanner() = default;

  // One scan. Nothing for an empty pattern. The pattern path (slashes read as
  // "\") is matched whole against each full path with MatchWildcardA, so a "*"
  // spans folders. The walk starts in the text before the first wildcard, up
  // to its last "\" or ":" (so "C:*.tmp" starts in "C:\"); without one, in the
  // current folder, and the full paths are then the bare names. With
  // `recursive`, sub-folders are entered (never reported, and never entered
  // through a link); without it every entry is matched, folders included.
  void Scan(std::string_view patternPath, bool recursive);

  // The two steps of the walk. Entries of the starting folder have depth 1.
  void ScanDirectory(const std::string& folder, int32_t depth);
  void ProcessEntry(const std::string& folder, int32_t depth, const TFindData& data);

  // One matching entry; the default does nothing.
  virtual void OnFile(const std::string& fullPath, int32_t depth, const TFindData* data);
  // Before a folder (path with a trailing "\") is read; false skips its
  // content and its OnLeaveDirectory. `data` is null for the starting folder.
  virtual bool OnEnterDirectory(const std::string& folder, int32_t depth, const TFindData* data);
  // After a folder's content; the default does nothing.
  virtual void OnLeaveDirectory(const std::string& folder, int32_t depth, const TFindData* data);

  std::string directory;  // where the last scan started ("" for the current folder)
  std::string pattern;    // the last scan's pattern path
  bool recursive = false;
  // Gets the folder being read and, at the end, "File scan completed in ...
  // sec."; empty: no progress is shown. It stays across scans.
  ScanStatusWindow statusWindow;

 protected:
  // Scanners live as local objects: none is deleted through this class.
  ~TFileScanner() = default;
};
