/*
 * Tells where the server runs, asking the installed query if there is one and the client's own
 * exports otherwise.
 */
#include "client/server_place.h"

#include <mutex>

#include "client/control_exports_channel.h"

namespace {

std::mutex queryLock;
std::function<ServerPlace()> installed;

ServerPlace ClientServerPlace() {
  char channel[5] = {};
  GetRealChannelName(channel);
  return ServerPlace{IsServerSameComputer(), channel};
}

}  // namespace

ServerPlace CurrentServerPlace() {
  std::function<ServerPlace()> query;
  {
    std::lock_guard guard(queryLock);
    // Copied so that the call runs outside the lock; a query may then replace itself without a
    // deadlock.
    query = installed;
  }
  return query ? query() : ClientServerPlace();
}

void SetServerPlaceQuery(std::function<ServerPlace()> query) {
  std::lock_guard guard(queryLock);
  installed = std::move(query);
}
