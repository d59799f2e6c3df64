#pragma once
// The development server's answers (devserver::Answers on a seeded store in
// memory) behind the data model's request slot, in this process, for the
// life of the object: the client's requests meet the server's side without
// a connection. One caller, the workstation "POSTE-TEST".
#include <memory>
#include <string>
#include <vector>

#include "datamodel/db_request.h"
#include "datamodel/testing/fake_net_call.h"
#include "devserver/answers.h"
#include "devserver/host_answers.h"
#include "devserver/seed.h"
#include "devserver/store.h"

namespace testing_support {

class DevServerNetCall {
 public:
  DevServerNetCall() {
    std::string error;
    store_ = devserver::Store::Open(":memory:", error);
    if (!store_ || !devserver::SeedIfFresh(*store_)) throw std::runtime_error("store: " + error);
    answers_ = std::make_unique<devserver::Answers>(*store_, nullptr);
    answers_->Host().SetNamer([](const devserver::HostAnswers::Caller&) { return std::string("POSTE-TEST"); });
    previous_ = SetDbNetCall([this](uint32_t code, const void* input, uint32_t inputSize, void* output,
                                    uint32_t outputSize) {
      const devserver::Reply reply =
          answers_->Answer(caller_, code, static_cast<const uint8_t*>(input), input ? inputSize : 0);
      if (reply.result >= 0) FakeNetCall::Deliver({reply.data.begin(), reply.data.end()}, output, outputSize);
      return reply.result;
    });
  }
  ~DevServerNetCall() { SetDbNetCall(std::move(previous_)); }
  DevServerNetCall(const DevServerNetCall&) = delete;
  DevServerNetCall& operator=(const DevServerNetCall&) = delete;

  devserver::HostAnswers& Host() { return answers_->Host(); }

 private:
  std::unique_ptr<devserver::Store> store_;
  std::unique_ptr<devserver::Answers> answers_;
  const std::shared_ptr<const void> caller_ = std::make_shared<int>(0);
  NetCallFunction previous_;
};

}  // namespace testing_support
