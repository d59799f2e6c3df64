// The connection handshake's reading side: the first byte picks the role
// (client or server end), the rest is what the peer sends, read through an
// in-memory connection that breaks after its last byte. The handshake ends
// in bounded time with a success or one of its failure codes; on success the
// peer's record and position are stored and the record, written again, is
// no longer than the record the peer announced. Memory stays within the
// record and resume-block limits.
#include <memory>
#include <vector>

#include "Network/handshake.h"
#include "Network/operation_waiter.h"
#include "Network/testing/connection_pair.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/net_support.h"

namespace {

class Position final : public IResumePositionSource {
 public:
  bool GetResumePosition(const GUID&, uint64_t& position) override {
    position = 1234;
    return true;
  }
};

class AcceptAll final : public IPeerAccessCheck {
 public:
  bool AcceptConnection(const std::shared_ptr<CConnection>&) override { return true; }
  bool AcceptPeer(const PeerInfo&) override { return true; }
};

constexpr uint64_t kUnset = 0xDEADDEADDEADDEADull;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool server = data[0] & 1;
  const std::vector<uint8_t> peerBytes(data + 1, data + size);

  fuzz::PeakScope memory;
  {
    nettest::CConnectionPair pair(fuzz::Pool());
    pair.Feed(0, peerBytes);
    pair.BreakAfterRead(0, peerBytes.size());

    PeerInfo own(PeerInfo::Blank{});
    own.version = PeerInfo::kVersion;
    own.name = server ? u"serveur" : u"poste";
    PeerInfo peerRecord(PeerInfo::Blank{});
    uint64_t peerPosition = kUnset;
    HandshakeSettings settings;
    settings.role = server;
    settings.ownRecord = own;
    settings.positionSource = std::make_shared<Position>();
    settings.connection = pair[0];
    settings.peerCheck = std::make_shared<AcceptAll>();
    settings.peerRecord = &peerRecord;
    settings.peerPosition = &peerPosition;

    auto handshake = Handshake::Create(settings, nullptr);
    auto waiter = std::make_shared<COperationWaiter>(handshake);
    waiter->Run();
    FUZZ_CHECK(waiter->Wait(std::chrono::milliseconds(fuzz::kHangLimit).count()));
    const CNetworkErrorPtr error = handshake->GetError();
    if (!error) {
      FUZZ_CHECK(peerPosition != kUnset);
      std::vector<uint8_t> written;
      TVectorWriter writer(written);
      peerRecord.Write(writer);
      // The record came after the 24-byte header that announced its length.
      if (peerRecord.version >= PeerInfo::kVersion) FUZZ_CHECK(written.size() + 24 <= peerBytes.size());
    } else {
      const int32_t code = error->GetCode();
      FUZZ_CHECK(code == kNetErrorProtocol || code == kNetErrorConnectionClosed ||
                 code == kNetErrorConnectionRefused || code == kNetErrorGeneric);
    }
  }
  FUZZ_CHECK(memory.Growth() <= int64_t{Handshake::kMaxRecordBytes} + Handshake::kMaxResumeBlockBytes +
                                    4 * static_cast<int64_t>(size) + (2 << 20));
  return 0;
}
