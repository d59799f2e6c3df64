#pragma once
// Binary objects (blobs) kept by the server, by blob id (0 is "none").
// Files are read and written through Windows-style paths (the native form
// for the system calls). Every path closes its file.
#include <cstdint>

#include "base/export.h"

namespace blobs {

constexpr uint32_t kWrite = 0x110000;
constexpr uint32_t kRead = 0x100001;
constexpr uint32_t kReadWithFlag = 0x100003;
constexpr uint32_t kSize = 0x100000;
// DB_ReadBlob's size that makes `buffer` a file name.
constexpr int32_t kToFile = -11;
// Files of this size or more are not sent.
constexpr uint64_t kMaxFileSize = 0x1000000;
// The largest blob written to a file.
constexpr int32_t kMaxFileBlob = 0x7FFFFFF8;

}  // namespace blobs

extern "C" {

// Request 0x110000 with {u32 blob id, u32 flag byte, data}: the blob's id
// (the result when 0 or more), 0 on failure, -1 when the message could not be made.
TRM_EXPORT int32_t DB_WriteBlob(uint32_t blobId, const void* data, uint32_t size, uint8_t flag);
// The whole file as DB_WriteBlob sends it. A file that cannot be opened
// shows string 11008 (line 615) and the name, one of 16 MiB or more "Le
// fichier est trop grand.": both 0. A short read gives -2.
TRM_EXPORT int32_t DB_WriteFileToBlob(uint32_t blobId, const char* fileName, uint8_t flag);
// Request 0x100001 (0x100003 withFlag) with the u32 blob id; the reply goes
// into buffer by NetCall's output-size rules and the result (the blob's
// size) is returned. With size -11 buffer is a file name: a result from 1 to
// 0x7FFFFFF8 is written to a temporary file beside it, which then replaces
// the file (a read-only one too); a failure to create (line 685) or write it
// whole (line 691) shows string 11008, keeps the old file and gives 0. A
// result of 0 or a status above 0x7FFFFFF8 deletes the file and is
// returned; a negative result (no answer) leaves the file alone.
TRM_EXPORT int32_t DB_ReadBlob(uint32_t blobId, void* buffer, int32_t size, int32_t withFlag);
// Request 0x100000 with the u32 blob id: its result.
TRM_EXPORT int32_t DB_GetBlobSize(uint32_t blobId);

}  // extern "C"
