/*
 * Holds the process's shared client by shared_ptr while a control acts on it, so a quit on another
 * thread cannot free the object in use.
 */
#include "client/control_exports.h"

#include "base/host_hooks.h"
#include "client/net_work_client.h"
#include "platform/process_exit.h"

namespace {
constexpr int32_t kFatalExitCode = 3;
}  // namespace

void NetCallQuit() {
  // Detaching comes first, so a second quit finds no object and does nothing.
  if (const std::shared_ptr<NetWorkClient> client = DetachNetWorkClient()) {
    client->Disconnect();
    client->SetQuitting(true);
  }
}

void NetCallDisconnect() {
  if (const std::shared_ptr<NetWorkClient> client = CurrentNetWorkClient()) client->CloseConnection();
}

void NetCallStop() {
  if (const std::shared_ptr<NetWorkClient> client = CurrentNetWorkClient()) client->Stop();
}

bool IsClientConnected() { return GetNetWorkClient()->IsConnected(); }

void FatalClose(bool exitProcess) {
  using Hook = void (*)();
  // The hook replaces the quit: when it exists, the client stays attached.
  if (const auto hook = reinterpret_cast<Hook>(GetProcDynAddress(nullptr, "FatalClose0")))
    hook();
  else
    NetCallQuit();
  if (exitProcess) platform::EndProcess(kFatalExitCode);
}
