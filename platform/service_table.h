#pragma once
// The machine's services, as the service control manager lists them: a
// table kept in one file (the environment variable TRM_SERVICE_TABLE names
// it, a native path; else ~/.config/TRMCall/services). Each line is one
// service: name, display name, command and start mode, each in hexadecimal,
// separated by one blank. Registering rewrites the file whole (a new
// owner-only file renamed over the old one).
//
// A service is running when the data folder its command names ("-D <folder>")
// holds a postmaster.pid whose first line is the id of a live process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "platform/process.h"

namespace platform TRM_EXPORT {

enum class ServiceStartMode : uint8_t { kAutomatic = 2, kDemand = 3, kDisabled = 4 };

struct ServiceEntry {
  std::string name, displayName, command;
  ServiceStartMode startMode = ServiceStartMode::kDemand;
  bool operator==(const ServiceEntry&) const = default;
};

inline constexpr std::size_t kMaxServiceTable = 1 << 20;

// The listed services in file order; empty when there is no file; nullopt
// when it is malformed or larger than kMaxServiceTable.
std::optional<std::vector<ServiceEntry>> ListServices();
// Adds the service, or replaces the one of the same name (ASCII case ignored).
bool RegisterService(const ServiceEntry& entry);

// The folder after "-D" in the command (its words as SplitCommandLine
// gives them), empty when none.
std::string ServiceDataFolder(const ServiceEntry& entry);
bool IsServiceRunning(const ServiceEntry& entry);

// For the tests: the table's text.
std::optional<std::vector<ServiceEntry>> ParseServiceTable(std::string_view text);
std::string FormatServiceTable(const std::vector<ServiceEntry>& entries);

}  // namespace platform
