#pragma once
// The development server as a child process on a temporary data folder,
// listening on loopback TCP, and a request slot (datamodel/db_request.h)
// that sends every request raw to it through one CClient session
// (devserver/testing/raw_call.h) and hands the reply over by the request
// call's output-size rules: the client's request functions then meet the
// real server end over the wire, without a login. A transport failure
// gives -4, as a lost connection does.
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datamodel/db_request.h"
#include "datamodel/testing/fake_net_call.h"
#include "devserver/testing/raw_call.h"
#include "testing/child_program.h"
#include "testing/temp_folder.h"

namespace devserver {

class DevServerChild {
 public:
  // A data folder set to loopback TCP; the test fills it before Start.
  explicit DevServerChild(std::string program) : program_(std::move(program)) {
    std::ofstream(folder_.Native("trm_devserver.ini")) << "[Server]\nListenUrls=tcp://127.0.0.1:0\nDiscoveryPort=0\n";
  }
  const testing_support::TempFolder& Folder() const { return folder_; }
  // Starts the server and opens the session; an empty text on success.
  std::string Start() {
    server_ = std::make_unique<testing_support::ChildProgram>(program_.c_str(), std::vector<std::string>{folder_.Path()});
    const std::string line = server_->ReadLine();
    if (line.rfind("listening ", 0) != 0) return "the server did not start: " + line;
    client_ = std::make_unique<testing_support::EchoClient>(pool_);
    return client_->Connect(CUrl(platform::Utf8ToUtf16(line.substr(10))), kRawCallTimeoutMs);
  }
  ~DevServerChild() {
    client_.reset();
    if (server_) {
      server_->CloseInput();
      server_->Wait();
    }
  }
  testing_support::EchoClient& Client() { return *client_; }

 private:
  testing_support::TempFolder folder_{"trmdevchild"};
  std::string program_;
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  std::unique_ptr<testing_support::ChildProgram> server_;
  std::unique_ptr<testing_support::EchoClient> client_;
};

class RawNetCall {
 public:
  explicit RawNetCall(testing_support::EchoClient& client) {
    previous_ = SetDbNetCall([this, &client](uint32_t code, const void* input, uint32_t inputSize, void* output,
                                            uint32_t outputSize) {
      const auto* bytes = static_cast<const uint8_t*>(input);
      const Call call = Send(client, code, Bytes(bytes, bytes + (input ? inputSize : 0)));
      {
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
      }
      if (!call.error.empty()) return -4;
      if (call.result >= 0) testing_support::FakeNetCall::Deliver(call.data, output, outputSize);
      return call.result;
    });
  }
  ~RawNetCall() { SetDbNetCall(std::move(previous_)); }
  RawNetCall(const RawNetCall&) = delete;
  RawNetCall& operator=(const RawNetCall&) = delete;

  // The codes sent so far, and a fresh count.
  std::vector<uint32_t> TakeCodes() {
    std::lock_guard lock(mutex_);
    return std::move(codes_);
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> codes_;
  NetCallFunction previous_;
};

}  // namespace devserver
