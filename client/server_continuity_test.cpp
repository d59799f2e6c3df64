/*
 * Drives the login check with a temporary HOST.INI, a fake server and a message-box sink, then
 * reads back what it left: the result, the boxes, both logs and the stamp. The Continuity fixture
 * changes process-wide state in its constructor and resets it in its destructor, so one test's
 * counters, place or quiet mode do not reach the next. The tests go from accepted logins to a
 * moved server, one lacking invoices and a cancelled dialog, and end with the stamp's own format
 * and a server name full of format characters.
 */
#include "client/server_continuity.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "base/system_time.h"
#include "client/library_state.h"
#include "client/long_operation.h"
#include "client/server_place.h"
#include "client/workstation.h"
#include "datamodel/records.h"
#include "datamodel/testing/fake_net_call.h"
#include "platform/dialog_box.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/text_literal.h"
#include "client/testing/french_intl.h"
#include "testing/temp_folder.h"

using namespace platform::literals;
using testing_support::TempFolder;

namespace {

TDTime At(int day, int hour) {  // May 2026: the 8th is a Friday, the 11th a Monday
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 5;
  st.wDay = static_cast<uint16_t>(day);
  st.wHour = static_cast<uint16_t>(hour);
  return Seconds(st);
}

// Pads the name with zeros to the block's 16 bytes. The name must not be longer than 16
// characters, or the unsigned count would wrap around.
std::string Block(const char* name) { return std::string(name) + std::string(16 - std::strlen(name), '\0'); }

class Continuity : public ::testing::Test {
 protected:
  Continuity() {
    const std::string ini = folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    savedInvoice_ = mbrSys.Num_Facture;
    savedLast_ = mbrSys.LastAssignNumber;
    // The present server's counter, against which the invoice numbers in the stamps below are
    // measured.
    mbrSys.Num_Facture = 1000;
    // The .75 must be gone from the stamp and the log, where the tests expect At(9, 17) as a whole
    // number.
    mbrSys.LastAssignNumber = At(9, 17) + 0.75;
    // The query reads place_ at each call, so a case can change it without installing the query
    // again. It holds this, so the destructor has to remove it.
    SetServerPlaceQuery([this] { return place_; });
    previousSink_ = platform::SetMessageBoxSink([this](std::string_view, std::string_view text, uint32_t flags) {
      boxes_.emplace_back(text);
      // 0xF0 keeps the icon bits alone, so the set-foreground flag does not disturb the
      // comparison.
      EXPECT_EQ(flags & 0xF0, platform::kMbIconExclamation);
      return platform::kIdOk;
    });
  }
  ~Continuity() override {
    // A test may leave the warning dialog open, since the check itself never destroys it.
    if (window_ != 0) platform::DestroyWindow(window_);
    platform::SetMessageBoxSink(previousSink_);
    SetServerPlaceQuery({});
    SetQuietMode(false);
    mbrSys.Num_Facture = savedInvoice_;
    mbrSys.LastAssignNumber = savedLast_;
    szINIFILE[0] = '\0';
  }
  void Stamp(const std::string& value) {
    // An empty value writes an ini without the entry, which is the state of a first login.
    folder_.Write("HOST.INI", value.empty() ? "" : "[NetCall]\r\nOrdinateurServeur=" + value + "\r\n");
  }
  // The default "?" tells a missing entry from an empty one.
  std::string StampText() { return platform::ReadProfileString(szINIFILE, "NetCall", "OrdinateurServeur", "?"); }
  int32_t Check(const char* server, TDTime now) {
    const std::string block = Block(server);
    return CheckServerContinuity(reinterpret_cast<const uint8_t*>(block.data()), now, &window_);
  }
  std::vector<std::string> ServerLog() {
    std::vector<std::string> lines;
    for (const auto& call : server_->Calls())
      lines.push_back(call.code == 0x20033 ? std::string(reinterpret_cast<const char*>(call.input.data()))
                                           : "request " + std::to_string(call.code));
    return lines;
  }
  std::string ClientLog() {
    // The client log lies beside the ini and takes its name: HOST.log for HOST.INI.
    std::ifstream in(folder_.Native("HOST.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing_support::FrenchIntl intl_;
  TempFolder folder_{"trmsns"};
  ServerPlace place_{true, "TEST"};
  std::unique_ptr<testing_support::FakeNetCall> server_ = std::make_unique<testing_support::FakeNetCall>();
  std::vector<std::string> boxes_;
  platform::MessageBoxSink previousSink_;
  platform::WindowHandle window_ = 0;
  int32_t savedInvoice_;
  double savedLast_;
};

TEST_F(Continuity, TheCasesOfOneLogin) {
  const TDTime monday = At(11, 8);
  const std::string last = std::to_string(At(9, 17));
  // The stamp an accepted Monday login leaves: the present server, the login's time, and the
  // counters from mbrSys rather than those of the old stamp.
  const std::string after = "TEST,SRV1," + std::to_string(monday) + ",1000," + last;
  const std::string afterTuesday = "TEST,SRV1," + std::to_string(At(12, 8)) + ",1000," + last;
  // `counters` holds the last two fields together, as "invoice,lastTime".
  const auto stamp = [&](const char* channel, const char* computer, TDTime time, const char* counters) {
    return std::string(channel) + "," + computer + "," + std::to_string(time) + "," + counters;
  };
  struct Case {
    const char* what;
    std::string stamp;
    const char* server;
    bool sameComputer;
    bool quiet;
    int32_t result;
    const char* box;  // the start of the one box shown, or null: none
    // A moved server that is accepted accounts for two lines, the "SNS Ack" and the "Continue";
    // the other cases send none.
    size_t serverLines;
    std::string after;
  } cases[] = {
      {"first login", "", "SRV1", true, false, 0, nullptr, 0, after},
      {"Friday 18:00 to Monday 08:00", stamp("TEST", "SRV1", At(8, 18), "990,0"), "SRV1", true, false, 0,
       "ATTENTION !\nLors de votre précédente session de travail, vous avez utilisé le serveur Galvorn (nom de "
       "chaîne 'TEST') le 08/05/2026 (Vendredi). Aujourd'hui le 11/05/2026 (Lundi).",
       0, after},
      // A Saturday counts from the Sunday at the same hour: 20 h, then 44 h.
      {"Saturday 12:00 to Monday 08:00", stamp("test", "srv1", At(9, 12), "990,0"), "SRV1", true, false, 0,
       nullptr, 0, after},
      {"Saturday 12:00 to Tuesday 08:00", stamp("TEST", "SRV1", At(9, 12), "990,0"), "SRV1", true, false, 0,
       "ATTENTION !\nLors de votre", 0, afterTuesday},
      {"Sunday 20:00 to Monday 08:00", stamp("TEST", "SRV1", At(10, 20), "990,0"), "SRV1", true, false, 0, nullptr,
       0, after},
      {"a server elsewhere is not timed", stamp("TEST", "SRV1", At(8, 18), "990,0"), "SRV1", false, false, 0,
       nullptr, 0, after},
      {"quiet mode: no idle warning", stamp("TEST", "SRV1", At(8, 18), "990,0"), "SRV1", true, true, 0, nullptr, 0,
       after},
      {"another channel", stamp("AUTR", "SRV0", At(8, 18), "2000,5"), "SRV1", true, false, 0, nullptr, 0, after},
      {"moved, 1001 against 1000 is no lack", stamp("TEST", "SRV0", At(8, 18), "1001,5"), "SRV1", true, false, 0,
       "ATTENTION !\nLa dernière fois le serveur Galvorn Quenzo avec le nom de chaine 'TEST' était présent sur "
       "l'ordinateur avec le nom de 'SRV0' à 08/05/2026 18:00.\nMaintenant le serveur Galvorn Quenzo 'TEST' est "
       "présent sur l'ordinateur avec le nom de 'SRV1'.\nVeuillez contrôler, s'il vous plaît, que les bases de "
       "données coïncident.",
       2, after},
      {"moved, quiet", stamp("TEST", "SRV0", At(8, 18), "1001,5"), "SRV1", true, true, 0, nullptr, 2, after},
      {"moved, no last time: no lack", stamp("TEST", "SRV0", At(8, 18), "1005,0"), "SRV1", true, false, 0,
       "ATTENTION !\nLa dernière fois", 2, after},
  };
  for (const Case& c : cases) {
    Stamp(c.stamp);
    place_.sameComputer = c.sameComputer;
    SetQuietMode(c.quiet);
    boxes_.clear();
    // Released first, so that two fakes never exist at once; the assignment alone would build the
    // new one before destroying the old.
    server_.reset();
    server_ = std::make_unique<testing_support::FakeNetCall>();
    // The login's time follows from the expected stamp: Tuesday for the one case that expects
    // afterTuesday, Monday for the rest.
    EXPECT_EQ(Check(c.server, c.after == afterTuesday ? At(12, 8) : monday), c.result) << c.what;
    ASSERT_EQ(boxes_.size(), c.box ? 1u : 0u) << c.what;
    if (c.box) {
      // rfind limited to position 0 is a prefix test. The expected text is converted from UTF-8
      // first, because the boxes hold Windows-1252.
      EXPECT_EQ(boxes_[0].rfind(platform::Utf8ToW1252(c.box), 0), 0u) << c.what << "\n" << boxes_[0];
    }
    EXPECT_EQ(ServerLog().size(), c.serverLines) << c.what;
    EXPECT_EQ(StampText(), c.after) << c.what;
    // No case here is a lack of invoices, not even 2000 on another channel or 1005 without a last
    // time, so the dialog must not appear.
    EXPECT_EQ(window_, 0u);
  }
}

TEST_F(Continuity, AMovedServerIsToldToBothLogs) {
  char poste[16] = {};
  GetPosteName(poste, nullptr);
  // 1001 against 1000 is within the tolerated difference, so the login goes through and both lines
  // are sent.
  Stamp("TEST,SRV0," + std::to_string(At(8, 18)) + ",1001," + std::to_string(At(8, 17)));
  EXPECT_EQ(Check("SRV1", At(11, 8)), 0);
  const std::vector<std::string> expected{
      "SNS Ack poste " + std::string(poste) + ": old SRV0 08/05/2026 18:00 N 1001 08/05/2026 17:00, new SRV1 "
                                              "11/05/2026 08:00 1000 09/05/2026 17:00",
      "Poste " + std::string(poste) + ": Continue execution après SNS avertissement"_w1252};
  // Comparing the whole list also proves the order, and that no acknowledgement of missing
  // invoices was sent.
  EXPECT_EQ(ServerLog(), expected);
  EXPECT_NE(ClientLog().find("Connect vers TEST:'SRV1'"), std::string::npos);
}

TEST_F(Continuity, ALackingServerRefusesUntilItsCountersCatchUp) {
  // 1005 is above 1000 + 1 and the last time is not 0, so both conditions for a refusal hold.
  const std::string stamp = "TEST,SRV0," + std::to_string(At(8, 18)) + ",1005," + std::to_string(At(8, 17));
  Stamp(stamp);
  SetQuietMode(true);  // the dialog shows all the same
  EXPECT_EQ(Check("SRV1", At(11, 8)), 1);
  ASSERT_NE(window_, 0u);
  const platform::WindowHandle dialog = window_;
  EXPECT_EQ(platform::GetWindowText(platform::GetDlgItem(dialog, 1005)),
            "ATTENTION !\nLe poste \"SRV1\" que vous souhaitez lancer comme serveur\nne possede pas les dernieres "
            "factures crées."_w1252);
  EXPECT_EQ(platform::GetWindowText(platform::GetDlgItem(dialog, 1006)).rfind(
                "Sur le poste \"SRV1\", la derniere facture : N° 999  09/05/2026 17:00\nSur le poste \"SRV0\", la "
                "derniere facture : N° 1004  08/05/2026 17:00\n"_w1252,
                0),
            0u);
  // The details keep their font, which makes them the measure for the doubled title.
  EXPECT_EQ(platform::GetWindowFont(platform::GetDlgItem(dialog, 1005)).lineHeight,
            2 * platform::GetWindowFont(platform::GetDlgItem(dialog, 1006)).lineHeight);
  EXPECT_EQ(Check("SRV1", At(11, 8)), 1);  // the login repeats: one dialog
  EXPECT_EQ(window_, dialog);
  // Had a refusal written the stamp, the next attempt would compare SRV1 with itself and be let
  // through.
  EXPECT_EQ(StampText(), stamp);  // untouched
  int acknowledgements = 0;
  for (const auto& call : server_->Calls()) acknowledgements += call.code == 0x20057 && call.input.empty();
  EXPECT_EQ(acknowledgements, 2);

  // Still one below the stamp's 1005, but 1005 > 1004 + 1 is false, so the login passes.
  mbrSys.Num_Facture = 1004;  // the databases were synchronised
  EXPECT_EQ(Check("SRV1", At(11, 8)), 0);
  EXPECT_EQ(StampText(), "TEST,SRV1," + std::to_string(At(11, 8)) + ",1004," + std::to_string(At(9, 17)));
}

TEST_F(Continuity, CancelEndsTheLogin) {
  Stamp("TEST,SRV0," + std::to_string(At(8, 18)) + ",1005," + std::to_string(At(8, 17)));
  ASSERT_EQ(Check("SRV1", At(11, 8)), 1);
  // Without a kept flag, Cancel posts a quit message, which the next pause sees.
  ASSERT_TRUE(platform::ClickButton(platform::GetDlgItem(window_, 2)));
  EXPECT_EQ(Check("SRV1", At(11, 8)), -1);

  // Destroyed and set to 0 by hand: the check creates a new dialog only for a zero handle, and the
  // new one starts without a kept flag.
  platform::DestroyWindow(window_);
  window_ = 0;
  // 1 rather than -1 shows that the check before has used up the quit message.
  ASSERT_EQ(Check("SRV1", At(11, 8)), 1);
  std::atomic<int32_t> stop{0};
  EXPECT_EQ(platform::SendMessage(window_, 1220, reinterpret_cast<uintptr_t>(&stop), 0), 1);
  ASSERT_TRUE(platform::ClickButton(platform::GetDlgItem(window_, 2)));
  EXPECT_EQ(stop.load(), 1);  // the long-operation window's stop flag
  // With a flag kept, Cancel must go through the flag alone; a stray quit message would end a
  // later wait.
  for (platform::Message message; platform::PeekMessage(message);) EXPECT_NE(message.message, platform::kWmQuit);
}

TEST_F(Continuity, TheStampRoundTripsAComputerNameWithAComma) {
  mbrSys.LastAssignNumber = 1e300;  // no TDTime: written as 0
  // Unquoted, the comma would split the name and push every later field one place along.
  SaveServerStamp("TEST", "SRV,1", At(11, 8));
  const ServerStamp stamp = ReadServerStamp();
  EXPECT_EQ(stamp.channel, "TEST");
  EXPECT_EQ(stamp.computer, "SRV,1");
  EXPECT_EQ(stamp.time, At(11, 8));
  EXPECT_EQ(stamp.invoice, 1000);
  EXPECT_EQ(stamp.lastTime, 0);
  // A lone word is taken as the channel, and the fields missing after it read as empty or 0.
  Stamp("damaged");
  const ServerStamp damaged = ReadServerStamp();
  EXPECT_EQ(damaged.channel, "damaged");
  EXPECT_EQ(damaged.computer, "");
  EXPECT_EQ(damaged.time, 0);
}

TEST_F(Continuity, TheServerNameIsFifteenCharactersAndOnlyAnArgument) {
  // The first literal is exactly 15 characters long, so the X is the 16th byte, the one that must
  // not appear in the name.
  const std::string block = "SRV%s%n%d012345" "X";  // 16 bytes: the last is taken as 0
  // 990 is below 1000, so the server counts as moved but not lacking, and its name passes through
  // the log lines, the box and the stamp.
  Stamp("TEST,SRV0," + std::to_string(At(8, 18)) + ",990,5");
  EXPECT_EQ(CheckServerContinuity(reinterpret_cast<const uint8_t*>(block.data()), At(11, 8), &window_), 0);
  // The percent signs come back unchanged because the name is only ever an argument of the format,
  // not part of it.
  EXPECT_EQ(ReadServerStamp().computer, "SRV%s%n%d012345");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("'SRV%s%n%d012345'"), std::string::npos);
}

}  // namespace
