// Request/answer round trips between two processes over loopback TCP, for
// payloads of 64 B, 4 KiB, 64 KiB and 1 MiB: through CClient and CServer,
// beside a plain blocking-socket ping-pong and ZeroMQ REQ/REP between the
// same two processes. The child process serves all three kinds at once; this
// one measures the median of single round trips (the kinds taking turns,
// round trip by round trip), then the throughput of request/answer pairs
// with eight in flight. It prints one line per size,
//   size=<bytes> client_server_us=<median> plain_us=<median> zmq_us=<median>
// followed by allocs_per_roundtrip=<n> cpu_us_per_roundtrip=<n>
// plain_cpu_us_per_roundtrip=<n>: the allocations (operator new, counted in
// this process only) and the CPU time of this process, all its threads
// together, per round trip through CClient/CServer, and that CPU time per
// plain ping-pong. Then the throughputs and the ratios of the library's
// figures to the others. A figure that could not be measured prints as -1. Then the same
// round trips over "mem", beside a plain Unix-socket ping-pong:
//   mem size=<bytes> client_server_us=<median> unix_us=<median>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "Network/operation_pool.h"
#include "Network/unique_names.h"
#include "bench/plain_socket.h"
#include "Network/url.h"
#include "platform/text.h"
#include "testing/net_test_programs.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Every allocation of this process is counted. Out of line, so that the
// compiler pairs no inlined free with a new it cannot see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSizes[] = {64, 4096, 65536, 1u << 20};
constexpr uint32_t kWindow = 8;  // pairs in flight for the throughputs
constexpr auto kFigureTimeLimit = std::chrono::seconds(3);
constexpr int kIoTimeoutMs = 10'000;

// Round trips of each kind, and pairs of each throughput, per size: fewer for
// large payloads. The round trips also stop after kFigureTimeLimit.
uint32_t Iterations(uint32_t size) { return size <= 4096 ? 4000 : size <= 65536 ? 1000 : 150; }

double MedianOf(std::vector<double>& values) {
  if (values.empty()) return -1;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double MicrosecondsSince(Clock::time_point began) {
  return std::chrono::duration<double, std::micro>(Clock::now() - began).count();
}

// The CPU time of this process so far, all its threads together.
double ProcessCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// One round trip of one kind: false when it failed; with true, it also
// checks the answer.
using Exchange = std::function<bool(bool check)>;

// What the round trips of one kind measured (-1 for a kind that failed):
// the median in microseconds, and per round trip the process's CPU time and
// its allocations.
struct RoundTrips {
  double medianUs = -1, cpuUs = -1, allocations = -1;
};

// The round trips of each kind. The kinds take turns, so that all of them
// meet the same load of the machine.
std::vector<RoundTrips> MeasureRoundTrips(uint32_t size, const std::vector<Exchange>& exchanges) {
  std::vector<std::vector<double>> times(exchanges.size());
  std::vector<double> cpu(exchanges.size());
  std::vector<uint64_t> allocations(exchanges.size());
  std::vector<bool> failed(exchanges.size());
  for (std::size_t k = 0; k < exchanges.size(); ++k)
    for (int i = 0; i < 10 && !failed[k]; ++i) failed[k] = !exchanges[k](true);  // warm-up
  // No allocation of the bench's own inside the counts.
  for (auto& kind : times) kind.reserve(Iterations(size));
  const auto began = Clock::now();
  for (uint32_t i = 0; i < Iterations(size) && Clock::now() - began < kFigureTimeLimit; ++i)
    for (std::size_t k = 0; k < exchanges.size(); ++k) {
      if (failed[k]) continue;
      const uint64_t allocated = g_allocations.load(std::memory_order_relaxed);
      const double cpuBefore = ProcessCpuMicroseconds();
      const auto start = Clock::now();
      failed[k] = !exchanges[k](false);
      const double elapsed = MicrosecondsSince(start);
      cpu[k] += ProcessCpuMicroseconds() - cpuBefore;
      allocations[k] += g_allocations.load(std::memory_order_relaxed) - allocated;
      times[k].push_back(elapsed);
    }
  std::vector<RoundTrips> results(exchanges.size());
  for (std::size_t k = 0; k < exchanges.size(); ++k) {
    if (failed[k] || times[k].empty()) continue;
    const double count = static_cast<double>(times[k].size());
    results[k] = {MedianOf(times[k]), cpu[k] / count, allocations[k] / count};
  }
  return results;
}

// `size` bytes of a pattern that begins with neither 'I' nor 'R': the echo
// server answers it at once, with its bytes only.
std::vector<uint8_t> Pattern(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// Pairs per second over `count` pairs from `run` (false when it failed); -1
// on a failure.
template <class Run>
double PairsPerSecond(uint32_t count, Run&& run) {
  const auto began = Clock::now();
  if (!run(count)) return -1;
  return count / (MicrosecondsSince(began) / 1e6);
}

// Plain blocking sockets.

// Sends back every byte that arrives, until the connection ends.
void PlainEcho(int listener) {
  const int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  plain::SetOptions(fd, kIoTimeoutMs);
  plain::Echo(fd, 1u << 20);
  close(fd);
}

bool PlainRoundTrip(int fd, const uint8_t* out, uint8_t* in, uint32_t size) {
  return plain::SendAll(fd, out, size) && plain::ReceiveAll(fd, in, size);
}

// The same over a Unix socket pair, whose buffers hold less than the largest
// payload: sending and receiving take turns as the socket allows.
bool UnixRoundTrip(int fd, const uint8_t* out, uint8_t* in, uint32_t size) {
  for (uint32_t sent = 0, received = 0; received < size;) {
    pollfd ready{fd, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
    if (poll(&ready, 1, kIoTimeoutMs) != 1) return false;
    if ((ready.revents & POLLOUT) && sent < size) {
      const ssize_t n = send(fd, out + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) sent += static_cast<uint32_t>(n);
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(fd, in + received, size - received, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
      if (n > 0) received += static_cast<uint32_t>(n);
    }
  }
  return true;
}

// A writer thread keeps up to kWindow payloads ahead of the echoes read here.
bool PlainPairs(int fd, uint32_t size, uint32_t count) {
  std::vector<uint8_t> out(size, 3), in(size);
  std::counting_semaphore<kWindow> window(kWindow);
  bool sent = true;
  std::thread writer([&] {
    for (uint32_t i = 0; i < count && sent; ++i) {
      if (!window.try_acquire_for(std::chrono::milliseconds(kIoTimeoutMs))) sent = false;
      else sent = plain::SendAll(fd, out.data(), size);
    }
  });
  bool received = true;
  for (uint32_t i = 0; i < count && received; ++i) {
    received = plain::ReceiveAll(fd, in.data(), size);
    window.release();
  }
  writer.join();
  return sent && received;
}

// ZeroMQ.

void SetZmqOptions(void* socket) {
  const int limit = kIoTimeoutMs, none = 0;
  zmq_setsockopt(socket, ZMQ_RCVTIMEO, &limit, sizeof limit);
  zmq_setsockopt(socket, ZMQ_SNDTIMEO, &limit, sizeof limit);
  zmq_setsockopt(socket, ZMQ_LINGER, &none, sizeof none);
}

// Answers every request with its own message until the context ends.
void ZmqEcho(void* reply) {
  zmq_msg_t message;
  zmq_msg_init(&message);
  for (;;) {
    if (zmq_msg_recv(&message, reply, 0) < 0) {
      if (zmq_errno() == EAGAIN) continue;  // nothing came for a while
      break;                                // the context ends
    }
    if (zmq_msg_send(&message, reply, 0) < 0) break;
  }
  zmq_msg_close(&message);
}

bool ZmqRoundTrip(void* request, const uint8_t* out, uint8_t* in, uint32_t size) {
  return zmq_send(request, out, size, 0) == static_cast<int>(size) &&
         zmq_recv(request, in, size, 0) == static_cast<int>(size);
}

// A DEALER socket keeps up to kWindow requests ahead of the answers (each
// message behind the empty delimiter that REP expects).
bool ZmqPairs(void* dealer, uint32_t size, uint32_t count) {
  std::vector<uint8_t> out(size, 3), in(size);
  for (uint32_t sent = 0, received = 0; received < count;) {
    for (; sent < count && sent - received < kWindow; ++sent)
      if (zmq_send(dealer, "", 0, ZMQ_SNDMORE) != 0 ||
          zmq_send(dealer, out.data(), size, 0) != static_cast<int>(size))
        return false;
    if (zmq_recv(dealer, in.data(), size, 0) != 0 ||
        zmq_recv(dealer, in.data(), size, 0) != static_cast<int>(size))
      return false;
    ++received;
  }
  return true;
}

// CClient and CServer.

// Up to kWindow requests in flight, each one run again as soon as it has
// ended. Everything the runs use is shared with their handlers, so that a
// run still in flight after a failure finds it alive.
bool ClientServerPairs(testing_support::EchoClient& client, uint32_t size, uint32_t count) {
  struct Flight {
    std::vector<uint8_t> out;
    std::vector<CMessageBuffer> replies = std::vector<CMessageBuffer>(kWindow);
    std::mutex mutex;
    std::vector<uint32_t> idle;  // the slots whose run has ended; guarded by mutex
    std::counting_semaphore<kWindow> ended{kWindow};
    std::atomic<bool> failed{false};
  };
  class Ended final : public IOperationHandler {
   public:
    Ended(std::shared_ptr<Flight> flight, uint32_t slot) : flight_(std::move(flight)), slot_(slot) {}
    void Invoke(const std::shared_ptr<IOperation>& operation) override {
      if (operation->HasError()) flight_->failed.store(true);
      {
        std::lock_guard guard(flight_->mutex);
        flight_->idle.push_back(slot_);
      }
      flight_->ended.release();
    }

   private:
    const std::shared_ptr<Flight> flight_;
    const uint32_t slot_;
  };

  auto flight = std::make_shared<Flight>();
  flight->out = Pattern(size);
  std::vector<std::shared_ptr<IOperation>> sends;
  for (uint32_t slot = 0; slot < kWindow; ++slot) {
    auto request = std::make_shared<CRequestManager::Request>();
    request->message.AddSegment(flight->out.data(), size);
    request->reply = &flight->replies[slot];
    sends.push_back(client.Client().SendRequest(client.SessionId(), request,
                                                std::make_shared<Ended>(flight, slot)));
    flight->idle.push_back(slot);
  }
  const auto limit = std::chrono::milliseconds(kIoTimeoutMs);
  for (uint32_t i = 0; i < count; ++i) {
    if (!flight->ended.try_acquire_for(limit) || flight->failed.load()) return false;
    uint32_t slot;
    {
      std::lock_guard guard(flight->mutex);
      slot = flight->idle.back();
      flight->idle.pop_back();
    }
    sends[slot]->Run();
  }
  for (uint32_t i = 0; i < kWindow; ++i)
    if (!flight->ended.try_acquire_for(limit)) return false;
  return !flight->failed.load();
}

// The child process: serves the three kinds, and "mem" and the Unix socket
// `unix`, reports their addresses on `report`, and stops when `control` ends.
int RunPeer(int report, int control, int unix) {
  uint16_t plainPort = 0;
  const int listener = plain::Listen(plainPort);
  void* context = zmq_ctx_new();
  void* reply = zmq_socket(context, ZMQ_REP);
  char endpoint[256] = {};
  std::size_t endpointLength = sizeof endpoint;
  if (listener < 0 || !reply || zmq_bind(reply, "tcp://127.0.0.1:*") != 0 ||
      zmq_getsockopt(reply, ZMQ_LAST_ENDPOINT, endpoint, &endpointLength) != 0)
    return 1;
  SetZmqOptions(reply);
  auto pool = std::make_shared<COperationPool>();
  auto server = std::make_shared<testing_support::EchoServer>();
  const CUrl serverUrl = server->Start(pool, CUrl(u"tcp://127.0.0.1:0"));
  auto memServer = std::make_shared<testing_support::EchoServer>();
  const CUrl memUrl = memServer->Start(pool, CUrl(u"mem", u"Bench_" + MakeUniqueName()));
  if (serverUrl.GetLocation().empty() || memUrl.GetLocation().empty()) return 1;
  const std::string line = std::to_string(plainPort) + " " + endpoint + " " + testing_support::ToUtf8(serverUrl) +
                           " " + testing_support::ToUtf8(memUrl) + "\n";
  if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  close(report);

  std::thread plain(PlainEcho, listener);
  std::thread zmq(ZmqEcho, reply);
  std::thread unixEcho([unix] { plain::Echo(unix, 1u << 20); });
  char discard[64];
  while (read(control, discard, sizeof discard) > 0) {
  }
  shutdown(listener, SHUT_RDWR);  // ends an accept that nothing came to
  zmq_ctx_shutdown(context);
  shutdown(unix, SHUT_RDWR);
  plain.join();
  zmq.join();
  unixEcho.join();
  close(listener);
  zmq_close(reply);
  zmq_ctx_term(context);
  server.reset();  // before its pool stops
  memServer.reset();
  pool->Stop();
  return 0;
}

struct Peer {
  pid_t pid = -1;
  int control = -1;  // closing it stops the peer
  uint16_t plainPort = 0;
  std::string zmqEndpoint;
  std::string serverUrl;
  std::string memUrl;
  int unix = -1;  // this end of the Unix socket pair
};

// Forks the peer process (before this process has any thread) and reads its
// addresses.
bool StartPeer(Peer& peer) {
  int report[2], control[2], unix[2];
  if (pipe(report) != 0 || pipe(control) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, unix) != 0) return false;
  peer.pid = fork();
  if (peer.pid < 0) return false;
  if (peer.pid == 0) {
    close(report[0]);
    close(control[1]);
    close(unix[0]);
    _exit(RunPeer(report[1], control[0], unix[1]));
  }
  close(report[1]);
  close(control[0]);
  close(unix[1]);
  peer.unix = unix[0];
  peer.control = control[1];
  char line[512] = {};
  for (std::size_t used = 0; used + 1 < sizeof line && !std::strchr(line, '\n');) {
    const ssize_t n = read(report[0], line + used, sizeof line - 1 - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(report[0]);
  unsigned port = 0;
  char endpoint[200] = {}, url[200] = {}, memUrl[200] = {};
  if (std::sscanf(line, "%u %199s %199s %199s", &port, endpoint, url, memUrl) != 4) return false;
  peer.memUrl = memUrl;
  peer.plainPort = static_cast<uint16_t>(port);
  peer.zmqEndpoint = endpoint;
  peer.serverUrl = url;
  return true;
}

int StopPeer(Peer& peer) {
  if (peer.control >= 0) close(peer.control);
  int status = 0;
  if (peer.pid > 0 && waitpid(peer.pid, &status, 0) != peer.pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Figures {
  double clientServerUs = -1, plainUs = -1, zmqUs = -1;
  double clientServerPairs = -1, plainPairs = -1, zmqPairs = -1;
};

double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : -1; }

}  // namespace

int main() {
  Peer peer;
  if (!StartPeer(peer)) {
    std::fprintf(stderr, "net_roundtrip_bench: the peer process did not start\n");
    StopPeer(peer);
    return 1;
  }
  const int plain = plain::Connect(peer.plainPort, kIoTimeoutMs);
  void* context = zmq_ctx_new();
  void* request = zmq_socket(context, ZMQ_REQ);
  void* dealer = zmq_socket(context, ZMQ_DEALER);
  SetZmqOptions(request);
  SetZmqOptions(dealer);
  auto pool = std::make_shared<COperationPool>();
  auto client = std::make_unique<testing_support::EchoClient>(pool);
  const std::string failure = client->Connect(CUrl(platform::Utf8ToUtf16(peer.serverUrl)), kIoTimeoutMs);
  if (plain < 0 || zmq_connect(request, peer.zmqEndpoint.c_str()) != 0 ||
      zmq_connect(dealer, peer.zmqEndpoint.c_str()) != 0 || !failure.empty()) {
    std::fprintf(stderr, "net_roundtrip_bench: cannot reach the peer process %s\n", failure.c_str());
    StopPeer(peer);
    return 1;
  }

  std::vector<Figures> figures;
  for (uint32_t size : kSizes) {
    Figures& f = figures.emplace_back();
    const std::vector<uint8_t> out = Pattern(size);
    std::vector<uint8_t> in(size);
    testing_support::EchoExchange exchange(*client, out.data(), size);
    const std::vector<RoundTrips> trips = MeasureRoundTrips(
        size, {[&](bool check) { return exchange.Run(kIoTimeoutMs).empty() && (!check || exchange.Check().empty()); },
               [&](bool check) { return PlainRoundTrip(plain, out.data(), in.data(), size) && (!check || in == out); },
               [&](bool check) {
                 return ZmqRoundTrip(request, out.data(), in.data(), size) && (!check || in == out);
               }});
    f.clientServerUs = trips[0].medianUs;
    f.plainUs = trips[1].medianUs;
    f.zmqUs = trips[2].medianUs;
    const uint32_t count = Iterations(size);
    f.clientServerPairs = PairsPerSecond(count, [&](uint32_t n) { return ClientServerPairs(*client, size, n); });
    f.plainPairs = PairsPerSecond(count, [&](uint32_t n) { return PlainPairs(plain, size, n); });
    f.zmqPairs = PairsPerSecond(count, [&](uint32_t n) { return ZmqPairs(dealer, size, n); });
    std::printf(
        "size=%u client_server_us=%.1f plain_us=%.1f zmq_us=%.1f allocs_per_roundtrip=%.2f "
        "cpu_us_per_roundtrip=%.1f plain_cpu_us_per_roundtrip=%.1f\n",
        size, f.clientServerUs, f.plainUs, f.zmqUs, trips[0].allocations, trips[0].cpuUs, trips[1].cpuUs);
    std::fflush(stdout);
  }
  std::printf("\nThroughput of request/answer pairs, %u in flight (pairs per second):\n", kWindow);
  for (std::size_t i = 0; i < figures.size(); ++i)
    std::printf("  size=%u client_server=%.0f plain=%.0f zmq=%.0f\n", kSizes[i], figures[i].clientServerPairs,
                figures[i].plainPairs, figures[i].zmqPairs);
  std::printf("\nCClient/CServer as a ratio to the others (round trip: below 1 is faster; throughput: above 1 is more):\n");
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const Figures& f = figures[i];
    std::printf("  size=%u round_trip_to_plain=x%.2f round_trip_to_zmq=x%.2f pairs_to_plain=x%.2f pairs_to_zmq=x%.2f\n",
                kSizes[i], Ratio(f.clientServerUs, f.plainUs), Ratio(f.clientServerUs, f.zmqUs),
                Ratio(f.clientServerPairs, f.plainPairs), Ratio(f.clientServerPairs, f.zmqPairs));
  }

  std::printf("\n");
  {
    testing_support::EchoClient memClient(pool);
    const std::string memFailure = memClient.Connect(CUrl(platform::Utf8ToUtf16(peer.memUrl)), kIoTimeoutMs);
    if (!memFailure.empty()) std::fprintf(stderr, "net_roundtrip_bench: mem: %s\n", memFailure.c_str());
    for (uint32_t size : kSizes) {
      const std::vector<uint8_t> out = Pattern(size);
      std::vector<uint8_t> in(size);
      testing_support::EchoExchange exchange(memClient, out.data(), size);
      const std::vector<RoundTrips> trips = MeasureRoundTrips(
          size,
          {[&](bool check) {
             return memFailure.empty() && exchange.Run(kIoTimeoutMs).empty() && (!check || exchange.Check().empty());
           },
           [&](bool check) { return UnixRoundTrip(peer.unix, out.data(), in.data(), size) && (!check || in == out); }});
      std::printf("mem size=%u client_server_us=%.1f unix_us=%.1f allocs_per_roundtrip=%.2f\n", size,
                  trips[0].medianUs, trips[1].medianUs, trips[0].allocations);
      std::fflush(stdout);
    }
  }

  client.reset();
  pool->Stop();
  close(plain);
  close(peer.unix);
  zmq_close(request);
  zmq_close(dealer);
  zmq_ctx_term(context);
  return StopPeer(peer);
}
