#pragma once
// Access rights of files and folders, as the administrator commands open them
// to every user. Paths are Windows-style text (Windows-1252).
//
// The Everyone group is the "other" class of the permission bits; rights
// inherited by files and subfolders become the folder's default access list
// where the file system keeps access lists.
#include <cstdint>
#include <functional>
#include <string>

#include "base/export.h"

inline constexpr uint32_t kWinWorldSid = 1;  // the Everyone group
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kObjectInherit = 1;
inline constexpr uint32_t kContainerInherit = 2;

// Gives the group the rights of `accessMask` with one rule: nothing becomes
// writable by others. Read and execute (execute on folders and on files
// their owner may run) are given to others as asked, their write right is
// taken away; write (or all) access is given to the owner and the owning
// group instead, with read, and execute where it applies, and others then
// read (and run). The owner's and the group's other rights stay.
// False for a group other than Everyone (error 87) or a failure to change it.
// Links are not followed.
TRM_EXPORT bool SetFileDirAccess(const char* path, uint32_t wellKnownGroup, uint32_t accessMask,
                                 uint32_t inheritance);

// Queues "AllowFullAccess|<path>" through ProcessAdminCommand for a file we
// may not write; nothing for a folder, a missing file or one we may write.
TRM_EXPORT void AllowFullFileAccess(const char* batchFile, const char* path);
// The same for every file of a folder tree, then for each folder in which a
// file was refused or no new file can be made. Links are not entered; names
// that a batch line cannot hold ("|", line ends) are passed over.
TRM_EXPORT void AllowFullDirTreeAccess(const char* batchFile, const char* folder);

// How the two above test access (native paths): whether a file may be
// written, whether a new file can be made in a folder. The default asks the
// system (the file's write permission for our effective user; creating and
// deleting "_Test_Access_.tmp"). Returns the previous one; an empty function
// restores the default.
struct AccessProbe {
  std::function<bool(const std::string& file)> canWrite;
  std::function<bool(const std::string& folder)> canCreateIn;
};
TRM_EXPORT AccessProbe SetAccessProbe(AccessProbe probe);
