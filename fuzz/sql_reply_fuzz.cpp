// A free SQL query's reply as the server sends it: the first 4 bytes are the
// request's result (the row count), the rest the reply. The query either
// refuses it (1792, nothing kept) or walks every row and column within the
// reply's bytes, each text a terminated piece of it.
#include <cstring>

#include "base/client_log.h"
#include "datamodel/sql_query.h"
#include "datamodel/testing/fake_net_call.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    SetClientLogWriter([](const char*, const char*, bool) {});
    return true;
  }();
  (void)ready;
  if (size < 4) return 0;
  int32_t rows;
  std::memcpy(&rows, data, 4);
  testing_support::FakeNetCall server;
  server.Script(rows, data + 4, size - 4);
  TSQLQuery query;
  const int32_t status = query.Query("SELECT 1");
  if (rows < 0) FUZZ_CHECK(status == 1792);
  if (rows == 0) FUZZ_CHECK(status == 2);
  if (status != 0) {
    FUZZ_CHECK(query.FetchRow() == 2);
    return 0;
  }
  // Every text lies within the reply, so their bytes add up to at most its size.
  size_t bytes = 2;
  int32_t fetched = 0;
  for (; query.FetchRow() == 0 && fetched < 4096; ++fetched)
    for (int32_t c = query.ColumnCount() - 1; c >= 0 && c > query.ColumnCount() - 64; --c)
      bytes += std::strlen(query.GetColumn(c)) + 1;
  FUZZ_CHECK(fetched == rows || fetched == 4096);
  FUZZ_CHECK(query.ColumnCount() > 64 || bytes <= size - 4);
  return 0;
}
