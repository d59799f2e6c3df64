#pragma once
// What a connection attempt asks of the workstation's own server when the
// channel names a local one. Until a control is installed the server "may be
// running": nothing is started, and the channel is sought by discovery like
// any other.
#include <memory>
#include <string>

class LocalServerControl {
 public:
  virtual ~LocalServerControl() = default;
  // False when the local server could not be started.
  virtual bool EnsureLocalServer() = 0;
  // The program's path, for the start-up error text.
  virtual std::string ProgramPath() = 0;
};

LocalServerControl& CurrentLocalServerControl();
// Installs a control; null restores the default.
void SetLocalServerControl(std::shared_ptr<LocalServerControl> control);
