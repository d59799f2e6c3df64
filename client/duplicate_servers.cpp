/*
 * Looks for a second server answering the channel name and drops the connection when there is one,
 * and turns changes of the local addresses into log lines. Each task fetches the current client
 * when it runs and holds it until its work is done; without a client it has no effect.
 */
#include "client/duplicate_servers.h"

#include "Network/operation_waiter.h"
#include "client/net_work_client.h"
#include "platform/text_literal.h"

using namespace platform::literals;

void DuplicateServerTask::Run() {
  if (const std::shared_ptr<NetWorkClient> client = CurrentNetWorkClient())
    client->DetectDuplicateServers();
}

void NetWorkClient::DetectDuplicateServers() {
  const std::shared_ptr<ILocator>& locator = GetLocator();
  if (!locator) return;
  CServerList servers;
  const std::shared_ptr<IOperation> discovery =
      locator->Discover(kDuplicateDiscoverMs, GetChannelName(), &servers, nullptr);
  // The operation fills `servers`, a local, so the list is read only after this wait, which sets
  // no time limit of its own.
  RunOperationAndWait(platform::kInfinite, discovery);
  // One answer is the normal case, and a failed discovery proves nothing: both leave the
  // connection alone.
  if (discovery->HasError() || servers.GetServers().size() <= 1) return;
  CloseConnection();
}

std::string NetAddressWatcher::FormatChange(const std::vector<uint32_t>& removed,
                                            const std::vector<uint32_t>& added) {
  std::string text = "Contrôle du réseau: "_w1252;
  const auto append = [&text](const char* title, const std::vector<uint32_t>& addresses) {
    // An empty list adds neither title nor bracket; two empty lists give the bare prefix.
    if (addresses.empty()) return;
    text += title;
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (i != 0) text += ' ';
      text += AddressToText(addresses[i]);
    }
    text += "] ";
  };
  append("adresses disparues [", removed);
  append("adresses apparues ["_w1252, added);
  return text;
}

void NetAddressWatcher::OnAddressesChanged(const std::vector<uint32_t>& removed,
                                           const std::vector<uint32_t>& added) {
  LogText(FormatChange(removed, added));
}

void NetAddressWatcher::LogText(const std::string& text) {
  if (const std::shared_ptr<NetWorkClient> client = CurrentNetWorkClient())
    client->Log(__FILE__, __LINE__, "%s", text.c_str());
}
