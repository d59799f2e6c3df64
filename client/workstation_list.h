#pragma once
// The list of workstations a host shows: the computers of the network
// neighbourhood (none here: this platform has no such browse, unless a
// source is installed) and the workstations the server knows (request
// 0x20024, answered with n bytes of 16-byte name records, n below 100000).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

inline constexpr uint32_t kWorkstationListRequest = 0x20024;
inline constexpr int32_t kWorkstationListLimit = 100000;
inline constexpr size_t kWorkstationRecord = 16;

// The names of an answer of `length` bytes: one per whole record (a partial
// tail is ignored), each the record's text up to its first NUL (at most 16
// bytes read) without trailing blanks.
std::vector<std::string> DecodeWorkstationRecords(const uint8_t* answer, size_t length);

// A packed list of names, each NUL-terminated, the whole ended by one more
// NUL, in a buffer of `size` bytes (at least 1).
class PackedNames {
 public:
  PackedNames(char* buffer, int32_t size);
  // Adds the name without its leading "\" and "/" unless it is empty, is
  // already listed (case ignored) or does not fit with the final NUL.
  void Add(std::string_view name);
  int32_t Length() const { return position_; }

 private:
  char* buffer_;
  int32_t size_;
  int32_t position_ = 0;
  std::vector<std::string> upper_;  // the names listed, upper-cased
};

// Where the neighbourhood's names and whether the client is connected come
// from (tests); null restores the defaults (no neighbourhood, the process's
// client object).
void SetNeighbourhoodSource(std::function<std::vector<std::string>()> source);
void SetConnectedCheck(std::function<bool()> check);

extern "C" {
// The neighbourhood's names, then the server's when the client is
// connected, packed into `buffer`; the list's length without the final NUL.
// Nothing is written for a size below 1 or a null buffer (0).
TRM_EXPORT int32_t GetListPostes(char* buffer, int32_t size);
}
