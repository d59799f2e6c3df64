#pragma once
// The library's start-up, run once when a process loads libTRMCall.so (the
// library's constructor calls LibraryAttach with the host executable's path;
// tests call it with their own).
#include <string_view>

// In this order: binds the base library to its module and the calling
// thread, reads the regional settings, installs the client log as the base
// library's log, registers WM_SendEnvoyer, chooses szINIFILE
// (client/ini_file.h), runs the global set-up, starts [NetCall] AutoRun
// (a command line, never through a shell; a failure box goes to the
// message-box sink) and reads [NetCall] Debug.
void LibraryAttach(std::string_view hostPath);

// Application kind 5, an empty application name, an empty notice queue, the
// data model's shared records and profile tables (SetUpDataModelGlobals),
// and the login's checks (InstallLoginChecks).
void GlobalSetUp();

// The data model's part of the global set-up: zeroes its shared records
// (pTimeMod, mbrSys, mbrMar, mbrAds), builds its 30 profile tables, each
// with its section number, fills its request slot with NetCall and makes
// NetCall_GetParam and NetCall_SetParam its parameter functions
// (client/server_params.h).
void SetUpDataModelGlobals();
