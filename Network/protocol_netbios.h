#pragma once
// The "nbp" transport: connections as NetBIOS sessions on one adapter
// (platform/netbios.h: emulated on this computer, reaching no other).
//
// An address is "nbp://" + a NetBIOS name; its text in Windows-1252, at most
// its first 15 bytes, is the name on the network. A listener registers its
// name and waits for calls; a connect registers a client name of its own,
// "NBCLI" + process id + "I" + a random value in hexadecimal (15 bytes at
// most), and calls the listener's name. Connections have a maximum block of
// 65535 bytes.
//
// The transport uses the process's NetBIOS resources on its adapter alone:
// starting to listen, stopping and every connect reset the adapter, which
// drops every name and session the process holds there, those of other
// "nbp" protocols and connections of the process included. One process
// therefore either listens or connects; a connect in a listening process
// drops its listening name (the pending accept ends with the completion
// code of a deleted name) and its sessions.
//
// Errors: code 4 bad listen address, 7 not listening (or listening
// stopped), 10 protocol gone; NetBIOS failures (a reset, a registration, a
// listen or a call, a cancelled command among them) are CNetworkNetbiosError
// with code 0 carrying the completion code, for a call to a name nobody has
// 0x14. Stopping or destroying the protocol cancels a pending listen and
// waits for it: that accept ends with 0x0B; likewise a cancelled connect
// whose registration or call is pending.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Network/connection.h"
#include "Network/object_counters.h"
#include "base/export.h"
#include "platform/netbios.h"

namespace ProtocolNetbios {
class OpStartListening;
class OpAccept;
}  // namespace ProtocolNetbios

class TRM_EXPORT CProtocolNetbios : public CProtocol {
 public:
  // Made by CreateProtocolNetbios.
  CProtocolNetbios(std::weak_ptr<COperationPool> pool, uint32_t lana);
  ~CProtocolNetbios() override;

  std::shared_ptr<CProtocol> Clone() override;
  std::u16string GetName() override;
  // The scheme is "nbp" and the location not empty.
  bool IsValidUrl(const CUrl& url, bool forListening) override;
  // "nbp://QDL_" + MakeShortUniqueName.
  CUrl GetDefaultUrl() override;
  // Runs on the thread that starts it, holding the protocol's lock: stops
  // the listening there was, resets the adapter and registers the name.
  std::shared_ptr<IOperation> CreateStartListening(const CUrl& url,
                                                   std::shared_ptr<IOperationHandler> handler) override;
  // Under the lock: ends the pending accepts (see above), forgets the listen
  // address and resets the adapter.
  void StopListening() override;
  std::vector<CUrl> GetListenUrls() override;
  // The accepted connection has an empty address.
  std::shared_ptr<IOperation> CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                           std::shared_ptr<IOperationHandler> handler) override;
  // The connection's address is `url`; the location is called whatever the
  // scheme.
  std::shared_ptr<IOperation> CreateConnect(const CUrl& url, std::shared_ptr<CConnection>* connectionOut,
                                            std::shared_ptr<IOperationHandler> handler) override;

  // The adapters of this computer; empty when they cannot be listed.
  static std::vector<uint32_t> EnumerateLanas();

 private:
  friend class ProtocolNetbios::OpStartListening;
  friend class ProtocolNetbios::OpAccept;

  void DoStartListening(IOperation& operation, const CUrl& url);
  void DoAccept(ProtocolNetbios::OpAccept& operation);
  std::weak_ptr<CProtocolNetbios> WeakSelf();

  CObjectCounter<kObj_ProtocolNetbios_CProtocolNetbios> counter_;
  const uint32_t lana_;
};

TRM_EXPORT std::shared_ptr<CProtocolNetbios> CreateProtocolNetbios(std::weak_ptr<COperationPool> pool,
                                                                   uint32_t lana = platform::kNetbiosAdapter);

// The command helpers of the transport. The synchronous ones return the
// return code. NcbReset allows 254 sessions and 254 names.
TRM_EXPORT uint8_t NcbReset(uint32_t lana);
TRM_EXPORT uint8_t NcbAddName(uint32_t lana, std::string_view name);
// Fills `buffer` (zeroed first) with a count and that many adapter numbers.
TRM_EXPORT uint8_t NcbEnumLanas(uint8_t (&buffer)[256]);
// Zero `ncb`, then an asynchronous registration of `name`.
TRM_EXPORT void PrepareAsyncAddName(platform::Ncb& ncb, uint32_t lana, platform::Event* event,
                                    std::string_view name);
// On a zeroed `ncb`: an asynchronous call of `remote` from `local`, or a
// listen for `remote` ("*": any caller) on `local`.
TRM_EXPORT void PrepareAsyncCall(platform::Ncb& ncb, uint32_t lana, platform::Event* event,
                                 std::string_view local, std::string_view remote);
TRM_EXPORT void PrepareAsyncListen(platform::Ncb& ncb, uint32_t lana, platform::Event* event,
                                   std::string_view local, std::string_view remote);
// The name field of an address's location (MakeNetbiosName of its
// Windows-1252 text).
TRM_EXPORT void CopyNetbiosName(char (&field)[platform::kNetbiosNameLength], std::u16string_view location);
