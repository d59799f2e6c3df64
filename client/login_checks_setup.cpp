/*
 * Connects the login's steps to the client's own functions, through lambdas that convert between
 * the two sets of argument types.
 */
#include "client/login_checks_setup.h"

#include "client/login_checks.h"
#include "client/self_update.h"
#include "client/server_continuity.h"
#include "client/time_validator.h"

void InstallLoginChecks() {
  loginchecks::SetContinuity([](const char block[16], uint32_t now, platform::WindowHandle* window) {
    return CheckServerContinuity(reinterpret_cast<const uint8_t*>(block), static_cast<TDTime>(now), window);
  });
  loginchecks::SetServerStamp([](const std::string& channel, const std::string& computer, uint32_t now) {
    SaveServerStamp(channel.c_str(), computer.c_str(), static_cast<TDTime>(now));
  });
  // Outside namespace loginchecks this names the global RunSelfUpdate; the function of that name
  // in loginchecks would fetch this same lambda and recurse.
  loginchecks::SetSelfUpdate([](uint32_t flags) { return RunSelfUpdate(flags); });
  loginchecks::SetStartClock(
      [](platform::WindowHandle owner) { return TTimeValidator::Instance().OnStartClient(owner); });
}
