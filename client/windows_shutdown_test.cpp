/*
 * Checks which modes WShutdown asks for, what it returns and what it logs. A RecordingSessionEnder
 * takes the place of the real session end and notes each mode, and an IniFolder supplies the
 * settings and the log. Both are created anew in each table case, so modes and log lines do not
 * carry over.
 */
#include "client/windows_shutdown.h"

#include <gtest/gtest.h>

#include <string>

#include "client/testing/ini_folder.h"
#include "client/testing/recording_session_ender.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;
using testing_support::IniFolder;
using testing_support::RecordingSessionEnder;

// The log's last line, with its CR LF.
std::string LastLine(const std::string& log) {
  // With fewer than 3 characters the subtraction below would wrap around.
  if (log.size() < 3) return log;
  // Starting at size - 3 passes over the final CR LF: in "a\r\nb\r\n" the search starts at 3,
  // finds the break at 1 and the result is "b\r\n".
  const size_t end = log.rfind("\r\n", log.size() - 3);
  return end == std::string::npos ? log : log.substr(end + 2);
}

TEST(WShutdown, ModeFromTheIniUnlessReboot) {
  struct Case {
    const char* ini;  // null: no key
    int32_t reboot;
    uint32_t mode;
  } cases[] = {
      {"5", 0, 5},     {"1", 0, 1},     {"32767", 0, 32767}, {"40000", 0, 8}, {"32768", 0, 8},
      {"0", 0, 8},     {"-2", 0, 8},    {nullptr, 0, 8},     {"abc", 0, 8},   {"5", 1, 2},
      {nullptr, 1, 2}, {"40000", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "(none)");
    IniFolder ini;
    if (c.ini) ini.Set("Main", "Shutdown", c.ini);
    // Must exist before WShutdown runs, since it provides the session end that is called.
    RecordingSessionEnder ender;
    EXPECT_EQ(WShutdown(c.reboot), 1);
    EXPECT_EQ(ender.modes, std::vector<uint32_t>{c.mode}) << c.reboot;
    EXPECT_NE(ini.Log().find("Début de fermeture Windows, code retour = 1\r\n"_w1252), std::string::npos);
  }
}

TEST(WShutdown, RefusalsRetryOnceWithTheOtherModeExceptReboot) {
  struct Case {
    const char* ini;
    int32_t reboot;
    // Given to End in order. In the reboot case the second answer stays unused, which shows that
    // no retry is made.
    std::deque<bool> answers;
    std::vector<uint32_t> modes;
    int32_t result;
    const char* error;  // the error line expected, or null for none
  } cases[] = {
      {"1", 0, {false, true}, {1, 8}, 1, nullptr},
      {nullptr, 0, {false, true}, {8, 1}, 1, nullptr},
      {"5", 0, {false, true}, {5, 1}, 1, nullptr},
      {nullptr, 0, {false, false}, {8, 1}, 0, "Error starting Shutdown "},
      {nullptr, 1, {false, true}, {2}, 0, "Error starting Reboot "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes[0]);
    IniFolder ini;
    if (c.ini) ini.Set("Main", "Shutdown", c.ini);
    RecordingSessionEnder ender;
    ender.answers = c.answers;
    EXPECT_EQ(WShutdown(c.reboot), c.result);
    EXPECT_EQ(ender.modes, c.modes);
    const std::string log = ini.Log();
    // Both texts are looked for in each case, so the wrong error line fails as well; with a null
    // error neither may appear.
    for (const char* error : {"Error starting Shutdown", "Error starting Reboot"})
      EXPECT_EQ(log.find(error) != std::string::npos, c.error && std::string(c.error).find(error) == 0) << log;
    const std::string last = LastLine(log);
    // The line starts with its date, so the comparison begins after the first double space.
    EXPECT_EQ(last.substr(last.find("  ") + 2),
              std::string("Début de fermeture Windows, code retour = "_w1252) + std::to_string(c.result) + "\r\n");
  }
}

TEST(WShutdown, RightsFailuresAreLoggedAndTheEndStillAsked) {
  struct Case {
    uint32_t openError, enableError;
    std::string line;
  } cases[] = {
      {5, 0, "Erreur d'ouverture de prestation des droits à l'arrêt de l'ordinateur, code erreur = 5"_w1252},
      {0, 1314, "Erreur de prestation des droits à la fermeture Windows, code erreur = 1314"_w1252},
  };
  for (const Case& c : cases) {
    IniFolder ini;
    RecordingSessionEnder ender;
    ender.openError = c.openError;
    ender.enableError = c.enableError;
    EXPECT_EQ(WShutdown(0), 1);
    EXPECT_EQ(ender.modes.size(), 1u);
    const std::string log = ini.Log();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // The first and last places agree just when the text occurs once.
    EXPECT_EQ(log.find("code erreur"), log.rfind("code erreur")) << "one rights line only";
  }
}

TEST(LogShutdownError, CodeZeroMeansTheLastErrorAndNoErrorWritesNothing) {
  IniFolder ini;
  // Clears what an earlier call may have left; code 0 would otherwise pick it up and write a line.
  platform::SetLastError(0);
  LogShutdownError("Error starting Shutdown", 0);
  EXPECT_EQ(ini.Log(), "");
  LogShutdownError("Error starting Shutdown", 5);
  EXPECT_NE(ini.Log().find("Error starting Shutdown " + std::string(platform::SystemErrorText(5))),
            std::string::npos);
}

}  // namespace
