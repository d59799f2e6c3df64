/*
 * Compares the workstation's clock and zone with the server's, then leaves them alone, sets the
 * clock silently or opens a dialog. The login and time-change entry points both lead to
 * ClientValidation, which asks the server, refuses replies out of range, captures a snapshot and
 * picks one path. While a dialog runs, dialog_ points to it, so a check started from its modal
 * loop hands over its snapshot instead of opening a second one. The dialog factory is shared by
 * all validators behind its own lock.
 */
#include "client/time_validator.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/ini_list.h"
#include "base/strprintf.h"
#include "client/db_log.h"
#include "client/library_state.h"
#include "client/server_place.h"
#include "client/time_confirm_dialog.h"
#include "datamodel/db_request.h"
#include "platform/errors.h"
#include "platform/message_queue.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr int32_t kStartThreshold = 1800;
constexpr int32_t kDefaultSilentOffset = 600;
constexpr double kNoDifference = 60;
constexpr size_t kModeRoom = 64;
constexpr size_t kSilentOffsetRoom = 512;

std::mutex factoryLock;
TimeDialogFactory dialogFactory;

std::unique_ptr<TTimeDialog> MakeDialog(TTimeValidator& validator, const TClockSnapshot& snapshot,
                                        platform::WindowHandle window, bool atStart) {
  // The factory is copied under the lock and called after its release, so a builder that calls
  // SetDialogFactory itself does not deadlock on the non-recursive mutex.
  TimeDialogFactory factory;
  {
    std::lock_guard guard(factoryLock);
    factory = dialogFactory;
  }
  return factory ? factory(validator, snapshot, window, atStart)
                 : MakeTimeConfirmDialog(validator, snapshot, window, atStart);
}

std::string ZoneText(int64_t t, const TimeZoneRecord& zone) {
  return FormatZoneTime(t, zone) + FormatZoneName(zone);
}

void Notify(platform::WindowHandle window, intptr_t closed) {
  if (window != 0) platform::SendMessage(window, kTimeDialogMessage, 0, closed);
}

}  // namespace

TTimeValidator& TTimeValidator::Instance() {
  static TTimeValidator instance;
  return instance;
}

TTimeValidator::TTimeValidator(std::unique_ptr<TSystemClock> clock)
    : state_(std::make_unique<TClockState>(std::move(clock))), enabled_(IsClockCheckEnabled()) {}

void TTimeValidator::SetDialogFactory(TimeDialogFactory factory) {
  std::lock_guard guard(factoryLock);
  dialogFactory = std::move(factory);
}

void TTimeValidator::Log(const char* text, int) { WriteClientLine(text, nullptr, true); }

bool TTimeValidator::IsClockCheckEnabled() {
  std::string mode = platform::ReadProfileString(szINIFILE, "TimeSync", "Mode", "");
  if (mode.size() >= kModeRoom) mode.resize(kModeRoom - 1);
  return platform::LowerW1252(mode) != "off";
}

int32_t TTimeValidator::ReadSilentOffset() {
  std::string text = platform::ReadProfileString(szINIFILE, "TimeSync", "SilentOffset", "");
  if (text.size() >= kSilentOffsetRoom) text.resize(kSilentOffsetRoom - 1);
  const int32_t value = TGIniString(text.c_str()).GetLong();
  // A threshold of 60 would leave the silent path just the offset of exactly 60 s, since anything
  // smaller already counts as no difference; 61 is taken as stored.
  if (value > 0 && value != 60) return value;
  platform::WriteProfileString(szINIFILE, "TimeSync", "SilentOffset",
                               std::to_string(kDefaultSilentOffset));
  return kDefaultSilentOffset;
}

bool TTimeValidator::OnStartClient(platform::WindowHandle window) {
  if (!enabled_) return true;
  // The check's own result is dropped, so a failed request still lets the login go on. The initial
  // false matters because a skipped check returns without touching userExit.
  bool userExit = false;
  ClientValidation(window, true, true, kStartThreshold, &userExit);
  return !userExit;
}

bool TTimeValidator::OnClientTimeChanged(bool* userExit, platform::WindowHandle window,
                                         bool resultWhenSkipped) {
  if (userExit) *userExit = false;
  if (!enabled_) return false;
  return ClientValidation(window, false, resultWhenSkipped, ReadSilentOffset(), userExit);
}

bool TTimeValidator::ClientValidation(platform::WindowHandle window, bool atStart,
                                      bool resultWhenSkipped, int32_t threshold, bool* userExit) {
  const ServerPlace place = CurrentServerPlace();
  if (place.sameComputer || place.channel.empty()) return resultWhenSkipped;
  if (userExit) *userExit = false;
  ServerTimeReply reply;
  std::memset(&reply, 0, sizeof reply);
  if (DbNetCall(kRequestServerTime, nullptr, 0, &reply, sizeof reply) != 0) return false;
  // This precedes all arithmetic on the reply: a serverTime of INT64_MIN minus a positive
  // workstationTime would overflow.
  if (!ServerTimeReplyInRange(reply)) {
    Log("TIMEVALID: server time reply out of range", __LINE__);
    return false;
  }

  state_->ReadZone();
  TClockSnapshot snapshot = state_->Capture();
  // Positive when the server is ahead.
  snapshot.serverOffset = static_cast<double>(reply.serverTime - reply.workstationTime);
  snapshot.serverZone = reply.zone;
  const bool zonesEqual = ZonesEqual(snapshot.workstationZone, snapshot.serverZone);
  // While a dialog is open even a small difference goes on, so that the dialog learns that the
  // clocks now agree.
  if (dialog_ == nullptr && std::fabs(snapshot.serverOffset) < kNoDifference && zonesEqual)
    return false;

  Log(StrPrintf("%s Serveur:%s, Poste:%s", "Il existe le decalage entre les horloges:",
                ZoneText(reply.serverTime, snapshot.serverZone).c_str(),
                ZoneText(reply.workstationTime, snapshot.workstationZone).c_str())
          .c_str(),
      __LINE__);

  // Tested before the threshold, so a nested check does not set the clock behind an open dialog.
  if (dialog_ != nullptr && dialog_->IsOpen()) {
    dialog_->TakeSnapshot(snapshot);
    return false;
  }

  // The limit is inclusive: with 1800, an offset of 1800 s is set silently and 1801 goes to the
  // dialog, as do unequal zones at any offset.
  if (std::fabs(snapshot.serverOffset) <= threshold && zonesEqual) {
    // The login ends the program when the check fails, and a workstation
    // without the privilege cannot set its clock: the silent path goes on
    // whatever happened, but its line says what did.
    if (state_->ShiftTime(snapshot.serverOffset, state_->Zone(), snapshot)) {
      Log(StrPrintf("La date et l'heure sont modifiés: %s"_w1252,
                    ZoneText(state_->ReferenceTime(), state_->Zone()).c_str())
              .c_str(),
          __LINE__);
    } else {
      // Read first, before formatting or logging can replace the last error.
      const uint32_t error = platform::LastError();
      Log(StrPrintf("La date et l'heure ne sont pas modifiés: %s, code erreur %u"_w1252,
                    ZoneText(snapshot.Now(), state_->Zone()).c_str(), error)
              .c_str(),
          __LINE__);
    }
    return true;
  }

  Notify(window, 0);
  std::unique_ptr<TTimeDialog> dialog = MakeDialog(*this, snapshot, window, atStart);
  bool result = false;
  if (dialog) {
    // A borrowed pointer, cleared before the unique_ptr destroys the dialog at return, so no later
    // check reaches a dead object.
    dialog_ = dialog.get();
    dialog->Run();
    if (userExit) *userExit = dialog->UserExit();
    result = dialog->Result();
    dialog_ = nullptr;
  }
  Notify(window, 1);
  return result;
}
