/*
 * Follows one request from construction to NetCall_FreeRequest, checking the live count and the
 * peer's reference count before and after.
 */
#include "client/server_requests.h"

#include <gtest/gtest.h>

#include "Network/peer_info.h"

namespace {

TEST(NetCallFreeRequest, ReleasesTheRequestWithItsReferencesAndIgnoresNull) {
  auto peer = std::make_shared<CRemotePeer>(PeerInfo{});
  CMessageBuffer message;
  message.Append("abc", 3);
  // Later counts are compared with this starting value, so requests already alive do not upset the
  // test.
  const uint32_t live = NetCallRequest::LiveCount();
  auto* request = new NetCallRequest(message, peer, 7);
  EXPECT_EQ(NetCallRequest::LiveCount(), live + 1);
  EXPECT_EQ(peer.use_count(), 2);
  EXPECT_EQ(request->message.GetStorage(), message.GetStorage()) << "the payload is shared, not copied";
  NetCall_FreeRequest(request);
  EXPECT_EQ(NetCallRequest::LiveCount(), live);
  EXPECT_EQ(peer.use_count(), 1) << "the peer is released";
  NetCall_FreeRequest(nullptr);
  EXPECT_EQ(NetCallRequest::LiveCount(), live);
}

}  // namespace
