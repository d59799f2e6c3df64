// The peer program of the discovery tests, run inside the network namespaces
// the tests make. With the product's default discovery settings
// (255.255.255.255:39199):
//
//   discovery_peer serve NAME [ANSWERS]   a server of the channel NAME on
//       tcp://*:0 whose discovery side has ANSWERS (default 1) UDP locators,
//       each answering every request for NAME; prints "instance GUID" and
//       "ready", serves until its standard input ends.
//   discovery_peer find NAME MS           discovers NAME for MS ms; prints
//       "server GUID URL..." for each server found, then "found N".
//   discovery_peer connect NAME MS        connects by name (discovery time-out
//       MS ms); prints "connected GUID" with the server's instance id, or
//       "error CODE" and for code 9 "server GUID" for each server listed.
//
// Exit code 0 when the step ran (whatever it found), 1 with the reason on
// stderr otherwise.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Network/client.h"
#include "Network/default_network.h"
#include "Network/locator_udp.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "Network/server.h"
#include "Network/server_locator_array.h"
#include "base/guid_text.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kWaitMs = 30'000;

int Fail(const std::string& why) {
  std::fprintf(stderr, "discovery_peer: %s\n", why.c_str());
  return 1;
}

std::string Urls(const PeerInfo& record) {
  std::string text;
  for (const CUrl& url : record.urls) text.append(" ").append(platform::Utf16ToUtf8(url.ToString()));
  return text;
}

int Serve(const std::shared_ptr<COperationPool>& pool, const std::u16string& name, unsigned answers) {
  auto info = std::make_shared<CServerLocalPeerInfo>(GUID{});
  info->SetName(name);
  auto server = std::make_shared<CServer>(info, pool);
  info->SetServer(server);
  server->Listen(CreateProtocolTcp(pool), CUrl(u"tcp", u"*:0"));
  auto discovery = std::make_shared<CServerLocatorArray>(pool);
  for (unsigned i = 0; i < answers; ++i) discovery->Add(std::make_shared<CLocatorUdp>(pool));
  discovery->AddLocalPeer(info);
  discovery->Advertise(false);
  // Discovery answers only with a record that has an address.
  for (uint32_t waited = 0; server->GetListenUrls().empty(); waited += 10) {
    if (waited >= kWaitMs) return Fail("cannot listen");
    usleep(10'000);
  }
  std::printf("instance %s\nready\n", GuidToStringA(info->GetInstanceId()).c_str());
  std::fflush(stdout);
  char discard[256];
  while (read(STDIN_FILENO, discard, sizeof discard) > 0) {
  }
  discovery.reset();
  server.reset();
  return 0;
}

int Find(const std::shared_ptr<COperationPool>& pool, const std::u16string& name, uint32_t timeoutMs) {
  auto locator = CreateDefaultLocator(pool);
  CServerList found;
  auto discovery = locator->Discover(timeoutMs, name, &found, nullptr);
  if (!RunOperationAndWait(timeoutMs + kWaitMs, discovery)) return Fail("discovery did not end");
  if (discovery->HasError()) return Fail("discovery: " + platform::W1252ToUtf8(discovery->GetError()->Describe()));
  const std::vector<PeerInfo> servers = found.GetServers();
  for (const PeerInfo& server : servers)
    std::printf("server %s%s\n", GuidToStringA(server.instanceId).c_str(), Urls(server).c_str());
  std::printf("found %zu\n", servers.size());
  return 0;
}

int Connect(const std::shared_ptr<COperationPool>& pool, const std::u16string& name, uint32_t timeoutMs) {
  auto client = std::make_shared<CClient>(pool, CreateDefaultLocator(pool), std::make_shared<CClientLocalPeerInfo>(GUID{}));
  for (const auto& protocol : CreateDefaultProtocols(pool)) client->AddProtocol(protocol);
  client->SetDiscoverTimeout(timeoutMs);
  uint32_t session = 0;
  auto connect = client->Connect(name, &session, nullptr);
  if (!RunOperationAndWait(timeoutMs + kWaitMs, connect)) return Fail("connecting did not end");
  if (const CNetworkErrorPtr error = connect->GetError()) {
    std::printf("error %d\n", error->GetCode());
    if (auto several = std::dynamic_pointer_cast<const CSeveralServersError>(error))
      for (const PeerInfo& server : several->GetServers())
        std::printf("server %s\n", GuidToStringA(server.instanceId).c_str());
    return 0;
  }
  PeerInfo server(PeerInfo::Blank{});
  client->GetServerInfo(session, server);
  std::printf("connected %s\n", GuidToStringA(server.instanceId).c_str());
  RunOperationAndWait(kWaitMs, client->Disconnect(session, nullptr));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: discovery_peer serve|find|connect NAME [ANSWERS|MS]");
  const std::string step = argv[1];
  const std::u16string name = platform::Utf8ToUtf16(argv[2]);
  const unsigned long number = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
  if (number > 60'000) return Fail("a number up to 60000, please");
  auto pool = std::make_shared<COperationPool>();
  int result;
  if (step == "serve")
    result = Serve(pool, name, static_cast<unsigned>(number));
  else if (step == "find")
    result = Find(pool, name, static_cast<uint32_t>(number));
  else if (step == "connect")
    result = Connect(pool, name, static_cast<uint32_t>(number));
  else
    result = Fail("unknown step " + step);
  std::fflush(stdout);
  pool->Stop();
  return result;
}
