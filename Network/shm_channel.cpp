#include "Network/shm_channel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Network/shared_security.h"
#include "base/assertion.h"
#include "base/process_tools.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

constexpr std::u16string_view kManagerPrefix = u"Taramo_Network_ConnectManager_";
constexpr std::u16string_view kChannelPrefix = u"Taramo_Network_MemoryChannel_";
constexpr int kTakeAttempts = 8;
constexpr uint32_t kClosed = 1;

// The file name of a kernel-object name (the namespace is chosen apart).
std::string ObjectName(std::u16string_view prefix, std::u16string_view name, std::u16string_view suffix) {
  std::u16string whole(prefix);
  whole += name;
  whole += suffix;
  return platform::Utf16ToUtf8(whole);
}

// The mode objects are created with, which is also the widest an opener accepts.
uint32_t SharedMode(bool global) {
  SharedSecurityAttributes attributes;
  SharedSecurityDescriptor descriptor;
  InitSharedSecurityAttributes(attributes, descriptor, global);
  return descriptor.mode;
}

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Runs the clean-up of a failed open without losing the failing step's error.
template <class CleanUp>
bool FailKeepingError(CleanUp&& cleanUp) {
  const uint32_t error = platform::LastError();
  cleanUp();
  platform::SetLastError(error);
  return false;
}

}  // namespace

bool DecodePendingBlock(uint32_t length, uint32_t offset, uint32_t capacity, PendingBlock& block) {
  if (length == 0 || length > capacity || offset >= length) return false;
  block.length = length;
  block.offset = offset;
  return true;
}

bool DecodeChannelHeader(std::span<const uint8_t> bytes, uint32_t capacity, PendingBlock& block) {
  if (bytes.size() < sizeof(ChannelHeader)) return false;
  return DecodePendingBlock(ReadLittleEndian32(bytes.data() + offsetof(ChannelHeader, length)),
                            ReadLittleEndian32(bytes.data() + offsetof(ChannelHeader, offset)), capacity,
                            block);
}

namespace ProtocolMemory {

std::u16string DecodePostedName(const ConnectRecord& copy) {
  const char16_t* begin = copy.name;
  const char16_t* end = std::find(begin, begin + kPostedNameUnits - 1, u'\0');
  return std::u16string(begin, end);
}

bool IsValidPostedName(std::u16string_view name) {
  if (name.empty() || name.size() > 200) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
           c == u'-' || c == u'{' || c == u'}';
  });
}

// ConnectManager -------------------------------------------------------------

std::atomic_ref<uint32_t> ConnectManager::Sequence() const { return std::atomic_ref<uint32_t>(view_->sequence); }

bool ConnectManager::Open(std::u16string_view name, bool create, bool global) {
  TRM_ASSERT(mapping_ == nullptr);
  const std::string mappingName = ObjectName(kManagerPrefix, name, u"_Mapping");
  const std::string eventName = ObjectName(kManagerPrefix, name, u"_Event");
  const uint32_t mode = SharedMode(global);
  if (create) {
    const std::string companions[] = {eventName};
    mapping_ = platform::SharedMapping::Create(mappingName, global, sizeof(ConnectRecord), mode, companions);
    if (mapping_) event_ = platform::NamedEvent::Create(eventName, global, mode);
  } else {
    mapping_ = platform::SharedMapping::Open(mappingName, global, mode);
    if (mapping_ && mapping_->Size() < sizeof(ConnectRecord)) {
      platform::SetLastError(platform::kErrorInvalidParameter);  // not a manager's mapping
      mapping_.reset();
    }
    if (mapping_) event_ = platform::NamedEvent::Open(eventName, global, mode);
  }
  if (!mapping_ || !event_) return FailKeepingError([this] { Close(); });
  std::lock_guard guard(lock_);
  view_ = static_cast<ConnectRecord*>(mapping_->Data());
  return true;
}

void ConnectManager::Close() {
  std::lock_guard guard(lock_);
  view_ = nullptr;
  mapping_.reset();
  // Its name goes now; the object lives on for the waits that hold it.
  if (event_) event_->RemoveName();
  event_.reset();
}

bool ConnectManager::Post(std::u16string_view name, uint32_t* sequence) {
  std::lock_guard guard(lock_);
  if (!view_ || Sequence().load() != 0) return false;
  const std::size_t units = std::min(name.size(), kPostedNameUnits - 1);
  std::memcpy(view_->name, name.data(), units * sizeof(char16_t));
  view_->name[units] = u'\0';
  uint32_t posting = postings_.fetch_add(1) + 1;
  if (posting == 0) posting = postings_.fetch_add(1) + 1;  // 0 would read as a free slot
  Sequence().exchange(posting);  // after the name: a taker that sees it sees the name
  if (sequence) *sequence = posting;
  return true;
}

void ConnectManager::Withdraw(uint32_t sequence) {
  std::lock_guard guard(lock_);
  if (!view_ || sequence == 0) return;
  Sequence().compare_exchange_strong(sequence, 0);
}

bool ConnectManager::Take(std::u16string& name) {
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    uint32_t snapshot = Sequence().load();
    ConnectRecord copy;
    std::memcpy(&copy, view_, sizeof copy);
    if (copy.sequence == 0) continue;
    if (!Sequence().compare_exchange_strong(snapshot, 0)) continue;
    event_->Set();
    name = DecodePostedName(copy);
    return true;
  }
  return false;
}

void ConnectManager::SignalIfFree() {
  std::lock_guard guard(lock_);
  if (view_ && Sequence().load() == 0) event_->Set();
}

bool OpenConnectManager(const CUrl& address, bool create, ConnectManager& manager) {
  // Held always here; asked for as the system would need it.
  if (create) SetProcessPrivilege("SeCreateGlobalPrivilege", true);
  const std::u16string location = address.GetLocation();
  if (manager.Open(location, create, true)) return true;
  if (create && platform::LastError() == platform::kErrorAlreadyExists) return false;
  return manager.Open(location, create, false);
}

}  // namespace ProtocolMemory

// CMemoryChannel -------------------------------------------------------------

CConnectionMemory::CMemoryChannel::CMemoryChannel() : pageSize_(platform::PageSize()) {}

CConnectionMemory::CMemoryChannel::~CMemoryChannel() {
  SignalClose();
  Close();
}

bool CConnectionMemory::CMemoryChannel::Open(std::u16string_view name, uint32_t dataSize, bool create,
                                             bool isWriter, bool global) {
  TRM_ASSERT(mapping_ == nullptr);
  TRM_ASSERT(!create || dataSize != 0);
  isWriter_ = isWriter;
  const std::string mappingName = ObjectName(kChannelPrefix, name, u"_Mapping");
  const std::string recvName = ObjectName(kChannelPrefix, name, u"_Recv_Semaphore");
  const std::string sendName = ObjectName(kChannelPrefix, name, u"_Send_Semaphore");
  const uint32_t mode = SharedMode(global);
  if (create) {
    const std::string companions[] = {recvName, sendName};
    if (dataSize > kMaxCapacity) {
      platform::SetLastError(platform::kErrorInvalidParameter);
      return false;
    }
    mapping_ = platform::SharedMapping::Create(mappingName, global, pageSize_ + dataSize, mode, companions);
    if (mapping_) recvSemaphore_ = platform::NamedSemaphore::Create(recvName, global, 0, mode);
    if (recvSemaphore_) sendSemaphore_ = platform::NamedSemaphore::Create(sendName, global, 1, mode);
  } else {
    mapping_ = platform::SharedMapping::Open(mappingName, global, mode);
    if (mapping_) recvSemaphore_ = platform::NamedSemaphore::Open(recvName, global, mode);
    if (recvSemaphore_) sendSemaphore_ = platform::NamedSemaphore::Open(sendName, global, mode);
  }
  if (!sendSemaphore_) return FailKeepingError([this] { Close(); });
  // The peer chose the size: a data area we could not use, or one that
  // would make our blocks unbounded, is refused.
  const uint32_t size = mapping_->Size();
  if (size <= pageSize_ || size - pageSize_ > kMaxCapacity) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return FailKeepingError([this] { Close(); });
  }
  view_ = mapping_->Data();
  capacity_ = size - pageSize_;
  return true;
}

void CConnectionMemory::CMemoryChannel::Close() {
  view_ = nullptr;
  capacity_ = 0;
  mapping_.reset();
  recvSemaphore_.reset();
  sendSemaphore_.reset();
}

void CConnectionMemory::CMemoryChannel::SignalClose() {
  if (!view_) return;
  std::atomic_ref<uint32_t>(GetHeader()->closed).exchange(kClosed);
  recvSemaphore_->ReleaseAll();
  sendSemaphore_->ReleaseAll();
}

bool CConnectionMemory::CMemoryChannel::IsClosed() const {
  return !view_ || std::atomic_ref<uint32_t>(GetHeader()->closed).load(std::memory_order_acquire) != 0;
}

void CConnectionMemory::CMemoryChannel::SignalPeer() {
  // A semaphore full already (the channel is being closed) takes no more.
  (isWriter_ ? recvSemaphore_ : sendSemaphore_)->Release(1);
}

void CConnectionMemory::CMemoryChannel::SignalSelf() { (isWriter_ ? sendSemaphore_ : recvSemaphore_)->Release(1); }

platform::Handle* CConnectionMemory::CMemoryChannel::GetWaitHandle() const {
  return isWriter_ ? sendSemaphore_.get() : recvSemaphore_.get();
}

void CConnectionMemory::CMemoryChannel::RemoveNames() {
  if (!mapping_ || namesRemoved_.exchange(true)) return;
  mapping_->RemoveName();
  recvSemaphore_->RemoveName();
  sendSemaphore_->RemoveName();
}

bool OpenChannelPair(bool create, std::u16string_view name, CConnectionMemory::CMemoryChannel& toServer,
                     CConnectionMemory::CMemoryChannel& toClient) {
  const uint32_t dataSize = create ? CConnectionMemory::CMemoryChannel::kDataSize : 0;
  if (create) SetProcessPrivilege("SeCreateGlobalPrivilege", true);
  const std::u16string toServerName = std::u16string(name) + u"_ToServer";
  const std::u16string toClientName = std::u16string(name) + u"_ToClient";
  for (const bool global : {true, false}) {
    toServer.Close();
    toClient.Close();
    if (toServer.Open(toServerName, dataSize, create, !create, global) &&
        toClient.Open(toClientName, dataSize, create, create, global))
      return true;
  }
  return FailKeepingError([&] {
    toServer.Close();
    toClient.Close();
  });
}
