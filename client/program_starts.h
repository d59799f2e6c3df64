#pragma once
// Starting the local server program, its auxiliary mode, and the planning
// module's installation. Missing program files go to the module updater
// (client/module_updater.h) first. Programs are started with an argument
// vector (the program path as one argument), never through a shell.
#include <cstdint>

#include "base/export.h"

extern "C" {
// Rows 3, 12, 13 and 1 of the catalogue must exist, else the missing ones
// are fetched (0 when that fails); then the program of row 3 in the folder
// of `commandPath` is started: 1 once started, 0 when it cannot be.
TRM_EXPORT int32_t RunServer(const char* commandPath);
// The local server program of szINIFILE with the argument "/:::RES".
TRM_EXPORT void RunAux();
// Rows 54 to 58 (the planning module): each missing file is asked for with
// request 0x20040 {folder letter and name, zero-padded to 34 bytes}; a
// refusal of a required file (54-56) gives -1, of an optional one skips it.
// -1 when no required file is to be fetched, else the updater's result.
TRM_EXPORT int32_t GetPlanning();
}
