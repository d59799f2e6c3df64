#pragma once
// The host's controls of the client object: quit (the object is detached
// and disconnected; the next use builds a new one), stop, and cut the
// connection; whether the client is connected; and the fatal close.
#include "base/export.h"

extern "C" {
TRM_EXPORT void NetCallQuit();
// Both act on the current object only; none is created.
TRM_EXPORT void NetCallDisconnect();
TRM_EXPORT void NetCallStop();
}

// Of the process's object (created when missing).
bool IsClientConnected();
// The host's "FatalClose0" when it has one, else NetCallQuit; then, with
// `exitProcess`, the process ends with exit code 3 (platform/process_exit.h).
void FatalClose(bool exitProcess);
