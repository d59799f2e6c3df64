#include "base/service_manager.h"

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"

namespace {

bool ValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
          c == '@' || c == '-'))
      return false;
  return true;
}

bool PlainText(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// systemd expands "%" specifiers in most settings.
std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

// One command-line word of ExecStart: quoted, with "\" and '"' escaped, and
// "$" and "%" doubled so that nothing is expanded.
std::string ExecWord(const std::string& word) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '$' || c == '%') out += c;
    out += c;
  }
  return out + "\"";
}

// The system's manager: units in /etc/systemd/system, controlled with systemctl.
class SystemdServices final : public ServiceManager {
 public:
  bool Available() override {
    struct stat st {};
    return stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool Exists(const std::string& name) override {
    return ValidServiceName(name) && Systemctl({"cat", "--", Unit(name)}) == 0;
  }
  bool Create(const ServiceDefinition& definition) override {
    const std::optional<std::string> text = SystemdUnitText(definition);
    if (!text || Exists(definition.name)) return false;
    const std::string path = "/etc/systemd/system/" + Unit(definition.name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size());
    if (close(fd) != 0 || !written) {
      unlink(path.c_str());
      return false;
    }
    Systemctl({"daemon-reload"});
    return Systemctl({"enable", "--", Unit(definition.name)}) == 0;
  }
  // systemd gives a service no argument list: a start with arguments is refused.
  bool Start(const std::string& name, const std::vector<std::string>& arguments) override {
    return ValidServiceName(name) && arguments.empty() && Systemctl({"start", "--no-block", "--", Unit(name)}) == 0;
  }
  std::optional<ServiceState> Query(const std::string& name) override {
    if (!ValidServiceName(name)) return std::nullopt;
    const std::optional<int> active = Systemctl({"is-active", "--quiet", "--", Unit(name)});
    if (!active) return std::nullopt;
    return *active == 0 ? ServiceState::kRunning : ServiceState::kStopped;
  }
  bool SendStop(const std::string& name) override {
    return ValidServiceName(name) && Systemctl({"stop", "--no-block", "--", Unit(name)}) == 0;
  }
  bool Delete(const std::string& name) override {
    if (!ValidServiceName(name)) return false;
    Systemctl({"disable", "--", Unit(name)});
    const bool removed = unlink(("/etc/systemd/system/" + Unit(name)).c_str()) == 0;
    Systemctl({"daemon-reload"});
    return removed;
  }

 private:
  static std::string Unit(const std::string& name) { return name + ".service"; }
  static std::optional<int> Systemctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "systemctl");
    return platform::RunToEnd(arguments, {.quiet = true});
  }
};

std::mutex gManagerMutex;
std::unique_ptr<ServiceManager> gManager;

}  // namespace

ServiceManager& Services() {
  std::lock_guard<std::mutex> lock(gManagerMutex);
  if (!gManager) gManager = std::make_unique<SystemdServices>();
  return *gManager;
}

std::unique_ptr<ServiceManager> SetServiceManager(std::unique_ptr<ServiceManager> manager) {
  std::lock_guard<std::mutex> lock(gManagerMutex);
  std::swap(manager, gManager);
  return manager;
}

std::optional<std::string> SystemdUnitText(const ServiceDefinition& d) {
  if (!ValidServiceName(d.name) || !PlainText(d.displayName) || !PlainText(d.description) ||
      !PlainText(d.programPath) || !d.programPath.starts_with('/'))
    return std::nullopt;
  const std::size_t restarts = d.restartDelaysMs.size();
  std::string unit = "# " + d.description + "\n[Unit]\nDescription=" + EscapeSpecifiers(d.displayName) + "\n";
  // The initial start and each restart count against the limit within the reset period.
  unit += "StartLimitIntervalSec=" +
          (d.resetPeriodSeconds == 0 ? std::string("infinity") : std::to_string(d.resetPeriodSeconds)) + "\n";
  unit += "StartLimitBurst=" + std::to_string(restarts + 1) + "\n";
  unit += "\n[Service]\nType=simple\nUser=root\nExecStart=" + ExecWord(d.programPath) + "\n";
  unit += restarts == 0 ? std::string("Restart=no\n")
                        : "Restart=on-failure\nRestartSec=" + std::to_string(d.restartDelaysMs[0]) + "ms\n";
  unit += "\n[Install]\nWantedBy=multi-user.target\n";
  return unit;
}

bool InstallService(const char* name, const char* displayName, const char* description, const char* programPath,
                    uint32_t resetPeriodSeconds, uint32_t restartCount, uint32_t restartDelayMs) {
  ServiceManager& manager = Services();
  if (!manager.Available()) return false;
  ServiceDefinition definition{name ? name : "", displayName ? displayName : "", description ? description : "",
                               programPath ? programPath : "", resetPeriodSeconds,
                               std::vector<uint32_t>(restartCount, restartDelayMs)};
  return manager.Create(definition);
}

bool StartService(const char* name, const std::vector<std::string>& arguments) {
  ServiceManager& manager = Services();
  const std::string service = name ? name : "";
  if (!manager.Available() || !manager.Exists(service)) return false;
  std::vector<std::string> list;
  if (!arguments.empty()) {
    list.push_back(service);
    list.insert(list.end(), arguments.begin(), arguments.end());
  }
  return manager.Start(service, list);
}

bool StopService(const char* name, uint32_t waitMs) {
  ServiceManager& manager = Services();
  const std::string service = name ? name : "";
  if (!manager.Available() || !manager.Exists(service)) return true;
  std::optional<ServiceState> state = manager.Query(service);
  if (!state) return false;
  if (*state == ServiceState::kStopped) return true;
  if (!manager.SendStop(service)) return false;
  for (uint32_t waited = 0; waited < waitMs; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = manager.Query(service);
    if (!state || *state == ServiceState::kStopped) break;
  }
  return true;
}

bool UninstallService(const char* name, uint32_t waitMs) {
  StopService(name, waitMs);
  ServiceManager& manager = Services();
  const std::string service = name ? name : "";
  if (!manager.Available() || !manager.Exists(service)) return true;
  return manager.Delete(service);
}
