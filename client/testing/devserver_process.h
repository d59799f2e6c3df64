#pragma once
// A NetCall client in this process against trm_devserver, another process,
// over loopback TCP: the server's folder and its command line, the client's
// HOST.INI and log, the message boxes shown (answered OK unless a test
// scripts them) and a recording clock setter, so that nothing sets the
// machine's clock. The client is the main program ("WMAIN") unless a test
// declares another before its first request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Network/testing/udp.h"
#include "client/app_kind.h"
#include "client/control_exports.h"
#include "client/library_attach.h"
#include "client/library_state.h"
#include "client/login_checks.h"
#include "client/net_work_client.h"
#include "datamodel/db_request.h"
#include "platform/clock_setter.h"
#include "platform/message_queue.h"
#include "platform/msgbox.h"
#include "testing/child_program.h"
#include "testing/temp_folder.h"

namespace testing_support {

// A loopback TCP port nobody listens on now.
inline uint16_t FreeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  close(s);
  return ntohs(address.sin_port);
}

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
    url_ = "tcp://127.0.0.1:" + std::to_string(FreeTcpPort());
    std::ofstream(server_folder_.Native("trm_devserver.ini"))
        << "[Server]\nListenUrls=" << url_ << "\nDiscoveryPort=0\nChannel=TEST\n";
    server_ = std::make_unique<ChildProgram>(TRM_DEVSERVER_PATH, std::vector<std::string>{server_folder_.Path()});
    ASSERT_EQ(server_->ReadLine(), "listening " + url_);
    const std::string ini = client_folder_.Windows("HOST.INI");
    std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
    WriteIni("");
    NetWorkClient::Options options;
    options.discovery.target = {platform::kLoopbackAddress, nettest::FreeUdpPort()};
    SetNetWorkClientOptions(options);
    WM_SendEnvoyer = platform::RegisterWindowMessage("GALVORN_SEND_ENVOYER");
    NetCallQuit();
    GlobalSetUp();
    NetCallInit("WMAIN");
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
    loginchecks::SetServerStamp(nullptr);
    loginchecks::SetStartClock(nullptr);
    loginchecks::SetContinuity(nullptr);
    SetDbNetCall(nullptr);
    platform::Message message;
    while (platform::PeekMessage(message)) {
    }
    ResetAppKind();
    server_->CloseInput();
    server_->Wait();
    szINIFILE[0] = '\0';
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

}  // namespace testing_support
