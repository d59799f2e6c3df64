#pragma once
// The administrator commands that write registry keys (platform/registry.h).
#include "base/export.h"

// HKEY_CLASSES_ROOT\<progId> = progId and its "CLSID" = classId (default
// values); true when both were written.
TRM_EXPORT bool RegisterClassID(const char* progId, const char* classId);

// Registers (or removes) an application with the still-image service for a
// scanner's button. This platform has no still-image service: the result is
// error 2 when the device store key (HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Control\StillImage\DeviceNameStore") is missing,
// else error 1; a non-empty `resultFile` is created anew holding "0x%X"
// filled with the error. So the result is always false here.
TRM_EXPORT bool EnableSTIServer(bool enable, const char* applicationName, const char* commandLine,
                                const char* resultFile);
