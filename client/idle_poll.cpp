/*
 * Sends the idle request and turns a positive result into a window message, a log line and, if
 * ordered, a Windows shutdown. NetCall_Idle holds an IdleCallCount around the request alone and
 * DecodeIdleOrders splits the result's bits. The caller gets the raw result back whatever was
 * obeyed.
 */
#include "client/server_requests.h"
#include "client/idle_poll.h"

#include <atomic>

#include "client/app_kind.h"
#include "client/db_log.h"
#include "client/windows_shutdown.h"
#include "client/workstation.h"
#include "datamodel/db_request.h"
#include "platform/message_queue.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

constexpr uint32_t kCloseOrStop = 0x4000 | 0x20000;
constexpr uint32_t kStop = 0x20000;
constexpr uint32_t kPassOn = 0x80;
constexpr uint32_t kShutdown = 0x100;
// The four order bits together: 0x20000 + 0x4000 + 0x100 + 0x80.
constexpr uint32_t kAnyOrder = 0x24180;

// A count and not a flag, so that overlapping polls on several threads do not clear each other's
// mark.
std::atomic<uint32_t> idleCalls{0};

// Raises the idle-call count for its scope.
class IdleCallCount {
 public:
  IdleCallCount() { ++idleCalls; }
  ~IdleCallCount() { --idleCalls; }
  IdleCallCount(const IdleCallCount&) = delete;
  IdleCallCount& operator=(const IdleCallCount&) = delete;
};

}  // namespace

IdleOrders DecodeIdleOrders(int32_t result) {
  IdleOrders orders;
  // A negative result is an error whose bits may look like orders, so it is dropped before the
  // mask is tried.
  if (result <= 0) return orders;
  const auto r = static_cast<uint32_t>(result);
  if ((r & kAnyOrder) == 0) return orders;
  orders.present = true;
  orders.message = (r & kCloseOrStop) ? kWmServerCloseOrder : kWmServerOrder;
  orders.wParam = r & kCloseOrStop;
  orders.lParam = (r & kStop) ? static_cast<intptr_t>(r & kPassOn) : 0;
  orders.shutdown = (r & kShutdown) != 0;
  return orders;
}

bool IdlePollInProgress() { return idleCalls.load() != 0; }

int32_t NetCall_Idle(void* answer, uint32_t size) {
  IdlePayload payload{0, GetAppKindLetter()};
  payload.asyncMessageId = AsyncWindowId();
  int32_t result;
  {
    IdleCallCount count;
    result = DbNetCall(kIdleRequest, &payload, sizeof payload, answer, size);
  }
  const IdleOrders orders = DecodeIdleOrders(result);
  if (!orders.present) return result;
  // Posted before WShutdown runs, so the order is already queued for the main window when Windows
  // begins to close.
  platform::PostMessage(GetMainWindow(0), orders.message, orders.wParam, orders.lParam);
  if (orders.shutdown) {
    WriteClientLine("Shutdown de Windows par demande de Serveur", nullptr, true);
    WShutdown(0);
  } else {
    WriteClientLine("Requête de fermeture ou d'arrêt du serveur"_w1252, nullptr, true);
  }
  return result;
}
