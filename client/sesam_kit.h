#pragma once
// The health-card kit's installation: its ini copied into the Windows folder
// with the folders of its placeholders filled in, its folders and files
// opened to the workstation's users through the administrator batch
// (base/admin_batch.h, whose access commands give write to owner and group,
// never to others), and its files checked: all present, no stale copy of
// them left beside the host or in the system folder. Paths are Windows-style
// path text (Windows-1252).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/export.h"

// Every "%", letter, "\" of `text` replaced by the folder of that letter
// (client/file_locations.h's ResolveFolder); a "%" whose second next
// character is not "\" stays, as does a tail too short for the form.
std::string ExpandKitPlaceholders(std::string_view text);

extern "C" {
// False when the kit is not installed (no shipped ini beside the host, no
// kit data folder) or its ini cannot be written; otherwise the result of
// running the administrator batch. A target that cannot be written (a link
// is never written through) is written beside the source as ".tmp" and
// moved by the batch.
TRM_EXPORT bool CheckSesamIni();
// Checks the kit's 33 files; when all are there, deletes older or other
// copies of them (a size that differs, or a time more than 2 hours off) from
// the host's and the system folder, each deletion logged; otherwise tells
// which are missing. Then deletes the 16 names of an older kit from those
// two folders.
TRM_EXPORT void CheckSesamDLLs();
}
