#pragma once
// Directory entries as a listing gives them: attributes with Windows' values,
// the three file times and the size, and the name as Windows-1252 text. A
// symbolic link is marked kFileAttributeReparsePoint and carries its target's
// attributes, times and size (its own when the target is missing), so that
// walkers can refuse to follow it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "base/filetime.h"

constexpr uint32_t kFileAttributeReadOnly = 0x01;  // the owner may not write it
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;  // none of the others
constexpr uint32_t kFileAttributeReparsePoint = 0x400;  // a symbolic link
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

struct TFindData {
  uint32_t attributes = 0;
  FILETIME creationTime{};  // the birth time where the file system keeps one, else the change time
  FILETIME lastAccessTime{};
  FILETIME lastWriteTime{};
  uint64_t size = 0;
  std::string name;  // the entry's own name, without its folder
};

// A moment given as seconds and nanoseconds since 1970 (UTC) as a file time;
// moments before 1601 give 0.
TRM_EXPORT FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// The entry at `path` (path text). False, with the last error set, when
// nothing is there.
TRM_EXPORT bool ReadFindData(std::string_view path, TFindData& data);

// Replaces `entries` with those of `folder` except "." and "..", in the
// system's order. Names that path text cannot spell (no Windows-1252 form, or
// a "\" in them) are left out, since no call could reach them by that text.
// False, with the last error set, when the folder cannot be listed.
TRM_EXPORT bool ReadDirectory(std::string_view folder, std::vector<TFindData>& entries);
