/*
 * Checks the line for one server and the duplicate report in both forms. Server writes a
 * description into a record's appData, where the formatter reads it back, and FileTimeOf turns a
 * calendar date into the 64-bit time stored there. The report test builds its expected lines with
 * FormatServerLine, so the wording of a line is checked only in the first test.
 */
#include "client/server_report.h"

#include <gtest/gtest.h>

#include "base/binstream.h"
#include "base/system_time.h"
#include "client/netcall_common.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

// A null description leaves appData as PeerInfo creates it. idByte sets the first byte of the
// instance id, enough to order records of the same computer.
PeerInfo Server(std::u16string computer, uint8_t idByte, const ServerDescription* description) {
  PeerInfo record;
  record.name = u"TEST";
  record.computerName = std::move(computer);
  reinterpret_cast<uint8_t*>(&record.instanceId)[0] = idByte;
  if (description != nullptr) {
    TVectorWriter writer(record.appData);
    WriteServerDescription(writer, *description);
  }
  return record;
}

uint64_t FileTimeOf(SYSTEMTIME st) {
  FILETIME time{};
  EXPECT_TRUE(SystemTimeToFileTime(st, time));
  return (static_cast<uint64_t>(time.high) << 32) | time.low;
}

TEST(ServerLine, InvoiceNumberAndTimeOrUnknown) {
  // The third field of the date is the day of the week, left 0; the 5 after it is the day.
  const ServerDescription dated{1, 4711, FileTimeOf({2024, 3, 0, 5, 14, 7, 9, 0})};
  const ServerDescription empty{1, 0, 0};
  // With its top bit set the time does not convert, while the number is still shown.
  const ServerDescription beyond{1, 12, uint64_t{1} << 63};
  struct Case {
    const ServerDescription* description;
    std::string number, time;
  } cases[] = {{&dated, "4711", "05.03.24 14:07:09"},
               {&empty, "(inconnu)", "(inconnu)"},
               {&beyond, "12", "(inconnu)"},
               {nullptr, "(inconnu)", "(inconnu)"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormatServerLine(Server(u"POSTE1", 1, c.description)),
              std::string("le poste POSTE1 - la dernière facture N°"_w1252) + c.number +
                  " créée le "_w1252 + c.time + "\n");
  }
}

// Alpha and ALPHA tie when case is ignored, so instance byte 1 goes before 2; the listed order is
// records 2, 1, 0.
TEST(DuplicateServerReport, BothFormsSortedByComputerThenInstance) {
  const ServerDescription known{1, 9, 0};
  const std::vector<PeerInfo> servers = {Server(u"zeta", 1, nullptr), Server(u"Alpha", 2, &known),
                                         Server(u"ALPHA", 1, nullptr)};
  const std::string head =
      std::string("Plusieurs GVServeurs avec le nom TEST sont détectés dans le réseau\u00A0"_w1252);
  const std::string tail =
      "Veuillez effectuer l'interversion des serveurs sur le poste Principal si nécessaire."_w1252;
  EXPECT_EQ(FormatDuplicateServerReport(servers, true),
            head + "sur les postes ALPHA, Alpha, zeta.\n" + tail);
  EXPECT_EQ(FormatDuplicateServerReport(servers, false),
            head + ":\n[*] " + FormatServerLine(servers[2]) + "[*] " + FormatServerLine(servers[1]) +
                "[*] " + FormatServerLine(servers[0]) + "\n" + tail);
  EXPECT_NE(head.find('\xA0'), std::string::npos) << "the no-break space of the code page";
}

}  // namespace
