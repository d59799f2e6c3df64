/*
 * Holds the four steps a login runs around its exchange, each in a replaceable slot. A setter
 * swaps a function in and hands back the one it replaced, so a caller can wrap or restore it; the
 * matching run function fetches the current one, calls it, and gives the passing answer when the
 * slot is empty.
 */
#include "client/login_checks.h"

#include "platform/hook_slot.h"

namespace loginchecks {

namespace {

platform::HookSlot<SelfUpdateFunction> selfUpdate;
platform::HookSlot<StartClockFunction> startClock;
platform::HookSlot<ContinuityFunction> continuity;
platform::HookSlot<ServerStampFunction> serverStamp;

}  // namespace

SelfUpdateFunction SetSelfUpdate(SelfUpdateFunction function) { return selfUpdate.Set(std::move(function)); }
StartClockFunction SetStartClock(StartClockFunction function) { return startClock.Set(std::move(function)); }
ContinuityFunction SetContinuity(ContinuityFunction function) { return continuity.Set(std::move(function)); }
ServerStampFunction SetServerStamp(ServerStampFunction function) {
  return serverStamp.Set(std::move(function));
}

bool RunSelfUpdate(uint32_t flags) {
  // The local copy keeps the function alive through the call, even if a setter replaces it
  // meanwhile.
  const SelfUpdateFunction step = selfUpdate.Get();
  return !step || step(flags);
}

bool OnStartClient(platform::WindowHandle owner) {
  const StartClockFunction step = startClock.Get();
  return !step || step(owner);
}

int32_t CheckContinuity(const char block[16], uint32_t now, platform::WindowHandle* window) {
  const ContinuityFunction step = continuity.Get();
  return step ? step(block, now, window) : 0;
}

void SaveServerStamp(const std::string& channel, const std::string& computer, uint32_t now) {
  if (const ServerStampFunction step = serverStamp.Get()) step(channel, computer, now);
}

}  // namespace loginchecks
