/*
 * Takes a request from the caller to the client, choosing the path by thread. On the loading
 * thread a call passes the counter, the simulated latency, the host's permission and the queued
 * notices before RunRequest sends it, and a refusal at one of these steps ends it with -2. Notices
 * go out through NetCall itself, so the two functions call each other until the queue is empty.
 * The counter, the latency and the host's answer are atomics shared by the calls.
 */
#include "client/netcall.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/host_hooks.h"
#include "base/library_startup.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/notice_queue.h"
#include "platform/clock.h"
#include "platform/debugger.h"
#include "platform/profile.h"

namespace {

constexpr uint32_t kServerTime = 0x20066;
constexpr uint32_t kServerTimeOutput = 192;
constexpr uint32_t kNoticeRequest = 0x1E0C00;
constexpr uint32_t kFirstNoticeTag = 0x20001;
constexpr uint32_t kNoticeRecord = 16;
constexpr size_t kMaxNoticesPerRequest = 0xFFF0 / kNoticeRecord;  // 4095
constexpr uint32_t kAllocatedCountsAs = 8000;
constexpr size_t kMaxPingText = 31;
// 100-nanosecond intervals from 1601 to 1970.
constexpr uint64_t kUnixEpochIn1601 = 116444736000000000ull;

std::atomic<uint32_t> callCounter{0};
// -1 means that PING has not been read yet.
std::atomic<int32_t> simulatedLatency{-1};
std::atomic<bool> hostConnectionAnswer{false};

// While g_hMainThreadID is 0, every thread counts as the loading one.
bool OnLoadingThread() {
  return g_hMainThreadID == 0 || g_hMainThreadID == platform::CurrentThreadId();
}

// Missing, non-numeric or negative text gives 0. The result is never negative, so it can't be
// mistaken for the -1 that marks an unread value.
int32_t ReadPing() {
  std::string text = platform::ReadProfileString(szINIFILE, "NetCall", "PING", "");
  if (text.size() > kMaxPingText) text.resize(kMaxPingText);
  const int32_t value = text.empty() ? 0 : static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return value < 0 ? 0 : value;
}

void SimulateLatency(uint32_t inputSize, uint32_t outputSize) {
  int32_t latency = simulatedLatency.load();
  if (latency == -1) {
    // The call that reads PING returns without waiting; the wait starts with the next one. With
    // PING=20 and a factor of 2 that is 40 ms.
    simulatedLatency = ReadPing();
    return;
  }
  if (latency > 0)
    std::this_thread::sleep_for(
        std::chrono::milliseconds(LatencyFactor(inputSize, outputSize) * static_cast<uint32_t>(latency)));
}

// The host's permission, asked until it first says yes.
bool HostAllowsConnection() {
  if (hostConnectionAnswer.load()) return true;
  auto* needConnect = reinterpret_cast<bool (*)()>(GetProcDynAddress(nullptr, "NeedConnect0"));
  // A host without the hook counts as a yes. A no is not stored, so the next call asks again.
  const bool yes = needConnect == nullptr || needConnect();
  if (yes) hostConnectionAnswer = true;
  return yes;
}

int64_t UnixSecondsNow() {
  return static_cast<int64_t>((platform::Clock().NowUtc() - kUnixEpochIn1601) / 10000000ull);
}

}  // namespace

int32_t BlockedCallResult(void* output, uint32_t outputSize) {
  if (outputSize != 0 && outputSize < kNetCallCollect) std::memset(output, 0, outputSize);
  return -1;
}

// The average of both sizes picks the step, and the limits themselves belong to the lower one:
// 8000 gives 1, 8001 gives 2. An input of 1000 with an allocated output gives (1000 + 8000) / 2 =
// 4500, so 1.
uint32_t LatencyFactor(uint32_t inputSize, uint32_t outputSize) {
  const uint32_t out = outputSize == kNetCallAllocated ? kAllocatedCountsAs : outputSize;
  const auto size = static_cast<int32_t>((inputSize + out) / 2);
  if (size > 32000) return 5;
  if (size > 16000) return 3;
  if (size > 8000) return 2;
  return 1;
}

void ResetSimulatedLatency() { simulatedLatency = -1; }
void ResetHostConnectionAnswer() { hostConnectionAnswer = false; }
void SetHostConnectionAnswer(bool yes) { hostConnectionAnswer = yes; }

int32_t FlushNotices() {
  // The batch must leave the queue before NetCall runs, because NetCall flushes again and the
  // recursion ends only on an empty queue. With 5000 notices this level takes 4095, the nested one
  // takes the other 905 and sends them first.
  const std::vector<NsNotice> taken = Notices().Take(kMaxNoticesPerRequest);
  if (taken.empty()) return 0;
  std::vector<uint32_t> records;
  records.reserve(taken.size() * 4);
  uint32_t tag = kFirstNoticeTag;
  for (const NsNotice& notice : taken) {
    records.insert(records.end(), {notice.code, notice.object, notice.value, tag});
    // After the first record the tag becomes 0x1E0C00, as 0x20001 has no top bit to keep. The
    // value left after the loop is also the request code below, and it is right even for a single
    // notice.
    tag = (tag & 0x80000000) | kNoticeRequest;
  }
  return NetCall(tag, records.data(), static_cast<uint32_t>(records.size() * sizeof(uint32_t)), nullptr, 0);
}

int32_t NetCall(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize) {
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  if (!OnLoadingThread()) return client->CallFromOtherThread(code, input, inputSize, output, outputSize);
  // Refused calls are counted too, and so is each flush: a call that finds 5000 notices queued
  // adds 3.
  ++callCounter;
  SimulateLatency(inputSize, outputSize);
  if (!HostAllowsConnection()) return -2;
  if (FlushNotices() != 0) return -2;
  const bool stamped = code == kServerTime;
  // Taken before the request runs, so the time spent on connection and retries is not in it.
  const int64_t sentAt = stamped ? UnixSecondsNow() : 0;
  const int32_t result = client->RunRequest(code, input, inputSize, output, outputSize);
  // Written last, over what the request put in the first 8 bytes. Another output size gets no
  // stamp.
  if (stamped && outputSize == kServerTimeOutput) std::memcpy(output, &sentAt, sizeof sentAt);
  return result;
}

uint32_t GetNetCallCounter() { return callCounter; }
void ResetNetCallCounter() { callCounter = 0; }
bool NetCall_IsBusy() { return GetNetWorkClient()->IsBusy(); }
uint32_t Enter_NetCall_Block() { return GetNetWorkClient()->EnterBlock(); }
void Leave_NetCall_Block(uint32_t token) { GetNetWorkClient()->LeaveBlock(token); }
