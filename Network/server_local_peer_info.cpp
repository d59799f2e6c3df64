/*
 * Holds the server and the descriptions weakly and copies what it needs under the lock, so that
 * the calls into them run with the lock released.
 */
#include "Network/server_local_peer_info.h"

#include <utility>

#include "Network/server.h"
#include "base/text_tools.h"

void CServerLocalPeerInfo::SetServer(std::weak_ptr<CServer> server) {
  TLockGuard guard(&lock_);
  server_ = std::move(server);
}

void CServerLocalPeerInfo::Refresh() {
  std::shared_ptr<CServer> server;
  {
    TLockGuard guard(&lock_);
    server = server_.lock();
  }
  // The strong reference taken above keeps the server alive while its addresses are read; without
  // a server the list becomes empty.
  SetUrls(server ? server->GetListenUrls() : std::vector<CUrl>());
}

void CServerRecordSource::AddLocalPeer(std::weak_ptr<CLocalPeerInfo> localInfo) {
  TLockGuard guard(&lock_);
  localInfos_.push_back(std::move(localInfo));
}

void CServerRecordSource::GetRecords(const std::u16string& namePattern,
                                     std::vector<PeerInfo>& records) {
  std::vector<std::weak_ptr<CLocalPeerInfo>> localInfos;
  {
    TLockGuard guard(&lock_);
    std::erase_if(localInfos_, [](const auto& localInfo) { return localInfo.expired(); });
    localInfos = localInfos_;
  }
  for (const auto& weak : localInfos) {
    const std::shared_ptr<CLocalPeerInfo> localInfo = weak.lock();
    // The description may have gone since the list was copied.
    if (!localInfo) continue;
    // The wildcard match ignores case itself.
    if (!MatchWildcardW(localInfo->GetName().c_str(), namePattern.c_str())) continue;
    PeerInfo record = localInfo->GetPeerInfo();
    if (!record.urls.empty()) records.push_back(std::move(record));
  }
}
