#pragma once
// The client object's two periodic tasks, each every 10 s on its timer
// queue: the search for other servers answering the channel name (several
// break the connection, so that the reconnection reports them), and the
// watch of the workstation's IPv4 addresses, which logs their changes.
// Both work on the process's current object and never create one.
#include <cstdint>
#include <string>
#include <vector>

#include "Network/address_watcher.h"
#include "Network/timer_queue.h"

inline constexpr uint32_t kDuplicateServerPeriodMs = 10000;
inline constexpr uint32_t kDuplicateDiscoverMs = 500;

class DuplicateServerTask final : public ITimerTask {
 public:
  void Run() override;
};

class NetAddressWatcher final : public CAddressWatcher {
 public:
  NetAddressWatcher() = default;
  explicit NetAddressWatcher(AddressSource source) : CAddressWatcher(std::move(source)) {}

  // "Contrôle du réseau: ", the removed addresses then the added ones.
  static std::string FormatChange(const std::vector<uint32_t>& removed,
                                  const std::vector<uint32_t>& added);

 protected:
  void OnAddressesChanged(const std::vector<uint32_t>& removed,
                          const std::vector<uint32_t>& added) override;

 private:
  // One line of the client log, whatever the log level.
  void LogText(const std::string& text);
};
