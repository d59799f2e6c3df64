// TCP connections between two processes over loopback: the round-trip time of
// one block and the throughput of a stream of 64 KiB blocks over a
// CConnectionTcp pair, beside the same exchanges over plain blocking sockets
// between the same two processes. The child process echoes what it receives
// on both; the figures of the library are printed as ratios to the plain ones
// at the end.
//
// The child echoes with handlers (a read's completion starts the write back,
// and so on), as the library's own users do; this side runs one transfer at a
// time and waits for it on an event when it does not complete at once.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Network/connection.h"
#include "Network/operation_pool.h"
#include "Network/operation_waiter.h"
#include "Network/protocol_tcp.h"
#include "bench/plain_socket.h"
#include "platform/debugger.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kBlock = 65536;
constexpr uint32_t kStreamBlocks = 16;  // 1 MiB each way per iteration

// Hands the completions of an owner's operations to its OnDone; the owner
// outlives their runs.
template <class Owner>
class Forward : public IOperationHandler {
 public:
  explicit Forward(Owner& owner) : owner_(owner) {}
  void Invoke(const std::shared_ptr<IOperation>& operation) override { owner_.OnDone(*operation); }

 private:
  Owner& owner_;
};

// Echoes everything a connection receives, one transfer in flight at a time,
// until the connection fails; `ended` is set then. A transfer that completes
// on the thread that started it does not recurse: the loop of the thread that
// is stepping goes on with it.
class Echo {
 public:
  Echo(std::shared_ptr<CConnection> connection, platform::Event& ended)
      : connection_(std::move(connection)), ended_(ended), buffer_(kBlock) {}

  void Start() {
    read_ = connection_->Read(std::make_shared<IoBlock>(IoBlock{buffer_.data(), kBlock, &count_}),
                              handler_);
    writeBlock_ = std::make_shared<IoBlock>(IoBlock{buffer_.data(), 0, &written_});
    write_ = connection_->Write(writeBlock_, handler_);
    depth_.store(1);
    read_->Run();
    while (depth_.fetch_sub(1) != 1) Step();
  }

  void OnDone(const IOperation& operation) {
    if (operation.HasError()) {
      ended_.Set();
      return;
    }
    if (depth_.fetch_add(1) != 0) return;  // the stepping thread goes on with it
    do Step(); while (depth_.fetch_sub(1) != 1);
  }

 private:
  // Goes on after the transfer that has completed and starts the next one.
  void Step() {
    if (reading_) {
      pending_ = count_;
      offset_ = 0;
    } else {
      offset_ += written_;
      pending_ -= written_;
    }
    reading_ = pending_ == 0;
    if (reading_) {
      read_->Run();
    } else {
      writeBlock_->data = buffer_.data() + offset_;
      writeBlock_->length = pending_;
      write_->Run();
    }
  }

  const std::shared_ptr<CConnection> connection_;
  platform::Event& ended_;
  const std::shared_ptr<Forward<Echo>> handler_ = std::make_shared<Forward<Echo>>(*this);
  std::vector<uint8_t> buffer_;
  std::shared_ptr<IOperation> read_, write_;
  std::shared_ptr<IoBlock> writeBlock_;
  std::atomic<int> depth_{0};
  bool reading_ = true;
  uint32_t count_ = 0, written_ = 0, pending_ = 0, offset_ = 0;
};

// The child process: reports both ports on `report`, then echoes one
// connection of each kind until both end.
int RunEchoPeer(int report) {
  auto pool = std::make_shared<COperationPool>();
  auto protocol = CreateProtocolTcp(pool);
  auto listen = protocol->CreateStartListening(CUrl(u"tcp", u"127.0.0.1:0"), nullptr);
  if (!RunOperationAndWait(10'000, listen) || listen->HasError()) return 1;
  uint16_t plainPort = 0;
  const int plainListener = plain::Listen(plainPort);
  if (plainListener < 0) return 1;
  const std::u16string location = protocol->GetListenUrls().front().GetLocation();
  const std::string line = platform::Utf16ToW1252(location.substr(location.find(u':') + 1)) + " " +
                           std::to_string(plainPort) + "\n";
  if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  close(report);

  std::shared_ptr<CConnection> connection;
  auto accept = protocol->CreateAccept(&connection, nullptr);
  if (!RunOperationAndWait(30'000, accept) || accept->HasError()) return 1;
  auto ended = platform::Event::Create(true, false);
  Echo echo(connection, *ended);
  echo.Start();

  const int plain = accept4(plainListener, nullptr, nullptr, 0);
  if (plain < 0) return 1;
  plain::SetOptions(plain);
  if (!plain::Echo(plain, kBlock)) return 1;
  close(plain);
  platform::WaitForOne(*ended, 60'000);
  connection->Close();
  pool->Stop();
  return 0;
}

// This side's ends, made once in main.
std::shared_ptr<COperationPool> g_pool;
std::shared_ptr<CConnection> g_connection;
int g_plain = -1;
// Seconds per iteration of each figure's last run, by name.
std::map<std::string, double> g_figures;

// Runs one transfer at a time for the calling thread and waits on an event
// for those that do not complete at once.
class Runner {
 public:
  void OnDone(const IOperation& /*operation*/) {
    if (platform::CurrentThreadId() == caller_)
      here_ = true;
    else
      event_->Set();
  }

  // Moves exactly `length` bytes; false on a failure.
  bool Transfer(bool read, uint8_t* data, uint32_t length) {
    if (!block_) {
      block_ = std::make_shared<IoBlock>(IoBlock{nullptr, 0, &count_});
      read_ = g_connection->Read(block_, handler_);
      write_ = g_connection->Write(block_, handler_);
    }
    caller_ = platform::CurrentThreadId();
    const std::shared_ptr<IOperation>& operation = read ? read_ : write_;
    for (uint32_t done = 0; done < length; done += count_) {
      block_->data = data + done;
      block_->length = length - done;
      here_ = false;
      operation->Run();
      if (!here_ && platform::WaitForOne(*event_, 10'000) != platform::kWaitObject0) return false;
      if (operation->HasError()) return false;
    }
    return true;
  }

 private:
  const std::unique_ptr<platform::Event> event_ = platform::Event::Create(false, false);
  const std::shared_ptr<Forward<Runner>> handler_ = std::make_shared<Forward<Runner>>(*this);
  std::shared_ptr<IoBlock> block_;
  std::shared_ptr<IOperation> read_, write_;
  uint32_t caller_ = 0;
  uint32_t count_ = 0;
  bool here_ = false;
};

bool PlainTransfer(bool read, uint8_t* data, uint32_t length) {
  return read ? plain::ReceiveAll(g_plain, data, length) : plain::SendAll(g_plain, data, length);
}

using Clock = std::chrono::steady_clock;

void Record(const std::string& name, benchmark::State& state, Clock::time_point began) {
  if (state.iterations() == 0) return;
  g_figures[name] =
      std::chrono::duration<double>(Clock::now() - began).count() / static_cast<double>(state.iterations());
}

// The figure's name, which sorts by size.
std::string RoundTripName(uint32_t size) {
  char name[32];
  std::snprintf(name, sizeof name, "round trip of %5u B", size);
  return name;
}

void BM_ConnectionRoundTrip(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> data(size, 1);
  Runner runner;
  const auto began = Clock::now();
  for (auto _ : state)
    if (!runner.Transfer(false, data.data(), size) || !runner.Transfer(true, data.data(), size)) {
      state.SkipWithError("the transfer failed");
      break;
    }
  Record(RoundTripName(size) + "/connection", state, began);
}
BENCHMARK(BM_ConnectionRoundTrip)->Arg(64)->Arg(4096)->Arg(kBlock)->UseRealTime();

// Peer figure: the same over plain blocking sockets.
void BM_PlainRoundTrip(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> data(size, 1);
  const auto began = Clock::now();
  for (auto _ : state)
    if (!PlainTransfer(false, data.data(), size) || !PlainTransfer(true, data.data(), size)) {
      state.SkipWithError("the transfer failed");
      break;
    }
  Record(RoundTripName(size) + "/plain", state, began);
}
BENCHMARK(BM_PlainRoundTrip)->Arg(64)->Arg(4096)->Arg(kBlock)->UseRealTime();

// 1 MiB each way per iteration in 64 KiB blocks: this thread writes while
// another one reads the echo.
template <class Write, class Read>
void Stream(benchmark::State& state, const std::string& name, Write write, Read read) {
  std::vector<uint8_t> out(kBlock, 2), in(kBlock);
  const auto began = Clock::now();
  for (auto _ : state) {
    bool readOk = true;
    std::thread reader([&] {
      for (uint32_t i = 0; i < kStreamBlocks && readOk; ++i) readOk = read(in.data(), kBlock);
    });
    bool writeOk = true;
    for (uint32_t i = 0; i < kStreamBlocks && writeOk; ++i) writeOk = write(out.data(), kBlock);
    reader.join();
    if (!readOk || !writeOk) {
      state.SkipWithError("the transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreamBlocks * kBlock);
  Record("stream of 64 KiB blocks/" + name, state, began);
}

void BM_ConnectionStream(benchmark::State& state) {
  Runner writer, reader;
  Stream(
      state, "connection",
      [&](uint8_t* data, uint32_t length) { return writer.Transfer(false, data, length); },
      [&](uint8_t* data, uint32_t length) { return reader.Transfer(true, data, length); });
}
BENCHMARK(BM_ConnectionStream)->UseRealTime();

void BM_PlainStream(benchmark::State& state) {
  Stream(
      state, "plain", [](uint8_t* data, uint32_t length) { return PlainTransfer(false, data, length); },
      [](uint8_t* data, uint32_t length) { return PlainTransfer(true, data, length); });
}
BENCHMARK(BM_PlainStream)->UseRealTime();

void PrintRatios() {
  std::printf("\nCConnectionTcp beside plain blocking sockets (time per iteration, ratio):\n");
  for (const auto& [name, seconds] : g_figures) {
    const std::string base = name.substr(0, name.rfind('/'));
    if (name.substr(base.size() + 1) != "connection") continue;
    auto plain = g_figures.find(base + "/plain");
    if (plain == g_figures.end() || plain->second <= 0) continue;
    std::printf("  %-28s %9.1f us  %9.1f us  x%.2f\n", base.c_str(), seconds * 1e6,
                plain->second * 1e6, seconds / plain->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The peer process is made before any thread exists.
  int report[2];
  if (pipe(report) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(report[0]);
    _exit(RunEchoPeer(report[1]));
  }
  close(report[1]);
  char line[64] = {};
  for (std::size_t used = 0; used + 1 < sizeof line && !std::strchr(line, '\n');) {
    const ssize_t n = read(report[0], line + used, sizeof line - 1 - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(report[0]);
  unsigned connectionPort = 0, plainPort = 0;
  if (std::sscanf(line, "%u %u", &connectionPort, &plainPort) != 2) {
    std::fprintf(stderr, "tcp_bench: the peer process did not start\n");
    return 1;
  }

  g_pool = std::make_shared<COperationPool>();
  auto protocol = CreateProtocolTcp(g_pool);
  auto connect = protocol->CreateConnect(
      CUrl(u"tcp", u"127.0.0.1:" + platform::W1252ToUtf16(std::to_string(connectionPort))), &g_connection,
      nullptr);
  if (!RunOperationAndWait(10'000, connect) || connect->HasError()) return 1;
  g_plain = plain::Connect(static_cast<uint16_t>(plainPort));
  if (g_plain < 0) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();

  g_connection->Close();
  close(g_plain);
  int status = 0;
  waitpid(child, &status, 0);
  g_connection.reset();
  g_pool->Stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
