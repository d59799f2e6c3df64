/*
 * Writes the registry values that tie a program name to its class, and answers still-image
 * registration with an error code in a result file.
 */
#include "base/admin_registry.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/registry.h"

using platform::RegistryRoot;

// An empty classId is accepted, an empty progId is not. If the second write fails, the first value
// stays behind.
bool RegisterClassID(const char* progId, const char* classId) {
  if (!progId || !*progId || !classId) return false;
  return platform::RegistrySetValue(RegistryRoot::kClassesRoot, progId, "", platform::TextValue(progId)) &&
         platform::RegistrySetValue(RegistryRoot::kClassesRoot, std::string(progId) + "\\CLSID", "",
                                    platform::TextValue(classId));
}

bool EnableSTIServer(bool, const char*, const char*, const char* resultFile) {
  // Without the still-image service nothing can be registered: the only
  // outcomes are the two errors.
  const uint32_t error = platform::RegistryKeyExists(RegistryRoot::kLocalMachine,
                                                     "SYSTEM\\CurrentControlSet\\Control\\StillImage\\DeviceNameStore")
                             ? 1
                             : 2;
  if (resultFile && *resultFile) {
    // O_NOFOLLOW refuses a link as the last path component. A failed open is passed over, since
    // the result is false either way.
    const int fd = open(platform::ToNativePath(resultFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0644);
    if (fd >= 0) {
      char text[16];
      const int length = std::snprintf(text, sizeof text, "0x%X", error);
      (void)!write(fd, text, static_cast<std::size_t>(length));
      close(fd);
    }
  }
  return false;
}
