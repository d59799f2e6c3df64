// One CServer in a child process and 10, 100, then 1,000 CClient sessions
// connected to it at once over loopback TCP, each keeping one request of
// 64 B in flight, run again as soon as its answer is in. The clients'
// completions are served by this process's operation pool. For each count
// it prints, after a warm-up, over a fixed time,
//   clients=<n> requests_per_s=<n> p99_us=<n> server_threads=<n>
// (the 99th percentile of the request round trips; the threads of the
// server process while the clients are connected). A figure that could not
// be measured prints as -1.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/operation_pool.h"
#include "Network/url.h"
#include "platform/text.h"
#include "testing/net_test_programs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kClientCounts[] = {10, 100, 1000};
constexpr uint32_t kRequestBytes = 64;
constexpr uint32_t kTimeoutMs = 10'000;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr auto kMeasured = std::chrono::seconds(2);
constexpr std::size_t kMaxSamples = 2'000'000;  // round trips kept for the percentile

// The child process: an echo server on a port of the system's choice,
// whose address it writes to `report`; it stops when `control` ends.
int RunServer(int report, int control) {
  auto pool = std::make_shared<COperationPool>();
  auto server = std::make_shared<testing_support::EchoServer>();
  const CUrl url = server->Start(pool, CUrl(u"tcp://127.0.0.1:0"));
  if (url.GetLocation().empty()) return 1;
  const std::string line = testing_support::ToUtf8(url) + "\n";
  if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  close(report);
  char discard[64];
  while (read(control, discard, sizeof discard) > 0) {
  }
  server.reset();  // before its pool stops
  pool->Stop();
  return 0;
}

// The threads of process `pid`, -1 when unknown.
int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// What the request loops of all clients share.
struct Load {
  std::vector<uint8_t> request = std::vector<uint8_t>(kRequestBytes, 5);
  std::atomic<bool> stopping{false};
  std::atomic<bool> measuring{false};
  std::atomic<bool> failed{false};
  std::atomic<uint32_t> running{0};  // loops with a request in flight
  std::mutex samplesLock;
  std::vector<uint32_t> samples;  // round trips in microseconds, while measuring
  std::atomic<uint64_t> measured{0};
};

// One client's loop: its request, run again from its own completion until
// the load stops.
class RequestLoop final : public IOperationHandler, public std::enable_shared_from_this<RequestLoop> {
 public:
  RequestLoop(std::shared_ptr<Load> load, testing_support::EchoClient& client) : load_(std::move(load)) {
    request_->message.AddSegment(load_->request.data(), kRequestBytes);
    request_->reply = &reply_;
    send_ = client.Client().SendRequest(client.SessionId(), request_, nullptr);
  }
  void Start() {
    send_->SetHandler(shared_from_this());
    load_->running.fetch_add(1);
    Next();
  }
  void Invoke(const std::shared_ptr<IOperation>& operation) override {
    if (operation->HasError() || reply_.GetLength() != kRequestBytes) load_->failed.store(true);
    if (load_->measuring.load(std::memory_order_relaxed)) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
      load_->measured.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard guard(load_->samplesLock);
      if (load_->samples.size() < kMaxSamples) load_->samples.push_back(static_cast<uint32_t>(us));
    }
    if (load_->stopping.load() || load_->failed.load()) {
      send_->SetHandler(nullptr);  // lets this loop go
      load_->running.fetch_sub(1);
      return;
    }
    Next();
  }

 private:
  void Next() {
    started_ = Clock::now();
    send_->Run();
  }

  const std::shared_ptr<Load> load_;
  const std::shared_ptr<CRequestManager::Request> request_ = std::make_shared<CRequestManager::Request>();
  CMessageBuffer reply_;
  std::shared_ptr<IOperation> send_;
  Clock::time_point started_;
};

struct Figures {
  double requestsPerSecond = -1, p99Us = -1;
  int serverThreads = -1;
};

Figures Measure(const std::shared_ptr<COperationPool>& pool, const CUrl& url, uint32_t count, pid_t server) {
  Figures figures;
  std::vector<std::unique_ptr<testing_support::EchoClient>> clients;
  for (uint32_t i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<testing_support::EchoClient>(pool));
    const std::string failure = clients.back()->Connect(url, kTimeoutMs);
    if (!failure.empty()) {
      std::fprintf(stderr, "net_many_clients_bench: client %u: %s\n", i, failure.c_str());
      return figures;
    }
  }
  auto load = std::make_shared<Load>();
  load->samples.reserve(kMaxSamples);
  std::vector<std::shared_ptr<RequestLoop>> loops;
  for (auto& client : clients) loops.push_back(std::make_shared<RequestLoop>(load, *client));
  for (auto& loop : loops) loop->Start();
  std::this_thread::sleep_for(kWarmUp);
  load->measuring.store(true);
  const auto began = Clock::now();
  std::this_thread::sleep_for(kMeasured);
  load->measuring.store(false);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  figures.serverThreads = ThreadsOf(server);
  load->stopping.store(true);
  const auto limit = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (load->running.load() > 0 && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (load->failed.load() || load->running.load() > 0) {
    std::fprintf(stderr, "net_many_clients_bench: %u clients: a request failed or did not end\n", count);
    return figures;
  }
  figures.requestsPerSecond = load->measured.load() / seconds;
  std::vector<uint32_t>& samples = load->samples;
  if (!samples.empty()) {
    const std::size_t at = samples.size() * 99 / 100;
    std::nth_element(samples.begin(), samples.begin() + at, samples.end());
    figures.p99Us = samples[at];
  }
  return figures;
}

}  // namespace

int main() {
  int report[2], control[2];
  if (pipe(report) != 0 || pipe(control) != 0) return 1;
  // Forked before this process has any thread.
  const pid_t server = fork();
  if (server < 0) return 1;
  if (server == 0) {
    close(report[0]);
    close(control[1]);
    _exit(RunServer(report[1], control[0]));
  }
  close(report[1]);
  close(control[0]);
  char line[512] = {};
  for (std::size_t used = 0; used + 1 < sizeof line && !std::strchr(line, '\n');) {
    const ssize_t n = read(report[0], line + used, sizeof line - 1 - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(report[0]);
  std::string address(line);
  if (!address.empty() && address.back() == '\n') address.pop_back();

  int result = address.empty() ? 1 : 0;
  if (result == 0) {
    auto pool = std::make_shared<COperationPool>();
    const CUrl url(platform::Utf8ToUtf16(address));
    for (uint32_t count : kClientCounts) {
      const Figures figures = Measure(pool, url, count, server);
      std::printf("clients=%u requests_per_s=%.0f p99_us=%.0f server_threads=%d\n", count,
                  figures.requestsPerSecond, figures.p99Us, figures.serverThreads);
      std::fflush(stdout);
      if (figures.requestsPerSecond < 0) result = 1;
    }
    pool->Stop();
  } else {
    std::fprintf(stderr, "net_many_clients_bench: the server process did not start\n");
  }
  close(control[1]);
  int status = 0;
  if (waitpid(server, &status, 0) != server || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "net_many_clients_bench: the server process ended with status %d\n", status);
    result = 1;
  }
  return result;
}
