/*
 * Compares the server a login has reached with the one kept in the ini stamp and decides whether
 * the login goes on, repeats or stops. CheckServerContinuity reads the stamp, tells an unmoved
 * server from a moved one, and writes a new stamp only when it accepts the login. The present
 * server's counters come from mbrSys, which has to hold them before the call. The invoice warning
 * outlives a single call through the caller's window handle, and its Cancel comes back either
 * through a stop flag or as a quit message.
 */
#include "client/server_continuity.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/dialog_window.h"
#include "base/french_text.h"
#include "base/ini_list.h"
#include "base/intl.h"
#include "client/control_exports_channel.h"
#include "client/db_log.h"
#include "client/library_state.h"
#include "client/long_operation.h"
#include "client/message_boxes.h"
#include "client/server_place.h"
#include "client/workstation.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "platform/dialog_box.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr size_t kStampRoom = 100;
constexpr int32_t kTitleId = 1005;
constexpr int32_t kDetailsId = 1006;
// Added to the last login's time when it fell on a weekend: Saturday 12:00 counts as Sunday 12:00,
// and Sunday 20:00 as Monday 08:00.
constexpr int64_t kSaturdayShift = 86400;
constexpr int64_t kSundayShift = 43200;
constexpr int64_t kIdleLimit = 151200;  // 42 hours
constexpr uint32_t kPauseMs = 5000, kPauseStepMs = 180, kPlainPauseMs = 360;

// LastAssignNumber as a whole TDTime (0 for what no TDTime holds).
TDTime WholeTime(double value) {
  // Tested before the cast, because converting a double outside the integer's range is undefined
  // behaviour. Values in range lose their fraction.
  if (!std::isfinite(value) || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<TDTime>(value);
}

void ToServerLog(const char* text) {
  // The + 1 sends the terminating zero along with the text.
  DbNetCall(kRequestServerLogText, text, static_cast<uint32_t>(std::strlen(text) + 1), nullptr, 0);
}

std::string PosteName() {
  char name[16] = {};
  GetPosteName(name, nullptr);
  return name;
}

std::string DayName(TDTime time) {
  char name[32] = {};
  // DayNom's day numbers are one above those of DayOfWeek.
  DayNom(DayOfWeek(time) + 1, name, sizeof name);
  return name;
}

void Warn(const char* text) { ShowMessageBox(text, platform::kMbIconExclamation | platform::kMbSetForeground); }

// Case is ignored, so a stamp of "srv1" matches the server "SRV1".
bool SameText(const std::string& a, const std::string& b) { return platform::UpperW1252(a) == platform::UpperW1252(b); }

// The lack of invoices: the dialog (once) and the pause. -1 when the
// operator quit or cancelled, else 1.
int32_t RefuseForLack(const ServerStamp& stamp, const std::string& serverComputer, platform::WindowHandle* window) {
  // Sent at each refusal, so a repeated login sends it again although the dialog is created only
  // once.
  DbNetCall(kRequestInvoicesAcknowledged, nullptr, 0, nullptr, 0);
  if (window != nullptr && *window == 0) {
    char first[512], second[512];
    Intl::Printf(first, sizeof first,
                 "ATTENTION !\nLe poste \"%s\" que vous souhaitez lancer comme serveur\nne possede pas les "
                 "dernieres factures crées."_w1252,
                 serverComputer.c_str());
    // Both counters are printed less one, as the last invoice's number: 1000 here and 1005 in the
    // stamp show as 999 and 1004.
    Intl::Printf(second, sizeof second,
                 "Sur le poste \"%s\", la derniere facture : N° %d  %t\nSur le poste \"%s\", la derniere facture : "
                 "N° %d  %t\n\nVeuillez lancer, le poste \"%s\", qui était serveur lors de votre précédente "
                 "session de travail\net contrôler que les informations de numéros de factures soient "
                 "correctes.\n\nEn cas de probleme lié a cette manipulation, merci de contacter l'assistance "
                 "Galvorn."_w1252,
                 serverComputer.c_str(), mbrSys.Num_Facture - 1, WholeTime(mbrSys.LastAssignNumber),
                 stamp.computer.c_str(), stamp.invoice - 1, stamp.lastTime, stamp.computer.c_str());
    // The dialog receives a pointer to this local array. Its procedure may therefore read the
    // texts only while handling kWmInitDialog, never from a later message.
    const std::string texts[2] = {first, second};
    if (const auto dialog = LoadDialogTemplate(nullptr, kInvoiceWarningDialog))
      *window = platform::CreateDialog(*dialog, GetMainWindow(1), InvoiceWarningDlgProc,
                                       reinterpret_cast<intptr_t>(texts));
  }
  if (TLongOperationWait* wait = LongOperationWindow()) {
    if (wait->SleepLoop(kPauseMs, kPauseStepMs)) return -1;
  } else {
    // Without a long-operation window the queue is emptied here, which keeps the dialog responsive
    // between two login attempts. A Cancel pressed after this loop is noticed at the next attempt,
    // through its quit message.
    for (platform::Message message; platform::PeekMessage(message);) {
      if (message.message == platform::kWmQuit) return -1;
      // A message IsDialogMessage has handled must not be dispatched a second time.
      if (window == nullptr || *window == 0 || !platform::IsDialogMessage(*window, message))
        platform::DispatchMessage(message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPlainPauseMs));
  }
  return 1;
}

}  // namespace

ServerStamp ReadServerStamp() {
  std::string text = platform::ReadProfileString(szINIFILE, "NetCall", "OrdinateurServeur", "");
  // Cut to 99 characters before the split, so an overlong entry can lose or shorten its last
  // fields.
  if (text.size() >= kStampRoom) text.resize(kStampRoom - 1);
  TGIniString fields(text.c_str());
  char channel[16] = "", computer[32] = "";
  // The fields are read one after another, so this order must stay the one SaveServerStamp writes.
  fields.GetString(channel, sizeof channel);
  fields.GetString(computer, sizeof computer);
  ServerStamp stamp;
  stamp.channel = channel;
  stamp.computer = computer;
  stamp.time = fields.GetLong();
  stamp.invoice = fields.GetLong();
  stamp.lastTime = fields.GetLong();
  return stamp;
}

void SaveServerStamp(const char* channel, const char* computer, TDTime time) {
  char line[256];
  TPIniString fields(line, sizeof line);
  fields.P(channel);
  fields.P(computer);
  // The braces refuse to compile if the value's type ever became wider than int32_t.
  fields.P(int32_t{time});
  fields.P(int32_t{mbrSys.Num_Facture});
  fields.P(int32_t{WholeTime(mbrSys.LastAssignNumber)});
  platform::WriteProfileString(szINIFILE, "NetCall", "OrdinateurServeur", line);
}

int32_t CheckServerContinuity(const uint8_t* block, TDTime now, platform::WindowHandle* window) {
  char name[16] = {};
  // Only 15 bytes are copied, so the last byte of name stays 0 and ends a name that fills them
  // all.
  std::memcpy(name, block, 15);
  const std::string serverComputer = name;
  const ServerPlace place = CurrentServerPlace();
  const std::string& channel = place.channel;
  const ServerStamp stamp = ReadServerStamp();

  // Without a stamp, or with one of another channel, there is nothing to compare: the login is
  // accepted and the stamp written anew.
  if (!stamp.computer.empty() && SameText(stamp.channel, channel)) {
    if (SameText(serverComputer, stamp.computer)) {
      if (place.sameComputer) {
        // Held in 64 bits so that neither the shift nor the subtraction below can overflow.
        int64_t t = stamp.time;
        const int16_t day = DayOfWeek(stamp.time);
        if (day == 5) t += kSaturdayShift;
        if (day == 6) t += kSundayShift;
        // Friday 18:00 to Monday 08:00 is 62 hours and warns. Saturday 12:00 to Monday 08:00
        // counts as 20 hours and does not. Exactly 42 hours still passes.
        if (int64_t{now} - t > kIdleLimit && !QuietMode()) {
          char text[1008];
          Intl::Printf(text, sizeof text,
                       "ATTENTION !\nLors de votre précédente session de travail, vous avez utilisé le serveur "
                       "Galvorn (nom de chaîne '%s') le %a (%s). Aujourd'hui le %a (%s).\nVeuillez contrôler les "
                       "fichiers de la base de données à mettre à jour."_w1252,
                       channel.c_str(), GetDate(stamp.time), DayName(stamp.time).c_str(), GetDate(now),
                       DayName(now).c_str());
          Warn(text);
        }
      }
    } else {
      const std::string poste = PosteName();
      char line[1024];
      // Sent before the test for missing invoices, so a refused attempt leaves this line in the
      // server's log too.
      Intl::Printf(line, sizeof line, "SNS Ack poste %s: old %s %t N %ld %t, new %s %t %ld %t", poste.c_str(),
                   stamp.computer.c_str(), stamp.time, stamp.invoice, stamp.lastTime, serverComputer.c_str(), now,
                   int32_t{mbrSys.Num_Facture}, WholeTime(mbrSys.LastAssignNumber));
      ToServerLog(line);
      // A difference of one is tolerated: against 1000, a stamp of 1001 passes and 1002 refuses. A
      // stamp whose lastTime is 0 never counts as a lack. The sum is made in 64 bits so that the +
      // 1 cannot overflow.
      if (stamp.lastTime != 0 && int64_t{stamp.invoice} > int64_t{mbrSys.Num_Facture} + 1)
        return RefuseForLack(stamp, serverComputer, window);
      if (!QuietMode()) {
        char first[280], second[280];
        Intl::Printf(first, sizeof first,
                     "ATTENTION !\nLa dernière fois le serveur Galvorn Quenzo avec le nom de chaine '%s' était "
                     "présent sur l'ordinateur avec le nom de '%s' à %t."_w1252,
                     channel.c_str(), stamp.computer.c_str(), stamp.time);
        Intl::Printf(second, sizeof second,
                     "\nMaintenant le serveur Galvorn Quenzo '%s' est présent sur l'ordinateur avec le nom de "
                     "'%s'."_w1252,
                     channel.c_str(), serverComputer.c_str());
        std::string text = std::string(first) + second +
                           "\nVeuillez contrôler, s'il vous plaît, que les bases de données coïncident."_w1252;
        if (text.size() > 1023) text.resize(1023);
        Warn(text.c_str());
      }
      // Quiet mode leaves out only the box; this line and the client log entry are written all the
      // same.
      Intl::Printf(line, sizeof line, "Poste %s: Continue execution après SNS avertissement"_w1252, poste.c_str());
      ToServerLog(line);
      Intl::Printf(line, sizeof line, "Connect vers %s:'%s'", channel.c_str(), serverComputer.c_str());
      WriteClientLine(line, nullptr, true);
    }
  }
  // A refusal has returned before this point, so the stamp keeps the old server's counters and the
  // next attempt is measured against them again.
  NotifyServerReconnect(serverComputer.c_str());
  SaveServerStamp(channel.c_str(), serverComputer.c_str(), now);
  return 0;
}

intptr_t InvoiceWarningDlgProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam) {
  switch (message) {
    case platform::kWmInitDialog: {
      const auto* texts = reinterpret_cast<const std::string*>(lParam);
      const platform::WindowHandle title = platform::GetDlgItem(window, kTitleId);
      platform::Font font = platform::GetWindowFont(title);
      font.lineHeight *= 2;
      font.charWidth *= 2;
      platform::SetWindowFont(title, font);
      if (texts != nullptr) {
        platform::SetWindowText(title, texts[0]);
        platform::SetWindowText(platform::GetDlgItem(window, kDetailsId), texts[1]);
      }
      return 1;
    }
    case kWmLongOperationText:
      // Only the flag's address is kept, so the flag has to live for as long as the dialog can
      // still be cancelled.
      platform::SetUserData(window, static_cast<intptr_t>(wParam));
      platform::InvalidateWindow(window, true);
      platform::UpdateWindow(window);
      return 1;
    case platform::kWmCommand:
      // The command's id is in the low word of wParam; the high word carries the notification code
      // and is masked off.
      if ((wParam & 0xFFFF) != platform::kIdCancelCommand) return 0;
      // With no address kept the user data is 0, and the quit message is what tells
      // RefuseForLack's plain pause to stop the login.
      if (auto* flag = reinterpret_cast<std::atomic<int32_t>*>(platform::GetUserData(window)))
        flag->store(1);
      else
        platform::PostQuitMessage(0);
      platform::EndDialog(window, platform::kIdCancelCommand);
      return 1;
    default:
      return 0;
  }
}
