#pragma once
// Log files that rotate into numbered copies: the log's path with its
// extension replaced by ".l00" up to ".l99". Logs are opened for appending, so
// that every write lands whole at the end even when several processes write
// one log; rotations are serialised between processes by a lock on the log
// file itself, so that none of them loses a line or overwrites a copy.
//
// A log is only ever a regular file: neither a symbolic link nor anything
// else is opened as one (kInvalidFile, error 5), and a new log gets mode 0660
// (owner and group read and write, before the umask). Copy names held by
// anything but a regular file (a link, a FIFO, a folder) are looked at, never
// opened, and neither taken nor replaced.
//
// The handles are file descriptors that the caller closes; kInvalidFile (-1)
// tells a failure, with the thread's last error set.
#include <cstdint>

#include "base/export.h"

constexpr int kInvalidFile = -1;

// Opens the log for appending (created when missing). When `copies` is not 0,
// `maxSize` is above 0 and the log holds `maxSize` bytes or more, it is first
// rotated (RotateLogFile) and that result is returned.
TRM_EXPORT int OpenLogFile(const char* path, int32_t copies, int64_t maxSize);

// Moves the log to the first copy name that is free among the first `copies`
// (1 to 100, else kInvalidFile with error 87), or, when all are taken, in
// place of the copy with the oldest last-write time (the first of equals),
// which is deleted first; then opens a new log as OpenLogFile does. When the
// log cannot be moved it is simply opened again.
TRM_EXPORT int RotateLogFile(const char* path, int32_t copies);
