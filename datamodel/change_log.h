#pragma once
// Change-log lines in the tab-separated format of the server's journal.
#include <cstdint>
#include <cstdio>

#include "base/export.h"

extern "C" {

// Writes to an open file, for the old record and then the new one (kind 2
// with both, 1 with the old only, 3 with the new only; nothing without
// records), one line each: "%s\t%d\t%02d\t%s\t%s\t" of the application kind
// letter and the workstation name in 16 characters, the kind, the table id
// (plus 128 for the new record), the table name and the current date and
// time, then the record's fields separated by tabs, CR LF. SYSTEM lines
// leave MotDePasse empty. A blob (BLOBS, 36, and the stores 110-119, which
// take its layout and the name "BLOBBIN") with only the old record and a
// size field of 100 or more is written with kind 4, and its data and CR LF
// follow the line. -1 on a short write, else 0.
TRM_EXPORT int32_t DB_OldLogInJTFormat(FILE* file, int32_t table, const void* oldRecord,
                                       const void* newRecord);

}  // extern "C"
