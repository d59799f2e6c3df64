/*
 * Writes the French texts that tell on which computers duplicate servers run. The report sorts its
 * own copy of the records, then either joins the computer names or adds one line per server. A
 * line draws on the server description packed in the record's appData, and an invoice number or
 * time missing there reads "(inconnu)".
 */
#include "client/server_report.h"

#include <algorithm>

#include "base/strprintf.h"
#include "base/system_time.h"
#include "client/netcall_common.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr const char* kUnknown = "(inconnu)";

std::string InvoiceTimeText(uint64_t time) {
  if (time == 0) return kUnknown;
  const FILETIME fileTime{static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32)};
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(fileTime, st)) return kUnknown;
  // Day, month and two-digit year: 5 March 2024 at 14:07:09 gives "05.03.24 14:07:09".
  return StrPrintf("%02d.%02d.%02d %02d:%02d:%02d", st.wDay, st.wMonth, st.wYear % 100, st.wHour,
                   st.wMinute, st.wSecond);
}

}  // namespace

std::string FormatServerLine(const PeerInfo& server) {
  std::string number = kUnknown, time = kUnknown;
  ServerDescription description;
  if (ReadServerDescription(server.appData, description)) {
    // Number and time are judged apart: number 12 with a time that does not convert still shows
    // the 12.
    if (description.lastInvoiceNumber != 0) number = std::to_string(description.lastInvoiceNumber);
    time = InvoiceTimeText(description.lastInvoiceTime);
  }
  return std::string("le poste ") + platform::Utf16ToW1252(server.computerName) +
         " - la dernière facture N°"_w1252 + number + " créée le "_w1252 + time + "\n";
}

std::string FormatDuplicateServerReport(std::vector<PeerInfo> servers, bool shortForm) {
  std::string text = "Plusieurs GVServeurs avec le nom "_w1252;
  // Taken before the sort, so the name is that of the caller's first record, not of the first one
  // listed.
  if (!servers.empty()) text += platform::Utf16ToW1252(servers.front().name);
  text += " sont détectés dans le réseau\u00A0"_w1252;
  std::sort(servers.begin(), servers.end(), PeerLess);
  if (shortForm) {
    text += "sur les postes ";
    for (size_t i = 0; i < servers.size(); ++i) {
      if (i != 0) text += ", ";
      text += platform::Utf16ToW1252(servers[i].computerName);
    }
    text += ".\n";
  } else {
    text += ":\n";
    for (const PeerInfo& server : servers) text += "[*] " + FormatServerLine(server);
    text += "\n";
  }
  return text + "Veuillez effectuer l'interversion des serveurs sur le poste Principal si nécessaire."_w1252;
}
