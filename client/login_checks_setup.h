#pragma once
// Fills the login's checks (client/login_checks.h) with the client's own:
// the self-update exchange (client/self_update.h), the server continuity
// check and its stamp (client/server_continuity.h) and the workstation
// clock check at start (the process's TTimeValidator). Run by the library's
// global set-up.
void InstallLoginChecks();
