// What a server keeps for clients that have left: a net_echo_server process,
// with its default limits (or the options given, passed on to it:
// --idle-ms MS, --max-disconnected N), takes 20,000 connections over loopback TCP, each
// from a new client end (an instance id of its own) that handshakes, sends
// one request of 64 bytes, checks the answer and leaves; four at a time, for
// at most 300 s. It then prints
//   connections=<n> failed=<n> seconds=<s>
//   rss_start_kib=<n> rss_peak_kib=<n>
//   peers_kept=<n> rss_kib=<n>
// with the server's resident memory from /proc/<pid>/status (VmRSS at the
// start and at the end, VmHWM for the peak) and the clients the server still
// knew, as it reports them when it stops. Exit code 1 when the server did
// not start or did not stop cleanly.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Network/operation_pool.h"
#include "Network/url.h"
#include "platform/text.h"
#include "testing/child_program.h"
#include "testing/net_test_programs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kConnections = 20'000;
constexpr uint32_t kAtOnce = 4;
constexpr auto kTimeLimit = std::chrono::seconds(300);
constexpr uint32_t kTimeoutMs = 10'000;
constexpr uint32_t kPayloadBytes = 64;

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// One client end's visit: connects, asks once, checks the answer, leaves.
bool Visit(const std::shared_ptr<COperationPool>& pool, const CUrl& url, const std::vector<uint8_t>& payload) {
  testing_support::EchoClient client(pool);
  if (!client.Connect(url, kTimeoutMs).empty()) return false;
  testing_support::EchoExchange exchange(client, payload.data(), static_cast<uint32_t>(payload.size()));
  return exchange.Run(kTimeoutMs).empty() && exchange.Check().empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  arguments.push_back("tcp://127.0.0.1:0");
  testing_support::ChildProgram server(TRM_NET_ECHO_SERVER_PATH, arguments);
  const std::string address = server.Started() ? server.ReadValue("listening") : std::string();
  if (address.empty()) {
    std::fprintf(stderr, "net_idle_peers_bench: the echo server did not start\n");
    return 1;
  }
  const CUrl url(platform::Utf8ToUtf16(address));
  const long rssStart = StatusKib(server.Pid(), "VmRSS");

  auto pool = std::make_shared<COperationPool>();
  const std::vector<uint8_t> payload(kPayloadBytes, 'x');  // neither 'I' nor 'R': one answer
  std::atomic<uint32_t> next{0}, made{0}, failed{0};
  const auto began = Clock::now();
  std::vector<std::thread> workers;
  for (uint32_t k = 0; k < kAtOnce; ++k)
    workers.emplace_back([&] {
      while (next.fetch_add(1) < kConnections && Clock::now() - began < kTimeLimit)
        (Visit(pool, url, payload) ? made : failed).fetch_add(1);
    });
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  pool->Stop();

  const long rss = StatusKib(server.Pid(), "VmRSS");
  const long peak = StatusKib(server.Pid(), "VmHWM");
  server.CloseInput();
  server.ReadValue("served");
  const std::string peers = server.ReadValue("peers");
  const int exitCode = server.Wait();
  std::printf("connections=%u failed=%u seconds=%.1f\n", made.load(), failed.load(), seconds);
  std::printf("rss_start_kib=%ld rss_peak_kib=%ld\n", rssStart, peak);
  std::printf("peers_kept=%s rss_kib=%ld\n", peers.empty() ? "-1" : peers.c_str(), rss);
  return exitCode == 0 && !peers.empty() ? 0 : 1;
}
