#pragma once
// Files exchanged with the server (requests of class 0x1A): server files by
// folder word and name, downloaded into the local cache (this library's
// folder + "CACHE\") with the server's times, or uploaded with an overwrite
// question; file parameters by id. Data moves in chunks of at most 65520
// bytes; an upload chunk is the 4-byte file id and up to 65516 bytes.
//
// Safety rules of ours: a cache name must stay inside the cache folder
// ("..", a leading separator, a drive or a path over 259 characters give -2
// and nothing is sent or written); a download lands in a temporary file
// renamed over the target once complete, so a failure leaves the previous
// file; a chunk answer over 65520 bytes, or shorter than its result, fails
// with -2; a read failure during an upload closes the server file and gives
// -2, never a short success. Share modes do not exist here; a file's
// creation time is sent when the file system knows it and is never set.
#include <cstdint>
#include <string>

#include "base/export.h"
#include "base/filetime.h"

namespace filetransfer {

constexpr uint32_t kUpload = 0x80000000;
constexpr uint32_t kReplace = 0x01000000;
constexpr uint32_t kCallerPath = 0x00020000;
constexpr uint32_t kChunk = 65520;
constexpr uint32_t kUploadData = 65516;
constexpr int32_t kExists = 0x7FFFFFFA;

struct FileHeader {
  uint32_t folderWord;
  FILETIME creation;
  FILETIME lastAccess;
  FILETIME lastWrite;
  uint32_t zero;
};
static_assert(sizeof(FileHeader) == 32);

struct FileOpenAnswer {
  uint32_t fileId;
  FILETIME creation;
  FILETIME lastAccess;
  FILETIME lastWrite;
  uint32_t size;
};
static_assert(sizeof(FileOpenAnswer) == 32);

// Whether a server file name may become a cache path.
bool IsContainedCacheName(const std::string& name);

// Tests put the cache elsewhere (empty: this library's folder again).
void SetLocalCacheDirForTesting(std::string folder);

}  // namespace filetransfer

extern "C" {
using FileProgressCallback = int32_t (*)(void* data);

TRM_EXPORT int32_t NetCall_GetFile(uint32_t folderWord, const char* name, char* localPath);
TRM_EXPORT int32_t NetCall_SetFile(uint32_t folderWord, const char* localPath, char* nameOut);
TRM_EXPORT int32_t NetCall_FindFile(uint32_t folderWord, const char* name, char** answer);
TRM_EXPORT int32_t NetCall_DeleteFile(uint32_t folderWord, const char* path);
TRM_EXPORT int32_t NetCall_GetFileParam(uint32_t id, const char* localPath);
TRM_EXPORT int32_t NetCall_SetFileParam(const char* localPath, uint32_t* id);
TRM_EXPORT int32_t NetCall_SetFileParamCB(const char* localPath, uint32_t* id, FileProgressCallback callback,
                                          void* data, uint32_t maximum);
// The cache folder's path into a buffer of 260 bytes; returns its length.
TRM_EXPORT int32_t GetLocalCacheDir(char* buffer);
// Into `output` (260 bytes): with a prefix of more than 4 characters the
// temporary folder (else the Windows folder when it does not exist) followed
// by the prefix, nothing created; otherwise a new unique empty file there
// named by the prefix (empty text when none can be made). Returns `output`.
TRM_EXPORT char* GetTempFileNameA(char* output, const char* prefix);
}
