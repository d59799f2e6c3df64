#pragma once
// The registry keys the library reads and writes, kept in one file of this
// user (not the machine's: nothing here needs root). Keys are paths of names
// separated by "\", below one of three roots; names of keys and values are
// matched without regard to (ASCII) case and keep the spelling they were
// created with. Creating a key creates its missing parents; deleting a key
// deletes everything below it.
//
// The file is the one named by the environment variable TRM_REGISTRY (a
// native path), else ~/.config/TRMCall/registry. Every call reads it, and
// every change rewrites it whole (a new owner-only file renamed over the old
// one), under a lock on the file across processes. Failures give false or
// nullopt with the last error set (2 for a missing key or value).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"

namespace platform TRM_EXPORT {

enum class RegistryRoot : uint8_t { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2 };

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// A value: its type and its bytes as Windows stores them (a DWORD is 4 bytes
// little-endian; a text ends with its NUL; a list of texts ends with two).
struct RegistryValue {
  uint32_t type = kRegBinary;
  std::string data;
  bool operator==(const RegistryValue&) const = default;
};
RegistryValue DwordValue(uint32_t value);
RegistryValue TextValue(std::string_view text);
RegistryValue TextListValue(const std::vector<std::string>& texts);
// The DWORD of a 4-byte kRegDword value; nullopt for any other.
std::optional<uint32_t> AsDword(const RegistryValue& value);
// The text of a kRegSz value, without its NUL; nullopt for any other type.
std::optional<std::string> AsText(const RegistryValue& value);

bool RegistryKeyExists(RegistryRoot root, std::string_view key);
// Creates the key and its missing parents; true when it exists afterwards.
// A path with an empty name, a control character or more than 255
// characters a name is refused (error 87).
bool RegistryCreateKey(RegistryRoot root, std::string_view key);
// Deletes the key and everything below it (error 2 when it is missing).
bool RegistryDeleteKey(RegistryRoot root, std::string_view key);
// The names of the key's direct subkeys, in case-insensitive order; nullopt
// when the key is missing.
std::optional<std::vector<std::string>> RegistrySubKeys(RegistryRoot root, std::string_view key);
// The empty name is the key's default value.
std::optional<RegistryValue> RegistryGetValue(RegistryRoot root, std::string_view key,
                                              std::string_view name);
// Sets the value, creating the key as RegistryCreateKey does.
bool RegistrySetValue(RegistryRoot root, std::string_view key, std::string_view name,
                      const RegistryValue& value);
bool RegistryDeleteValue(RegistryRoot root, std::string_view key, std::string_view name);

// The store's content, as the file holds it: one line per key, "k " and the
// hexadecimal bytes of its full path ("<root number>\name\name"), followed by
// its values, "v " name " " type " " data, name and data in hexadecimal.
struct RegistryKeyData {
  std::string path;  // as created
  std::map<std::string, std::pair<std::string, RegistryValue>> values;  // by lower-case name
  bool operator==(const RegistryKeyData&) const = default;
};
using RegistryData = std::map<std::string, RegistryKeyData>;  // by lower-case path
// Reads the file's text; nullopt when a line is malformed or a limit is
// passed (kMaxRegistryFile bytes in all).
inline constexpr std::size_t kMaxRegistryFile = 4 << 20;
std::optional<RegistryData> ParseRegistry(std::string_view text);
std::string FormatRegistry(const RegistryData& data);

}  // namespace platform
