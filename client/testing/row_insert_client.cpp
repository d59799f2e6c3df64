// A client process of the row tests between processes, a host program of
// libTRMCall.so:
//
//   row_insert_client INI FIRST COUNT
//
// Logs in with the ini INI (its [NetCall] ConnectUrls names the server),
// prints "connected", waits for a line on its standard input, then inserts
// COUNT STPROD records whose CIP holds FIRST, FIRST + 1 ... through
// DB_InsertRow, one each, and prints "stamp N" with the stamp each insert
// stored in pTimeMod. Exit code 0 when every insert gave 0; 1 with
// "error TEXT" otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "client/app_kind.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/login.h"
#include "datamodel/db_request.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"

namespace {

constexpr int32_t kStProd = 32;

int Finish(int status) {
  std::fflush(stdout);
  NetCallQuit();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strlen(argv[1]) >= sizeof szINIFILE) {
    std::fprintf(stderr, "usage: row_insert_client INI FIRST COUNT\n");
    return 1;
  }
  std::memset(szINIFILE, 0, sizeof szINIFILE);
  std::memcpy(szINIFILE, argv[1], std::strlen(argv[1]));
  const int32_t first = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  NetCallInit("WDEMO");
  if (const uint32_t result = NetCallConnect(kConnectQuiet); result != kLoginOk) {
    std::printf("error login %u\n", result);
    return Finish(1);
  }
  std::printf("connected\n");
  std::fflush(stdout);
  std::string go;
  std::getline(std::cin, go);
  DrStProduit record{};
  for (int i = 0; i < count; ++i) {
    record.CIP = first + i;
    if (const int32_t status = DB_InsertRow(kStProd, &record); status != dbstatus::kOk) {
      std::printf("error insert %d: %d\n", first + i, status);
      return Finish(1);
    }
    std::printf("stamp %u\n", pTimeMod[1][kStProd]);
  }
  return Finish(0);
}
