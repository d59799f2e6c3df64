#include "client/server_place.h"

#include <mutex>

#include "base/host_hooks.h"

namespace {

std::mutex queryLock;
std::function<ServerPlace()> installed;
std::string reconnected;  // under queryLock

}  // namespace

ServerPlace CurrentServerPlace() {
  std::function<ServerPlace()> query;
  {
    std::lock_guard guard(queryLock);
    query = installed;
  }
  return query ? query() : ServerPlace{};
}

void SetServerPlaceQuery(std::function<ServerPlace()> query) {
  std::lock_guard guard(queryLock);
  installed = std::move(query);
}

void NotifyServerReconnect(const std::string& computer) {
  {
    std::lock_guard guard(queryLock);
    reconnected = computer;
  }
  if (void* hook = FindHostExport("_OnServerReconnect@0")) reinterpret_cast<void (*)()>(hook)();
}

std::string ReconnectedServer() {
  std::lock_guard guard(queryLock);
  return reconnected;
}
