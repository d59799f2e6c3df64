#include "base/binstream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "base/little_endian.h"

namespace {

// One raw call per value, so that a value is read or written whole or not at all.
template <class U>
U Load(TBinaryReader& reader) {
  uint8_t bytes[sizeof(U)];
  reader.Read(bytes, sizeof bytes);
  return LoadLittle<U>(bytes);
}

template <class U>
void Store(TBinaryWriter& writer, U value) {
  uint8_t bytes[sizeof(U)];
  StoreLittle(bytes, value);
  writer.Write(bytes, sizeof bytes);
}

// Copies `count` bytes at `position` out of `available` ones, or throws
// without moving. Written so that no sum can overflow whatever the count.
void ReadAt(const uint8_t* data, size_t available, uint32_t& position, void* destination,
            size_t count) {
  if (count == 0) return;
  if (position > available || count > available - position) throw SpecialFNs::ArchiveException();
  std::memcpy(destination, data + position, count);
  position += static_cast<uint32_t>(count);
}

}  // namespace

TBinaryReader& TBinaryReader::operator>>(bool& value) {
  value = Load<uint8_t>(*this) != 0;
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(GUID& value) {
  uint8_t bytes[16];
  Read(bytes, sizeof bytes);
  value.Data1 = LoadLittle<uint32_t>(bytes);
  value.Data2 = LoadLittle<uint16_t>(bytes + 4);
  value.Data3 = LoadLittle<uint16_t>(bytes + 6);
  std::memcpy(value.Data4, bytes + 8, 8);
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(long double& value) {
  value = std::bit_cast<double>(Load<uint64_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(double& value) {
  value = std::bit_cast<double>(Load<uint64_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(float& value) {
  value = std::bit_cast<float>(Load<uint32_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(uint64_t& value) {
  value = Load<uint64_t>(*this);
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(int64_t& value) {
  value = static_cast<int64_t>(Load<uint64_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(uint32_t& value) {
  value = Load<uint32_t>(*this);
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(int32_t& value) {
  value = static_cast<int32_t>(Load<uint32_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(uint16_t& value) {
  value = Load<uint16_t>(*this);
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(int16_t& value) {
  value = static_cast<int16_t>(Load<uint16_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(uint8_t& value) {
  value = Load<uint8_t>(*this);
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(int8_t& value) {
  value = static_cast<int8_t>(Load<uint8_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(char16_t& value) {
  value = static_cast<char16_t>(Load<uint16_t>(*this));
  return *this;
}

TBinaryReader& TBinaryReader::operator>>(char& value) {
  value = static_cast<char>(Load<uint8_t>(*this));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const bool& value) {
  Store<uint8_t>(*this, value ? 1 : 0);
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const GUID& value) {
  uint8_t bytes[16];
  StoreLittle(bytes, value.Data1);
  StoreLittle(bytes + 4, value.Data2);
  StoreLittle(bytes + 6, value.Data3);
  std::memcpy(bytes + 8, value.Data4, 8);
  Write(bytes, sizeof bytes);
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const long double& value) {
  Store(*this, std::bit_cast<uint64_t>(static_cast<double>(value)));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const double& value) {
  Store(*this, std::bit_cast<uint64_t>(value));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const float& value) {
  Store(*this, std::bit_cast<uint32_t>(value));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const uint64_t& value) {
  Store<uint64_t>(*this, value);
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const int64_t& value) {
  Store(*this, static_cast<uint64_t>(value));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const uint32_t& value) {
  Store(*this, value);
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const int32_t& value) {
  Store(*this, static_cast<uint32_t>(value));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const uint16_t& value) {
  Store(*this, value);
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const int16_t& value) {
  Store(*this, static_cast<uint16_t>(value));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const uint8_t& value) {
  Store(*this, value);
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const int8_t& value) {
  Store(*this, static_cast<uint8_t>(value));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const char16_t& value) {
  Store(*this, static_cast<uint16_t>(value));
  return *this;
}

TBinaryWriter& TBinaryWriter::operator<<(const char& value) {
  Store(*this, static_cast<uint8_t>(value));
  return *this;
}

TBufferReader::TBufferReader(const void* data, uint32_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(size) {}

void TBufferReader::Read(void* destination, size_t count) {
  ReadAt(data_, size_, position_, destination, count);
}

TVectorReader::TVectorReader(const std::vector<uint8_t>& source) : source_(&source) {}

void TVectorReader::Read(void* destination, size_t count) {
  // The position counts in 32 bits: bytes beyond 4 GiB are out of reach.
  const size_t available =
      std::min<size_t>(source_->size(), std::numeric_limits<uint32_t>::max());
  ReadAt(source_->data(), available, position_, destination, count);
}

TVectorWriter::TVectorWriter(std::vector<uint8_t>& destination) : destination_(&destination) {}

void TVectorWriter::Write(const void* source, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(source);
  destination_->insert(destination_->end(), bytes, bytes + count);
}
