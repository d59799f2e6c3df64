#pragma once
// Services of the machine, as the administrator commands install and control
// them. The operations below keep the rules of the commands; what they ask of
// the system goes through the service manager in force: the system's
// (systemd, through unit files and systemctl) unless another is set, as
// tests do with a recorded one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/export.h"

struct ServiceDefinition {
  std::string name;
  std::string displayName;
  std::string description;
  std::string programPath;
  uint32_t resetPeriodSeconds = 0;          // the failure count goes back to 0 after this
  std::vector<uint32_t> restartDelaysMs;    // one restart per entry; then no more action
};

enum class ServiceState { kStopped, kRunning, kStopping };

// What the operations need of a service manager. Names are plain text; the
// manager refuses what it cannot represent.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Whether the manager can be reached at all.
  virtual bool Available() = 0;
  virtual bool Exists(const std::string& name) = 0;
  // Creates an automatically started service of the local system account;
  // false when it exists already or cannot be created.
  virtual bool Create(const ServiceDefinition& definition) = 0;
  // Starts it with `arguments` (empty: none; otherwise its name first).
  virtual bool Start(const std::string& name, const std::vector<std::string>& arguments) = 0;
  virtual std::optional<ServiceState> Query(const std::string& name) = 0;
  virtual bool SendStop(const std::string& name) = 0;
  virtual bool Delete(const std::string& name) = 0;
};

// The manager in force; SetServiceManager(nullptr) puts the system's back.
// Returns the previous one.
TRM_EXPORT ServiceManager& Services();
TRM_EXPORT std::unique_ptr<ServiceManager> SetServiceManager(std::unique_ptr<ServiceManager> manager);

// The operations of the commands of the same names.
// Creates the service with its failure actions: `restartCount` restarts after
// `restartDelayMs`, then none; true once it is created.
TRM_EXPORT bool InstallService(const char* name, const char* displayName, const char* description,
                               const char* programPath, uint32_t resetPeriodSeconds, uint32_t restartCount,
                               uint32_t restartDelayMs);
TRM_EXPORT bool StartService(const char* name, const std::vector<std::string>& arguments);
// A service that does not exist counts as stopped. Otherwise the stop is sent
// when it is not stopped, and its state polled every 100 ms up to `waitMs`;
// false only when the state cannot be read or the stop is refused.
TRM_EXPORT bool StopService(const char* name, uint32_t waitMs);
// StopService, then deletion: true when the service is gone.
TRM_EXPORT bool UninstallService(const char* name, uint32_t waitMs);

// The systemd unit of a definition; nullopt when a field cannot be put in
// one safely: a name outside [A-Za-z0-9_.@-] (1 to 200 characters), texts with
// control characters, a program path that is not absolute.
TRM_EXPORT std::optional<std::string> SystemdUnitText(const ServiceDefinition& definition);
