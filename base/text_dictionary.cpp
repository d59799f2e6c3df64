#include "base/text_dictionary.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kDefaultDelta = 32768;
constexpr uint32_t kBytesPerId = 32;  // the index grows by one id per 32 pool bytes

}  // namespace

TTextDictionary::TTextDictionary(unsigned int poolCapacity_, unsigned int poolDelta_)
    : TSortCollect(sizeof(uint32_t), static_cast<int>(poolCapacity_ / kBytesPerId), 0),
      pool(nullptr), poolCapacity(0), poolDelta(kDefaultDelta), poolLength(0) {
  if (poolCapacity_ != 0) {
    pool = static_cast<char*>(std::malloc(poolCapacity_));
    if (pool != nullptr) poolCapacity = poolCapacity_;
  }
  SetDelta(poolDelta_);
}

TTextDictionary::TTextDictionary() : TTextDictionary(0u, 0u) {}

TTextDictionary::TTextDictionary(const char* data, unsigned int size)
    : TSortCollect(sizeof(uint32_t), 0, 0),
      pool(const_cast<char*>(data)), poolCapacity(0), poolDelta(0), poolLength(size) {}

TTextDictionary::~TTextDictionary() {
  if (poolDelta != 0) std::free(pool);
}

int TTextDictionary::Compare(const void* a, const void* b) const {
  uint32_t oa, ob;
  std::memcpy(&oa, a, sizeof oa);
  std::memcpy(&ob, b, sizeof ob);
  const int r = std::strcmp(pool + oa, pool + ob);  // compares as unsigned bytes
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void TTextDictionary::Clear() {
  poolLength = 0;
  SetCount(0);
  if (poolDelta == 0) pool = nullptr;
}

void TTextDictionary::SetDelta(unsigned int delta_) {
  if (poolDelta == 0) {
    pool = nullptr;
    poolLength = 0;
  }
  poolDelta = delta_ != 0 ? delta_ : kDefaultDelta;
  delta = std::clamp<uint32_t>(poolDelta / kBytesPerId, 1, perChunk);
}

void TTextDictionary::SetData(const char* data, unsigned int size) {
  if (poolDelta != 0) std::free(pool);
  SetCountZero();
  pool = const_cast<char*>(data);
  poolCapacity = 0;
  poolDelta = 0;
  poolLength = size;
}

int TTextDictionary::InsertOrFind(const char* text) {
  if (poolDelta == 0 || text == nullptr) return -1;
  const uint64_t n = std::strlen(text) + 1;
  const uint64_t needed = poolLength + n;
  if (needed > INT32_MAX) return -1;  // ids are signed 32-bit
  if (needed > poolCapacity) {
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(
        std::max<uint64_t>(needed, static_cast<uint64_t>(poolCapacity) + poolDelta), UINT32_MAX));
    char* grown = static_cast<char*>(std::realloc(pool, size));
    if (grown == nullptr) return -1;
    pool = grown;
    poolCapacity = size;
  }
  std::memcpy(pool + poolLength, text, n);
  const uint32_t offset = poolLength;
  int index;
  if (TSortCollect::InsertOrFind(&offset, index) == 0) {
    if (index < 0) return -1;
    poolLength += static_cast<uint32_t>(n);
  }
  uint32_t id;
  std::memcpy(&id, TCollect::At(index), sizeof id);
  return static_cast<int>(id);
}

const char* TTextDictionary::At(int id) const {
  if (pool == nullptr || id < 0 || static_cast<uint32_t>(id) >= poolLength) return "";
  const char* text = pool + id;
  if (id > 0 && text[-1] != '\0') return "";
  if (std::memchr(text, '\0', poolLength - static_cast<uint32_t>(id)) == nullptr) return "";
  return text;
}
