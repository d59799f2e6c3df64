// The message channel's throughput: batches of messages of 64 B, 64 KiB and
// 1 MiB sent one way between two channels joined by the in-memory pair and by
// loopback TCP, beside the same bytes through a plain blocking TCP socket in
// the same run. Items are messages; bytes are message bytes (the frames'
// headers are not counted).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Network/message_sender.h"
#include "Network/operation_pool.h"
#include "Network/protocol_tcp.h"
#include "Network/testing/tcp_testing.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"
#include "platform/handle.h"

namespace {

constexpr uint32_t kBatchBytes = 4u << 20;
constexpr uint32_t kWaitMs = 60'000;

// Messages of `size` bytes in one batch: 4 MiB worth, at most 4096.
uint32_t BatchOf(uint32_t size) { return std::clamp<uint32_t>(kBatchBytes / size, 1, 4096); }

// Counts the messages received and restarts the receive; sets the event once
// the expected count is in.
class Sink : public IOperationHandler {
 public:
  explicit Sink(platform::Event& done) : done_(done) {}
  void Expect(uint32_t count) {
    received_.store(0);
    expected_.store(count);
  }
  void Invoke(const std::shared_ptr<IOperation>& operation) override {
    if (operation->HasError()) return;
    if (received_.fetch_add(1) + 1 == expected_.load()) done_.Set();
    operation->Run();
  }

 private:
  platform::Event& done_;
  std::atomic<uint32_t> received_{0}, expected_{0};
};

void Stream(benchmark::State& state, nettest::Peers& peers) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const uint32_t batch = BatchOf(size);
  const CMessageBuffer message = nettest::PatternMessage(size, 1);
  auto done = platform::Event::Create(false, false);
  auto sink = std::make_shared<Sink>(*done);
  peers.b->Receive(std::make_shared<CMessageBuffer>(), sink)->Start(false);
  for (auto _ : state) {
    sink->Expect(batch);
    for (uint32_t i = 0; i < batch; ++i) peers.a->Send(message, nullptr)->Start(false);
    if (platform::WaitForOne(*done, kWaitMs) != platform::kWaitObject0) {
      state.SkipWithError("the messages did not arrive");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(state.iterations() * batch * int64_t{size});
}

void BM_ChannelInMemory(benchmark::State& state) {
  auto pool = std::make_shared<COperationPool>();
  nettest::CConnectionPair pair(pool, {.capacity = 4u << 20});
  auto peers = std::make_unique<nettest::Peers>(pair[0], pair[1]);
  Stream(state, *peers);
  peers.reset();
}

void BM_ChannelTcp(benchmark::State& state) {
  auto pool = std::make_shared<COperationPool>();
  auto protocol = CreateProtocolTcp(pool);
  const CUrl url = tcptest::ListenOnLoopback(*protocol);
  std::string failure;
  tcptest::Pair pair = tcptest::ConnectPair(*protocol, url, failure);
  if (url.GetLocation().empty() || !failure.empty()) {
    state.SkipWithError(("no loopback connection: " + failure).c_str());
    return;
  }
  auto peers = std::make_unique<nettest::Peers>(pair.client, pair.server);
  Stream(state, *peers);
  peers.reset();
  pool->Stop();
}

// The same bytes through a plain blocking socket pair over loopback.
void BM_PlainSocket(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const uint64_t total = uint64_t{BatchOf(size)} * size;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  int server = -1;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    server = accept(listener, nullptr, nullptr);
  if (server < 0) {
    state.SkipWithError("no loopback connection");
  } else {
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::vector<uint8_t> out = nettest::BytesOf(nettest::PatternMessage(size, 1));
    std::vector<uint8_t> in(65536);
    for (auto _ : state) {
      std::thread reader([&] {
        for (uint64_t left = total; left > 0;) {
          const ssize_t got = recv(server, in.data(), std::min<uint64_t>(left, in.size()), 0);
          if (got <= 0) return;
          left -= static_cast<uint64_t>(got);
        }
      });
      for (uint64_t sent = 0; sent < total;) {
        const size_t at = sent % size;
        const ssize_t put = send(client, out.data() + at, size - at, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<uint64_t>(put);
      }
      reader.join();
    }
    state.SetItemsProcessed(state.iterations() * BatchOf(size));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
    close(server);
  }
  close(client);
  close(listener);
}

BENCHMARK(BM_PlainSocket)->Arg(64)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_ChannelTcp)->Arg(64)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_ChannelInMemory)->Arg(64)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

}  // namespace
