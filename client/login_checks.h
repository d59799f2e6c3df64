#pragma once
// The checks a login makes around its exchange, filled by the parts of the
// client that own them: the self-update exchange before the login request,
// the clock check at start, the server continuity check of the main
// program, and the server stamp that SetSNS_tamp records. A step whose
// function is not installed is not made: the login goes on as when it
// passes (the stamp is not written). Installing is thread-safe; each setter
// returns the previous function.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/window.h"

namespace loginchecks {

// The self-update exchange with the connect flags: true when it succeeded.
using SelfUpdateFunction = std::function<bool(uint32_t flags)>;
// The clock check at start, with the box owner: false closes the program.
using StartClockFunction = std::function<bool(platform::WindowHandle owner)>;
// The continuity check on the answer's 16-byte block: above 0 asks for
// another login, below 0 refuses it. May hand a warning window out, which
// the login destroys when it ends.
using ContinuityFunction =
    std::function<int32_t(const char block[16], uint32_t now, platform::WindowHandle* window)>;
// Records which server of a channel the workstation last met, and when.
using ServerStampFunction =
    std::function<void(const std::string& channel, const std::string& computer, uint32_t now)>;

SelfUpdateFunction SetSelfUpdate(SelfUpdateFunction function);
StartClockFunction SetStartClock(StartClockFunction function);
ContinuityFunction SetContinuity(ContinuityFunction function);
ServerStampFunction SetServerStamp(ServerStampFunction function);

// Each step, or its passing answer when none is installed.
bool RunSelfUpdate(uint32_t flags);
bool OnStartClient(platform::WindowHandle owner);
int32_t CheckContinuity(const char block[16], uint32_t now, platform::WindowHandle* window);
void SaveServerStamp(const std::string& channel, const std::string& computer, uint32_t now);

}  // namespace loginchecks
