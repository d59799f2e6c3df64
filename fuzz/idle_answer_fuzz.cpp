// The idle request's result word as the server's orders: an order only in a
// positive result with one of the bits 0x24180; message 1522 or 1523; the
// parameters only ever carry the bits the orders pass on.
#include "base/little_endian.h"
#include "client/idle_poll.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto result = LoadLittle<int32_t>(data);
  const IdleOrders orders = DecodeIdleOrders(result);
  const auto r = static_cast<uint32_t>(result);
  FUZZ_CHECK(orders.present == (result > 0 && (r & 0x24180) != 0));
  if (!orders.present) {
    FUZZ_CHECK(orders.message == 0 && orders.wParam == 0 && orders.lParam == 0 && !orders.shutdown);
    return 0;
  }
  FUZZ_CHECK(orders.message == 1522 || orders.message == 1523);
  FUZZ_CHECK((orders.wParam & ~uintptr_t{0x24000}) == 0);
  FUZZ_CHECK(orders.lParam == 0 || orders.lParam == 0x80);
  FUZZ_CHECK(orders.shutdown == ((r & 0x100) != 0));
  return 0;
}
