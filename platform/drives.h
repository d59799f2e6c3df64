#pragma once
// The machine's fixed drives: the mount points of block devices that are
// not removable (from /proc/self/mountinfo and sysfs), their total and free
// bytes by statvfs. A drive's root is its mount point with a trailing "/".
// Tests install a provider that answers in place of the system.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/export.h"

namespace platform TRM_EXPORT {

struct DriveSpace {
  int64_t size = -1, free = -1;
};

struct DriveProvider {
  std::function<std::vector<std::string>()> fixedDrives;
  std::function<std::optional<DriveSpace>(const std::string& root)> space;
};

// Installs the provider (empty members: the system's); returns the previous one.
DriveProvider SetDriveProvider(DriveProvider provider);

std::vector<std::string> FixedDrives();
std::optional<DriveSpace> GetDriveSpace(const std::string& root);

// The longest root of `drives` that holds the native path `path`; empty when none does.
std::string DriveHolding(const std::vector<std::string>& drives, const std::string& path);

// The mount points of non-removable block devices in a mountinfo text;
// `removable` tells for a device "major:minor" whether it is removable.
std::vector<std::string> FixedMounts(const std::string& mountinfo,
                                     const std::function<bool(const std::string& device)>& removable);

}  // namespace platform
