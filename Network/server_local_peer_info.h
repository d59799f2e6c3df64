#pragma once
// The server's own record and the discovery side's view of the servers of
// this process.
//
// CServerLocalPeerInfo's addresses are always its server's current listening
// addresses (none once the server is gone). CServerRecordSource answers a
// discovery with the records of the live descriptions whose name matches
// the requested pattern ("*" any run, "?" any one character, case
// insensitive) and that have at least one address.
#include <memory>
#include <string>
#include <vector>

#include "Network/locator.h"
#include "Network/peer_info.h"
#include "base/critsect.h"
#include "base/export.h"

class CServer;

class TRM_EXPORT CServerLocalPeerInfo final : public CLocalPeerInfo {
 public:
  explicit CServerLocalPeerInfo(const GUID& serviceId) : CLocalPeerInfo(serviceId) {}

  // Kept weakly.
  void SetServer(std::weak_ptr<CServer> server);

 protected:
  void Refresh() override;

 private:
  TCritSection lock_;  // guards server_
  std::weak_ptr<CServer> server_;
};

class TRM_EXPORT CServerRecordSource final : public IPeerRecordSource {
 public:
  // Kept weakly: a description that is gone is dropped at the next discovery.
  void AddLocalPeer(std::weak_ptr<CLocalPeerInfo> localInfo);

  void GetRecords(const std::u16string& namePattern, std::vector<PeerInfo>& records) override;

 private:
  TCritSection lock_;  // guards localInfos_
  std::vector<std::weak_ptr<CLocalPeerInfo>> localInfos_;
};
