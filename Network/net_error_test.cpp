#include "Network/net_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;
using namespace std::string_literals;

TEST(NetworkError, DescriptionTableIsTheFrenchTextOfEachCode) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "Erreur"},
      {1, "Opération annulée"_w1252},
      {2, "Protocole incorrect"},
      {3, "Délai d'attente dépassé"_w1252},
      {4, "Url est incorrect"},
      {5, "Connexion fermée"_w1252},
      {6, "Url a déjà été écouté"_w1252},
      {7, "Le serveur de protocole n'est pas écouté"_w1252},
      {8, "Veuillez réessayer"_w1252},
      {9, "Plusieurs serveurs sont détectés"_w1252},
      {10, "Arrêt du composant"_w1252},
      {11, "Arrêt du composant"_w1252},
      {12, "Connexion refusée"_w1252},
      {13, "Erreur"},
      {-1, "Erreur"},
      {INT32_MIN, "Erreur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CNetworkError(c.code, CSourceLocation("a.cpp", 1)).GetDescription(), c.text);
  }
  // Windows-1252: each accented letter is one byte.
  const std::string stopped =
      CNetworkError(kNetErrorPoolStopped, CSourceLocation("a.cpp", 1)).GetDescription();
  ASSERT_EQ(stopped.size(), 18u);
  EXPECT_EQ(static_cast<uint8_t>(stopped[3]), 0xEAu);
}

TEST(NetworkError, DescribeGivesCodeTextFileAndLine) {
  EXPECT_EQ(CNetworkError(kNetErrorConnectionClosed, CSourceLocation("a.cpp", 42)).Describe(),
            "Error='5' Desc='"s + "Connexion fermée"_w1252 + "' File='a.cpp' Line='42'");
  EXPECT_EQ(CNetworkError(-7, CSourceLocation("b.cpp", -3)).Describe(),
            "Error='-7' Desc='Erreur' File='b.cpp' Line='-3'");
}

TEST(NetworkError, ACauseIsToldAfterTheErrorItLedTo) {
  const auto refused = std::make_shared<const CNetworkWinApiError>(
      kNetErrorGeneric, CSourceLocation("t.cpp", 386), platform::kWsaEconnrefused);
  const CNetworkError closed(kNetErrorConnectionClosed, CSourceLocation("c.cpp", 5), refused);
  EXPECT_EQ(closed.GetCause(), refused);
  EXPECT_EQ(closed.Describe(), "Error='5' Desc='"s + "Connexion fermée"_w1252 +
                                   "' File='c.cpp' Line='5' Cause: " + refused->Describe());
  EXPECT_EQ(CNetworkError(kNetErrorBadUrl, CSourceLocation("c.cpp", 6)).GetCause(), nullptr);
}

TEST(NetworkError, RaisingSiteIsShownRelativeToTheSourceTree) {
  const CNetworkErrorPtr error = NET_ERROR(kNetErrorTryAgain);
  const int32_t line = __LINE__ - 1;
  EXPECT_EQ(error->GetCode(), kNetErrorTryAgain);
  EXPECT_EQ(error->GetLocation().line, line);
  EXPECT_EQ(error->Describe(), "Error='8' Desc='"s + "Veuillez réessayer"_w1252 +
                                   "' File='Network/net_error_test.cpp' Line='" +
                                   std::to_string(line) + "'");
}

TEST(NetworkWinApiError, DescIsTheTrimmedSystemTextAndTheCodeIsEightHexDigits) {
  // The system's text "Accès refusé.\r\n" loses its final period and line end.
  EXPECT_EQ(CNetworkWinApiError(0, CSourceLocation("s.cpp", 9), platform::kErrorAccessDenied)
                .Describe(),
            "Error='0' Desc='"s + "Accès refusé"_w1252 +
                "' File='s.cpp' Line='9' WinApi='0x00000005'");
  // A code the system does not know: no text, and never the table's text.
  const auto unknown = NET_WINAPI_ERROR(kNetErrorConnectionClosed, 0xDEADBEEFu);
  EXPECT_EQ(unknown->GetDescription(), "");
  const std::string text = unknown->Describe();
  EXPECT_EQ(text.substr(0, 21), "Error='5' Desc='' Fil");
  EXPECT_TRUE(text.ends_with(" WinApi='0xDEADBEEF'")) << text;
  EXPECT_TRUE(CNetworkWinApiError(0, CSourceLocation("s.cpp", 1), 0xABCDEF01u)
                  .Describe()
                  .ends_with("' WinApi='0xABCDEF01'"));
}

TEST(NetworkNetbiosError, DescIsEmptyAndTheCodeIsTwoHexDigits) {
  const struct {
    uint8_t code;
    const char* suffix;
  } cases[] = {{0x00, " NBT='0x00'"}, {0x0B, " NBT='0x0B'"}, {0xFF, " NBT='0xFF'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    const CNetworkNetbiosError error(kNetErrorProtocolTimeout, CSourceLocation("n.cpp", 7), c.code);
    EXPECT_EQ(error.GetDescription(), "");
    EXPECT_EQ(error.GetNetbiosCode(), c.code);
    EXPECT_EQ(error.Describe(), std::string("Error='3' Desc='' File='n.cpp' Line='7'") + c.suffix);
  }
}

}  // namespace
