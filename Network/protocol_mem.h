#pragma once
// The "mem" transport: connections between two processes of this computer
// over shared-memory channel pairs (Network/shm_channel.h), with no network
// stack involved.
//
// An address is "mem://" + a location of letters, digits (as Unicode
// classifies them) and "_". The listener creates the location's connect
// manager; each accept makes a fresh pair under a braced-GUID name, posts the
// name and waits for a connecting process to take it. A connect never waits:
// it takes the posted name and opens the pair, or fails at once (retrying is
// the caller's business). Each pair has 64 KiB channels.
//
// Errors: code 4 bad address, 6 address listened on by a live listener (one
// that ended without stopping leaves nothing in the way), 7 not listening
// (or listening stopped), 10 protocol gone; connect: 5 carrying the system's
// error when nobody listens there or the pair cannot be opened, 0 when no
// pair is on offer, 2 when the slot held a name no pair can have; other
// system failures carry the system's error with code 0.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Network/connection.h"
#include "Network/object_counters.h"
#include "base/export.h"

namespace ProtocolMemory {
class ConnectManager;
class OpStartListening;
class OpConnect;
class OpAccept;
}  // namespace ProtocolMemory

class TRM_EXPORT CProtocolMemory : public CProtocol {
 public:
  // Made by CreateProtocolMemory.
  explicit CProtocolMemory(std::weak_ptr<COperationPool> pool);
  ~CProtocolMemory() override;

  std::shared_ptr<CProtocol> Clone() override;
  std::u16string GetName() override;
  bool IsValidUrl(const CUrl& url, bool forListening) override;
  // "mem://" + MakeUniqueName (process id and counter).
  CUrl GetDefaultUrl() override;
  // Runs on the thread that starts it, holding the protocol's lock.
  std::shared_ptr<IOperation> CreateStartListening(const CUrl& url,
                                                   std::shared_ptr<IOperationHandler> handler) override;
  // Under the lock: ends the pending accepts with code 7, forgets the listen
  // address and closes the connect manager (its names go).
  void StopListening() override;
  std::vector<CUrl> GetListenUrls() override;
  // The accepted connection's address is the listen location + "/" + the
  // pair's name. A cancelled accept takes back its posting.
  std::shared_ptr<IOperation> CreateAccept(std::shared_ptr<CConnection>* connectionOut,
                                           std::shared_ptr<IOperationHandler> handler) override;
  // Completes within its start; the connection's address is `url`.
  std::shared_ptr<IOperation> CreateConnect(const CUrl& url, std::shared_ptr<CConnection>* connectionOut,
                                            std::shared_ptr<IOperationHandler> handler) override;

  // Not empty, and every character a letter, a digit or "_".
  static bool IsValidChannelName(std::u16string_view text);
  static bool IsChannelNameChar(char16_t c);

 private:
  friend class ProtocolMemory::OpStartListening;
  friend class ProtocolMemory::OpConnect;
  friend class ProtocolMemory::OpAccept;

  void DoStartListening(IOperation& operation, const CUrl& url);
  void DoAccept(ProtocolMemory::OpAccept& operation);
  void DoConnect(IOperation& operation, const CUrl& url, std::shared_ptr<CConnection>* connectionOut);
  std::weak_ptr<CProtocolMemory> WeakSelf();

  CObjectCounter<kObj_ProtocolMemory_CProtocolMemory> counter_;
  const std::shared_ptr<ProtocolMemory::ConnectManager> manager_;  // opened while listening
};

TRM_EXPORT std::shared_ptr<CProtocolMemory> CreateProtocolMemory(std::weak_ptr<COperationPool> pool);
