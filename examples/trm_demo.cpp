// The demo host: a small pharmacy program that connects to the pharmacy's
// server, logs in and reads the site, its profile and its products, through
// libTRMCall.so as every host program does.
//
//   trm_demo URL
//
// URL (tcp://127.x.y.z:PORT or mem://NAME) is the only address tried
// ([NetCall] ConnectUrls). Finding the server by its channel instead would
// send the library's discovery to the whole local network, while the demo
// stays on this machine. Prints in French (UTF-8) and exits 0 when every
// step succeeded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/app_kind.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/login.h"
#include "client/net_test.h"
#include "client/netcall.h"
#include "datamodel/db_request.h"
#include "datamodel/prices.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

// The channel the development server is advertised by when its ini names none.
constexpr char kChannel[] = "GV17";
constexpr uint32_t kEchoBytes = 64;

// A text of the server's (Windows-1252) within its field.
template <size_t N>
std::string ServerText(const char (&field)[N]) {
  return platform::W1252ToUtf8(std::string_view(field, strnlen(field, N)));
}

int Fail(const char* step, long long code) {
  std::fprintf(stderr, "trm_demo : %s a échoué (%lld)\n", step, code);
  NetCallQuit();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strncmp(argv[1], "tcp://127.", 10) != 0 && std::strncmp(argv[1], "mem://", 6) != 0)) {
    std::fprintf(stderr, "usage : trm_demo URL (tcp://127.x.y.z:PORT ou mem://NOM)\n");
    return 2;
  }
  // The client reads [NetCall] of its ini when it connects.
  if (!platform::WriteProfileString(szINIFILE, "NetCall", "ChannelName", kChannel) ||
      !platform::WriteProfileString(szINIFILE, "NetCall", "ConnectUrls", argv[1])) {
    std::fprintf(stderr, "trm_demo : impossible d'écrire %s\n", platform::W1252ToUtf8(szINIFILE).c_str());
    return 1;
  }
  NetCallInit("WDEMO");
  if (const uint32_t result = NetCallConnect(kConnectQuiet); result != kLoginOk) return Fail("la connexion", result);

  char version[16] = {};
  GetServerVersion(version, sizeof version);
  std::printf("Serveur : version %s\n", platform::W1252ToUtf8(version).c_str());
  std::printf("Officine : %s, %s %s\n", ServerText(mbrSys.Pharmacie1).c_str(), ServerText(mbrSys.Code_Postal).c_str(),
              ServerText(mbrSys.Ville).c_str());

  std::printf("Profil (lignes par table) :");
  for (int section = 0; section < DB_Profile::kSections; ++section)
    if (db_prf[section] && db_prf[section]->count > 0) std::printf(" %d=%d", section, db_prf[section]->count);
  std::printf("\n");

  char echo[kEchoBytes] = "écho";
  char answer[kEchoBytes] = {};
  const auto start = std::chrono::steady_clock::now();
  const int32_t echoResult = NetCall(kEchoRequest, echo, sizeof echo, answer, sizeof answer);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (echoResult < 0) return Fail("l'écho", echoResult);
  if (std::memcmp(echo, answer, sizeof echo) != 0) return Fail("l'écho (réponse différente)", echoResult);
  std::printf("Écho de %u octets : aller-retour en %lld µs\n", kEchoBytes,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));

  // The SYSTEM record holds the VAT rates as fractions, by the product's index.
  std::printf("Produits :\n");
  int count = 0;
  DrProduit product{};
  int32_t status = DB_Select(0x000, &product);
  for (; status == dbstatus::kOk; status = DB_Select(0x100, &product)) {
    std::printf("  %07d  %-32s %9.2f EUR  TVA %4.1f %%\n", product.CIP, ServerText(product.Nom).c_str(),
                product.Prix_Public, DB_TVA(product.TVA, 0) * 100);
    ++count;
  }
  if (status != dbstatus::kNoRow) return Fail("la lecture des produits", status);
  std::printf("%d produits\n", count);
  NetCallQuit();
  return count > 0 ? 0 : 1;
}
