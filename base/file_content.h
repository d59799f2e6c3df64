#pragma once
// The whole content of a file in memory: read into a new block, or into a
// view released by its address. The content is always read, never mapped from the file, so
// that another process truncating the file meanwhile cannot make it fault:
// a file that shrinks while it is read gives a failure (error 38) instead.
// Only regular files are read. Sizes are 32-bit: files of 4 GiB or more are
// refused. Failures give null and set the thread's last error; `size`, when
// not null, receives the size of a file that fits 32 bits (0 for an empty file).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/export.h"

// A new block of size + 2 bytes holding the content, the last two bytes zero
// so that it reads as narrow or wide text. Null for a missing, unreadable or
// empty file. The caller frees the block with delete[].
TRM_EXPORT char* ReadWholeFile(std::string_view path, uint32_t* size);

// A view of the whole file, or null for a missing, empty or unreadable file.
// No descriptor stays open: the view lives until UnmapFileView.
// MapFileHandleReadOnly reads a descriptor the caller keeps (from its start,
// whatever its position, which it leaves alone).
TRM_EXPORT const void* MapFileReadOnly(std::string_view path, uint32_t* size);
TRM_EXPORT const void* MapFileReadOnlyW(std::u16string_view path, uint32_t* size);
TRM_EXPORT const void* MapFileHandleReadOnly(int fd, uint32_t* size);

// Releases a view given by the functions above, by its address alone; false
// for an address that is not such a view (or no longer is).
TRM_EXPORT bool UnmapFileView(const void* view);

// The content of a regular file of any size, given to `consume` from start
// to end in pieces of at most kFilePieceSize bytes: the memory used is one
// piece, whatever the file's size. False with the last error set when the file
// cannot be read (the pieces given so far are then not the whole content).
constexpr size_t kFilePieceSize = 64 * 1024;
TRM_EXPORT bool ReadFileInPieces(std::string_view path,
                      const std::function<void(const unsigned char* data, size_t size)>& consume);
