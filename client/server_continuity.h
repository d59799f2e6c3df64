#pragma once
// The main application's check, at every login, that the server of its
// channel is where it was and has the invoices it had: the stamp [NetCall]
// OrdinateurServeur keeps the channel, the server's computer, the time of
// the login and the server's invoice counters. A moved server is told to
// the server's log and warned of; one lacking invoices refuses the login
// (repeated until the counters catch up, the operator quits or cancels); a
// local server unused for more than 42 hours (weekends discounted) is
// warned of. Requests 0x20033 (a text for the server's log) and 0x20057 (the
// lack acknowledged) are sent without looking at their answers.
#include <cstdint>
#include <string>

#include "base/dtime.h"
#include "platform/window.h"

inline constexpr uint32_t kRequestServerLogText = 0x20033;
inline constexpr uint32_t kRequestInvoicesAcknowledged = 0x20057;
inline constexpr uint32_t kInvoiceWarningDialog = 104;

// The stamp's five fields; a missing or damaged stamp reads as empty texts
// and zeros.
struct ServerStamp {
  std::string channel;   // at most 15 characters
  std::string computer;  // at most 31
  TDTime time = 0;
  int32_t invoice = 0;
  TDTime lastTime = 0;
};
ServerStamp ReadServerStamp();
// Writes channel, computer, time, mbrSys.Num_Facture and
// mbrSys.LastAssignNumber (a whole number), separators inside the texts
// quoted so that they read back.
void SaveServerStamp(const char* channel, const char* computer, TDTime time);

// `block`: the 16 bytes of the login answer's continuity block (the server's
// computer name; its 16th byte is taken as 0). 0 go on with the login, > 0
// repeat it (the warning dialog is then in *window, created once), < 0
// refuse it (the operator quit or cancelled).
int32_t CheckServerContinuity(const uint8_t* block, TDTime now, platform::WindowHandle* window);

// Dialog 104's procedure: kWmInitDialog takes the two texts (lParam: a
// const std::string[2]); message 1220 keeps wParam (a std::atomic<int32_t>*,
// the long-operation window's stop flag) and answers 1; Cancel sets that
// flag, or posts a quit message when there is none, and ends the dialog.
intptr_t InvoiceWarningDlgProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);
