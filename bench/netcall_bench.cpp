// NetCall echoes (0x20001) to trm_devserver, another process, over "tcp"
// and "mem": the median call through NetworkClientBase::Send beside a raw
// CClient round trip of the same message in the same run, and the
// allocations per call after warm-up (counted by this program's operator
// new); then the same through the request call NetCall on the loading
// thread, connected by itself to the server of [NetCall] ConnectUrls. One
// line per case:
//   path=base|netcall transport=T size=N call_us=U client_us=U call_allocs=A client_allocs=A
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "Network/protocol_mem.h"
#include "Network/protocol_tcp.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "platform/text.h"
#include "testing/child_program.h"
#include "testing/temp_folder.h"

namespace {

std::atomic<uint64_t> allocations{0};

constexpr uint32_t kEcho = 0x20001;
constexpr uint32_t kWaitMs = 20000;
constexpr int kWarmUp = 300;

struct Figures {
  double medianUs = 0;
  double allocsPerCall = 0;
};

// The two calls in turn, `count` times each after a warm-up, so that both
// see the same load of the machine; the allocations of each are counted
// around its own calls only.
template <typename Direct, typename Base>
bool Measure(int count, Direct direct, Base base, Figures& directFigures, Figures& baseFigures) {
  for (int i = 0; i < kWarmUp; ++i)
    if (!direct() || !base()) return false;
  std::vector<double> directTimes, baseTimes;
  directTimes.reserve(count);
  baseTimes.reserve(count);
  uint64_t directAllocs = 0, baseAllocs = 0;
  auto timed = [](auto& call, std::vector<double>& times, uint64_t& allocs) {
    const uint64_t before = allocations.load();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = call();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    allocs += allocations.load() - before;
    return ok;
  };
  for (int i = 0; i < count; ++i) {
    // Each goes first every other time.
    const bool ok = i % 2 == 0 ? timed(direct, directTimes, directAllocs) && timed(base, baseTimes, baseAllocs)
                               : timed(base, baseTimes, baseAllocs) && timed(direct, directTimes, directAllocs);
    if (!ok) return false;
  }
  auto median = [count](std::vector<double>& times) {
    std::nth_element(times.begin(), times.begin() + count / 2, times.end());
    return times[count / 2];
  };
  directFigures = {median(directTimes), static_cast<double>(directAllocs) / count};
  baseFigures = {median(baseTimes), static_cast<double>(baseAllocs) / count};
  return true;
}

bool EchoOk(const CMessageBuffer& reply, uint32_t size) {
  const TrailerView view = ReadTrailer(reply);
  return view.valid && view.trailer.words[0] == 0 && view.payloadLength == size;
}

// A CClient of its own with one transport, connected to `url`.
struct RawClient {
  std::shared_ptr<COperationPool> pool = std::make_shared<COperationPool>();
  std::shared_ptr<CClient> client;
  uint32_t session = 0;
  explicit RawClient(const std::string& url) {
    client = std::make_shared<CClient>(pool, nullptr, std::make_shared<CClientLocalPeerInfo>(kNetCallServiceId));
    if (url.rfind("mem", 0) == 0) {
      client->AddProtocol(CreateProtocolMemory(pool));
    } else {
      client->AddProtocol(CreateProtocolTcp(pool));
    }
    auto connect = client->ConnectToUrls({CUrl(platform::Utf8ToUtf16(url))}, &session, nullptr);
    if (!RunOperationAndWait(kWaitMs, connect) || connect->GetError()) session = 0;
  }
  ~RawClient() {
    client.reset();
    pool->Stop();
  }
};

}  // namespace

// The counting allocator: malloc and free behind every new and delete (the
// compiler cannot see that they pair up here).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
  testing_support::TempFolder serverFolder("trmbsrv"), clientFolder("trmbcli");
  const std::string memUrl = "mem://trmbench" + std::to_string(getpid());
  std::ofstream(serverFolder.Native("trm_devserver.ini"))
      << "[Server]\nListenUrls=tcp://127.0.0.1:0;" << memUrl << "\nDiscoveryPort=0\nChannel=BNCH\n";
  testing_support::ChildProgram server(TRM_DEVSERVER_PATH, {serverFolder.Path()});
  std::vector<std::string> urls;
  for (int i = 0; i < 2; ++i) {
    const std::string url = server.ReadValue("listening");
    if (url.empty()) {
      std::fprintf(stderr, "trm_devserver did not start\n");
      return 1;
    }
    urls.push_back(url);
  }
  std::sort(urls.begin(), urls.end(), [](const std::string& a, const std::string& b) { return a > b; });  // tcp, mem

  const std::string ini = clientFolder.Windows("BENCH.INI");
  std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  std::ofstream(clientFolder.Native("BENCH.INI")) << "[NetCall]\r\nLogLevel=1\r\n";
  NetWorkClient::Options options;
  options.discovery.target = {platform::kLoopbackAddress, 9};  // never asked: connected by address

  int failures = 0;
  for (const std::string& url : urls) {
    const std::string transport = url.substr(0, url.find(':'));
    auto client = NetWorkClient::Create(options);
    client->Init();
    uint32_t session = 0;
    auto connect = client->GetClient()->ConnectToUrls({CUrl(platform::Utf8ToUtf16(url))}, &session, nullptr);
    RawClient raw(url);
    if (!RunOperationAndWait(kWaitMs, connect) || connect->GetError() || raw.session == 0) {
      std::fprintf(stderr, "no connection to %s\n", url.c_str());
      return 1;
    }
    client->SetSessionId(session);

    std::ofstream(clientFolder.Native("BENCH.INI")) << "[NetCall]\r\nLogLevel=1\r\nConnectUrls=" << url << "\r\n";
    SetNetWorkClientOptions(options);
    NetCallQuit();
    for (uint32_t size : {64u, 4096u, 65536u}) {
      const int count = size >= 65536 ? 1000 : 3000;
      std::vector<uint8_t> payload(size, 0x5A);
      NetCallTrailer trailer;
      trailer.words[0] = kEcho;
      CMessageBuffer reply;

      auto request = std::make_shared<CRequestManager::Request>();
      uint32_t number = 0;
      request->reply = &reply;
      request->numberOut = &number;
      auto waiter = std::make_shared<COperationWaiter>(raw.client->SendRequest(raw.session, request, nullptr));
      auto directCall = [&] {
        BuildRequestMessage(request->message, trailer, false, payload.data(), size);
        waiter->Run();
        return waiter->Wait(kWaitMs) && !waiter->GetError() && EchoOk(reply, size);
      };
      auto baseCall = [&] {
        std::shared_ptr<CallWaiter> call = client->Send(false, trailer, payload.data(), size, &reply, nullptr);
        call->Run();
        return call->Wait(kWaitMs) && !call->GetError() && EchoOk(reply, size);
      };
      Figures direct, base;
      if (!Measure(count, directCall, baseCall, direct, base)) {
        std::fprintf(stderr, "echo failed over %s, %u bytes\n", transport.c_str(), size);
        ++failures;
        continue;
      }
      std::printf("path=base transport=%s size=%u call_us=%.1f client_us=%.1f call_allocs=%.2f client_allocs=%.2f\n",
                  transport.c_str(), size, base.medianUs, direct.medianUs, base.allocsPerCall,
                  direct.allocsPerCall);
      std::fflush(stdout);

      std::vector<uint8_t> answer(size);
      auto netCall = [&] {
        answer[0] = 0;
        return NetCall(kEcho, payload.data(), size, answer.data(), size) == 0 && answer[0] == 0x5A;
      };
      Figures raw2, call;
      if (!Measure(count, directCall, netCall, raw2, call)) {
        std::fprintf(stderr, "NetCall echo failed over %s, %u bytes\n", transport.c_str(), size);
        ++failures;
        continue;
      }
      std::printf("path=netcall transport=%s size=%u call_us=%.1f client_us=%.1f call_allocs=%.2f client_allocs=%.2f\n",
                  transport.c_str(), size, call.medianUs, raw2.medianUs, call.allocsPerCall, raw2.allocsPerCall);
      std::fflush(stdout);
    }
    NetCallQuit();
  }
  server.CloseInput();
  server.Wait();
  szINIFILE[0] = '\0';
  return failures == 0 ? 0 : 1;
}
