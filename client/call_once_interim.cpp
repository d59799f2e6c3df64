// A stand-in for the sending of one request until the real one lands: a
// plain send, a wait bounded by the time-out on the clock in force, and the
// reply copied by the output-size rules. -4 on a network error or time-out.
// FatalClose and NetCallQuit likewise (a quit drops the object and marks it
// quitting, without disconnecting).
#include <unistd.h>

#include <cstring>

#include "base/collect.h"
#include "base/host_hooks.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "platform/clock.h"
#include "platform/handle.h"

namespace {

void CopyReply(const uint8_t* data, uint32_t size, void* output, uint32_t outputSize) {
  if (outputSize == 0 || size == 0) return;
  if (outputSize == kNetCallAllocated) {
    char* block = new char[size + 1];
    std::memcpy(block, data, size);
    block[size] = 0;
    *static_cast<char**>(output) = block;
  } else if (outputSize >= kNetCallCollect) {
    auto* collection = static_cast<TLCollect*>(output);
    const int record = static_cast<int>(outputSize - kNetCallCollect);
    if (collection->maxChunks == 1)
      static_cast<TCollect*>(collection)->SetBytes(data, size, 0, record);
    else
      collection->SetBytes(data, size, 0, record);
  } else {
    std::memcpy(output, data, std::min(size, outputSize));
  }
}

int32_t SendAndWait(NetWorkClient& client, uint32_t code, const void* input, uint32_t inputSize,
                    void* output, uint32_t outputSize, uint32_t timeoutMs) {
  NetCallTrailer trailer;
  trailer.words[0] = code;
  CMessageBuffer reply;
  std::shared_ptr<CallWaiter> waiter = client.Send(false, trailer, input, inputSize, &reply, nullptr);
  waiter->Run();
  // The time-out as the clock in force counts it (tests run it faster); a
  // wait that times out cancels the request.
  const uint32_t waitMs = timeoutMs == 0 ? platform::kInfinite
                                         : static_cast<uint32_t>(platform::Clock().TimerDelay(uint64_t{timeoutMs} * 10000) / 10000);
  if (!waiter->Wait(waitMs) || waiter->GetError()) return -4;
  const TrailerView view = ReadTrailer(reply);
  if (!view.valid) return -4;
  const auto result = static_cast<int32_t>(view.trailer.words[0]);
  if (result >= 0) CopyReply(view.payload, view.payloadLength, output, outputSize);
  return result;
}

}  // namespace

int32_t NetWorkClient::CallOnce(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                uint32_t outputSize) {
  const bool login = ((code >> 16) & 0xFF) == 0;
  if (callDepth_.load() > 1 && !login) code |= 0x80000000;
  if (login) inLogin_ = true;
  const int32_t result = SendAndWait(*this, code, input, inputSize, output, outputSize, timeoutMs_.load());
  if (login) inLogin_ = false;
  return result;
}

int32_t NetWorkClient::CallFromOtherThread(uint32_t code, const void* input, uint32_t inputSize,
                                           void* output, uint32_t outputSize) {
  if (!connected_.load()) return -5;
  if (NeedsLogin(code) || selfUpdatePending_.load()) return -4;
  return SendAndWait(*this, code, input, inputSize, output, outputSize, 0);
}

void FatalClose(bool exitProcess) {
  if (auto* hook = reinterpret_cast<void (*)()>(GetProcDynAddress(nullptr, "FatalClose0")))
    hook();
  else
    NetCallQuit();
  if (exitProcess) _exit(3);
}

void NetCallQuit() {
  if (const std::shared_ptr<NetWorkClient> detached = DetachNetWorkClient()) detached->SetQuitting(true);
}
