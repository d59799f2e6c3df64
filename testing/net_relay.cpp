// A TCP relay that breaks connections, for fault-injection tests between
// processes:
//
//   net_relay LISTEN_URL TARGET_URL SEED MEAN_BYTES SECONDS
//
// It listens on LISTEN_URL (tcp://127.x.y.z:port, port 0: any), prints
// "listening tcp://ADDRESS:PORT" once ready, and for every connection it
// accepts opens one to TARGET_URL and forwards the bytes both ways. Each pair
// gets a budget of forwarded bytes (both directions together), drawn from
// SEED between 1 and 2 x MEAN_BYTES; when it runs out, the relay forwards
// what fits in it (so a cut lands anywhere, in the middle of a frame too)
// and closes both sockets, at random with a plain close or with a reset. A
// target that cannot be reached closes the accepted connection at once.
//
// It stops when its standard input ends or after SECONDS, and prints
// "cuts N", the number of pairs it cut. Loopback addresses only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunkBytes = 65536;
constexpr std::size_t kMaxPairs = 256;

int Fail(const std::string& why) {
  std::fprintf(stderr, "net_relay: %s\n", why.c_str());
  return 1;
}

// "tcp://a.b.c.d:port" on the loopback network; false for anything else.
bool ParseLoopbackUrl(const std::string& url, sockaddr_in& address) {
  const std::string scheme = "tcp://";
  const std::size_t colon = url.rfind(':');
  if (url.compare(0, scheme.size(), scheme) != 0 || colon == std::string::npos || colon < scheme.size())
    return false;
  std::string host = url.substr(scheme.size(), colon - scheme.size());
  if (host == "localhost") host = "127.0.0.1";
  char* end = nullptr;
  const unsigned long port = std::strtoul(url.c_str() + colon + 1, &end, 10);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  return *end == '\0' && colon + 1 < url.size() && port <= 65535 &&
         inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
         (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Bytes read from one socket that the other has not taken yet.
struct Flow {
  int from = -1, to = -1;
  std::vector<char> pending;
  std::size_t offset = 0;  // of the first byte not yet written

  bool Idle() const { return offset == pending.size(); }
  // Writes what the destination takes now; false when it failed.
  bool Flush() {
    while (!Idle()) {
      const ssize_t n = send(to, pending.data() + offset, pending.size() - offset, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      offset += static_cast<std::size_t>(n);
    }
    return true;
  }
};

struct Pair {
  Flow up, down;       // client to target, target to client
  uint64_t budget = 0;  // bytes still to forward before the cut
  bool ended = false;
};

class Relay {
 public:
  Relay(int listener, const sockaddr_in& target, uint64_t seed, uint64_t meanBytes)
      : listener_(listener), target_(target), random_(seed), meanBytes_(meanBytes) {}

  // Serves until standard input ends or `deadline` passes.
  void Run(std::chrono::steady_clock::time_point deadline) {
    for (bool input = true; input && std::chrono::steady_clock::now() < deadline;) {
      std::vector<pollfd> polled{{STDIN_FILENO, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (Pair& pair : pairs_) {
        polled.push_back({pair.up.from, static_cast<short>(pair.up.Idle() ? POLLIN : 0), 0});
        polled.push_back({pair.down.from, static_cast<short>(pair.down.Idle() ? POLLIN : 0), 0});
        if (!pair.up.Idle()) polled.back().events |= POLLOUT;  // down.from is up.to
        if (!pair.down.Idle()) polled[polled.size() - 2].events |= POLLOUT;
      }
      if (poll(polled.data(), polled.size(), 100) < 0 && errno != EINTR) return;
      if (polled[0].revents != 0) input = DrainInput();
      if (polled[1].revents & POLLIN) Accept();
      std::size_t index = 2;
      for (Pair& pair : pairs_) {
        if (index + 1 >= polled.size()) break;  // accepted during this pass
        const short client = polled[index++].revents, target = polled[index++].revents;
        Serve(pair, pair.up, client);
        Serve(pair, pair.down, target);
        if (!pair.ended && ((client | target) & POLLOUT))
          pair.ended = !pair.up.Flush() || !pair.down.Flush();
      }
      pairs_.remove_if([](const Pair& pair) {
        if (!pair.ended) return false;
        close(pair.up.from);
        close(pair.up.to);
        return true;
      });
    }
  }

  uint64_t Cuts() const { return cuts_; }

 private:
  bool DrainInput() {
    char discard[256];
    return read(STDIN_FILENO, discard, sizeof discard) > 0;
  }

  void Accept() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const int target = socket(AF_INET, SOCK_STREAM, 0);
    if (pairs_.size() >= kMaxPairs || target < 0 ||
        connect(target, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
      if (target >= 0) close(target);
      close(client);
      return;
    }
    for (int fd : {client, target}) {
      SetNonBlocking(fd);
      SetNoDelay(fd);
    }
    Pair& pair = pairs_.emplace_back();
    pair.up.from = pair.down.to = client;
    pair.up.to = pair.down.from = target;
    pair.budget = 1 + random_() % (2 * meanBytes_);
  }

  // Reads what `flow`'s source has, up to the budget, and forwards it.
  void Serve(Pair& pair, Flow& flow, short events) {
    if (events & POLLERR) pair.ended = true;
    if (pair.ended || !flow.Idle() || !(events & (POLLIN | POLLHUP))) return;
    flow.pending.resize(static_cast<std::size_t>(std::min<uint64_t>(kChunkBytes, pair.budget)));
    const ssize_t n = recv(flow.from, flow.pending.data(), flow.pending.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      flow.pending.clear();
      return;
    }
    if (n <= 0) {  // one end closed: the other one is closed too
      pair.ended = true;
      return;
    }
    flow.pending.resize(static_cast<std::size_t>(n));
    flow.offset = 0;
    pair.budget -= static_cast<uint64_t>(n);
    pair.ended = !flow.Flush();
    if (pair.budget == 0) Cut(pair);
  }

  void Cut(Pair& pair) {
    ++cuts_;
    pair.ended = true;
    if (random_() % 2 == 0) return;  // a plain close
    const linger reset{1, 0};
    for (int fd : {pair.up.from, pair.up.to}) setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }

  const int listener_;
  const sockaddr_in target_;
  std::mt19937_64 random_;
  const uint64_t meanBytes_;
  std::list<Pair> pairs_;
  uint64_t cuts_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Fail("usage: net_relay LISTEN_URL TARGET_URL SEED MEAN_BYTES SECONDS");
  sockaddr_in local{}, target{};
  if (!ParseLoopbackUrl(argv[1], local)) return Fail(std::string("not a loopback address: ") + argv[1]);
  if (!ParseLoopbackUrl(argv[2], target)) return Fail(std::string("not a loopback address: ") + argv[2]);
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const uint64_t meanBytes = std::strtoull(argv[4], nullptr, 10);
  const unsigned long seconds = std::strtoul(argv[5], nullptr, 10);
  if (meanBytes == 0 || seconds == 0) return Fail("MEAN_BYTES and SECONDS must be positive");

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  socklen_t length = sizeof local;
  if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return Fail(std::string("cannot listen: ") + std::strerror(errno));
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &local.sin_addr, host, sizeof host);
  std::printf("listening tcp://%s:%u\n", host, ntohs(local.sin_port));
  std::fflush(stdout);

  Relay relay(listener, target, seed, meanBytes);
  relay.Run(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
  close(listener);
  std::printf("cuts %llu\n", static_cast<unsigned long long>(relay.Cuts()));
  std::fflush(stdout);
  return 0;
}
