#pragma once
// A service manager for tests: it keeps services in memory and records every
// call it gets, one text per call ("Start Name a b").
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/service_manager.h"

namespace testing_support {

class RecordedServices : public ServiceManager {
 public:
  struct Service {
    ServiceDefinition definition;
    ServiceState state = ServiceState::kStopped;
    int stopsToFinish = 0;  // queries in kStopping after a stop, then kStopped
  };

  bool available = true;
  bool refuseStop = false;
  std::map<std::string, Service> services;
  std::vector<std::string> calls;

  bool Available() override { return available; }
  bool Exists(const std::string& name) override { return services.count(name) != 0; }
  bool Create(const ServiceDefinition& definition) override {
    calls.push_back("Create " + definition.name);
    return services.emplace(definition.name, Service{definition}).second;
  }
  bool Start(const std::string& name, const std::vector<std::string>& arguments) override {
    std::string call = "Start " + name;
    for (const std::string& argument : arguments) call += " " + argument;
    calls.push_back(call);
    services.at(name).state = ServiceState::kRunning;
    return true;
  }
  std::optional<ServiceState> Query(const std::string& name) override {
    calls.push_back("Query " + name);
    Service& service = services.at(name);
    if (service.state == ServiceState::kStopping && service.stopsToFinish-- <= 0)
      service.state = ServiceState::kStopped;
    return service.state;
  }
  bool SendStop(const std::string& name) override {
    calls.push_back("Stop " + name);
    if (refuseStop) return false;
    services.at(name).state = ServiceState::kStopping;
    return true;
  }
  bool Delete(const std::string& name) override {
    calls.push_back("Delete " + name);
    return services.erase(name) != 0;
  }
};

}  // namespace testing_support
