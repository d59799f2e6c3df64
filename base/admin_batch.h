#pragma once
// The administrator batch: steps that need administrator rights, tried at
// once and queued in a text file when they fail, one command a line
// ("Name|field|field...", CR LF, Windows-1252, no quoting), for the elevated
// main program to run (base/elevation.h).
//
// The file is an elevation channel, so it lives in a private folder of the
// user (CreateAdminBatch), is written owner-only without following links,
// and is run only when it belongs to the user who asked for the elevation
// and nobody else may write it. Its lines are never logged; the text read
// from it is cleared after use.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

// The fields of a line: split on every "|" (an empty line is one empty field).
TRM_EXPORT std::vector<std::string_view> SplitAdminLine(std::string_view line);

// The non-empty lines of a batch text, cut at each CR LF (a lone CR or LF
// stays inside its line).
TRM_EXPORT std::vector<std::string_view> AdminBatchLines(std::string_view text);

// Runs one command line; when it fails and `batchFile` is given, the line is
// appended to it. Returns whether the command succeeded. A name that is not a
// command, or a field count that does not fit it, fails.
TRM_EXPORT bool ProcessAdminCommand(const char* batchFile, const char* line);
// Appends the line and CR LF (the file created owner-only when missing, never
// truncated, links not followed). False when a write fails or the line holds
// a line end (it would become two commands).
TRM_EXPORT bool AppendAdminCommand(const char* batchFile, const char* line);
// Runs every line of the file: the file is read, deleted, and each failing
// line written back to it in order. True when no batch file is left. False,
// running nothing, for a missing or empty file and for a file that fails the
// checks (OpenTrustedBatch).
TRM_EXPORT bool ProcessAdminBatch(const char* batchFile);
// Fills `buffer` (260 characters) with the path of the batch file `fileName`
// (a plain name) in the private folder of the user, and returns it; the file
// does not exist afterwards, so the batch starts empty. Empty text when the
// private folder cannot be made or is not private.
TRM_EXPORT char* CreateAdminBatch(char* buffer, const char* fileName);

// The private folder: $XDG_RUNTIME_DIR/TRMCall when that is the user's own
// folder, else /tmp/TRMCall-<uid>; created mode 0700, and refused (empty)
// unless it is a folder, not a link, of our effective user, closed to others.
TRM_EXPORT std::string PrivateAdminFolder();

// The user on whose behalf the batch runs: the user who asked pkexec for the
// elevation when we run elevated through it, else our real user.
TRM_EXPORT uint32_t InvokingUser();

// Opens a batch file for reading: a regular file (a link is refused) owned by
// InvokingUser, not writable by group or others, of at most 1 MiB. Returns
// the descriptor, or -1 with the last error set (5 for a failed check).
TRM_EXPORT int OpenTrustedBatch(const char* batchFile);
