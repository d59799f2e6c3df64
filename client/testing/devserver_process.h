#pragma once
// A NetCall client in this process against trm_devserver, another process,
// over loopback TCP: the server's folder and its command line, the client's
// HOST.INI and log, the message boxes shown (answered OK unless a test
// scripts them) and a recording clock setter, so that nothing sets the
// machine's clock. The client is the main program ("WMAIN") unless a test
// declares another before its first request. DemoDevServerProcess: the demo
// program ("WDEMO") with the data model's set-up only, over "tcp" or "mem"
// as the test's parameter names. A test may stop and start the server again.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Network/testing/udp.h"
#include "Network/unique_names.h"
#include "client/app_kind.h"
#include "client/control_exports.h"
#include "client/library_attach.h"
#include "client/library_state.h"
#include "client/login_checks.h"
#include "client/net_work_client.h"
#include "client/testing/devserver_child.h"
#include "client/testing/free_tcp_port.h"
#include "datamodel/db_request.h"
#include "platform/clock_setter.h"
#include "platform/message_queue.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace testing_support {

class RecordingClockSetter final : public platform::ClockSetter {
 public:
  uint32_t SetUtc(uint64_t utc) override {
    calls.push_back(utc);
    return 0;
  }
  std::vector<uint64_t> calls;
};

class DevServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string ini = client_folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    NetWorkClient::Options options;
    options.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    SetNetWorkClientOptions(options);
    WM_SendEnvoyer = platform::RegisterWindowMessage("GALVORN_SEND_ENVOYER");
    NetCallQuit();
    StartClient();
    previousSink_ = platform::SetMessageBoxSink([this](std::string_view, std::string_view text, uint32_t) {
      boxes_.emplace_back(text);
      return answer_ ? answer_(text) : platform::kIdOk;
    });
    previousSetter_ = platform::SetClockSetter(&setter_);
  }
  void TearDown() override {
    NetCallQuit();
    platform::SetClockSetter(previousSetter_);
    platform::SetMessageBoxSink(previousSink_);
    loginchecks::SetSelfUpdate(nullptr);
    loginchecks::SetServerStamp(nullptr);
    loginchecks::SetStartClock(nullptr);
    loginchecks::SetContinuity(nullptr);
    SetDbNetCall(nullptr);
    DrainMessages();
    ResetAppKind();
    StopServer();
    szINIFILE[0] = '\0';
  }
  // The address the server listens on, a new one at each start.
  virtual std::string ListenUrl() { return "tcp://127.0.0.1:" + std::to_string(FreeTcpPort()); }
  // The client's start: the global set-up, then the main program.
  virtual void StartClient() {
    GlobalSetUp();
    NetCallInit("WMAIN");
  }
  // The server on its folder, at a new address that url_ and HOST.INI name.
  void StartServer() {
    url_ = ListenUrl();
    StartedDevServer started = StartDevServer(server_folder_, url_, "DiscoveryPort=0\nChannel=TEST\n");
    server_ = std::move(started.program);
    ASSERT_EQ(started.url, url_);
    WriteIni("");
  }
  // Ends the server, if running, with its exit code (-1 for none).
  int StopServer() {
    if (!server_) return -1;
    server_->CloseInput();
    const int code = server_->Wait();
    server_.reset();
    return code;
  }
  // HOST.INI: the [NetCall] section's ConnectUrls, then `lines`.
  void WriteIni(const std::string& lines) {
    std::ofstream(client_folder_.Native("HOST.INI")) << "[NetCall]\r\nConnectUrls=" << url_ << "\r\n" << lines;
  }
  // A server command, answered "ok VERB"; the lines met before it are kept.
  void Command(const std::string& line) {
    ASSERT_TRUE(server_->Write(line));
    const std::string ok = "ok " + line.substr(0, line.find(' '));
    for (std::string answer = server_->ReadLine(); answer != ok; answer = server_->ReadLine()) {
      ASSERT_FALSE(answer.empty()) << "no answer to " << line;
      output_.push_back(answer);
    }
  }
  // The lines a listing command prints (notices, answers).
  std::vector<std::string> Listing(const std::string& command) {
    output_.clear();
    Command(command);
    return std::exchange(output_, {});
  }
  // The lines since the last call (a command flushes them through).
  std::vector<std::string> Trace() {
    Command("trace on");
    return std::exchange(output_, {});
  }
  // How many requests of `code` (hex, as the trace prints it) the lines hold.
  static size_t CountCode(const std::vector<std::string>& lines, const std::string& code) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind("request " + code + " ", 0) == 0;
    return n;
  }
  void DrainMessages() {
    platform::Message message;
    while (platform::PeekMessage(message)) {
    }
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string ClientLog() { return ReadAll(client_folder_.Native("HOST.log")); }
  std::string ServerLog() { return ReadAll(server_folder_.Native("trm_devserver.log")); }

  TempFolder server_folder_{"trmsrv"};
  TempFolder client_folder_{"trmcli"};
  std::string url_;
  std::unique_ptr<ChildProgram> server_;
  std::vector<std::string> output_;
  std::vector<std::string> boxes_;
  std::function<int32_t(std::string_view text)> answer_;  // empty: OK
  platform::MessageBoxSink previousSink_;
  RecordingClockSetter setter_;
  platform::ClockSetter* previousSetter_ = nullptr;
};

// The demo program ("WDEMO") with the data model's part of the set-up
// only, over the transport the test's parameter names: "tcp" or "mem".
class DemoDevServerProcess : public DevServerProcess, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string ListenUrl() override {
    return std::string(GetParam()) == "mem" ? "mem://trmdemo" + platform::Utf16ToUtf8(MakeUniqueName())
                                            : DevServerProcess::ListenUrl();
  }
  void StartClient() override {
    NetCallInit("WDEMO");
    SetUpDataModelGlobals();
  }
};

}  // namespace testing_support
