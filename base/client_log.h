#pragma once
// The NetCall client's log, as the base library writes to it. The client
// installs its writer here; until then a plain writer appends each line to a
// log beside the host program. Texts are Windows-1252.
#include <functional>

#include "base/export.h"

// Gets the text, the log's name (null: the default log) and whether the line
// starts with the date and time.
using ClientLogWriter = std::function<void(const char* text, const char* logName, bool dated)>;

// Installs a writer; an empty one restores the plain writer. Returns the previous one.
TRM_EXPORT ClientLogWriter SetClientLogWriter(ClientLogWriter writer);

// Appends one line through the current writer (thread-safe); no failure is
// reported. The plain writer's log is the host program's path with the
// extension ".log", or the file `logName` beside the program with that
// extension; its line is, when `dated`, the local date and time
// ("12/05/2026 10:00:00") and two blanks, then the text, CR and LF, written
// in one append.
TRM_EXPORT void WriteClientLog(const char* text, const char* logName, bool dated);
