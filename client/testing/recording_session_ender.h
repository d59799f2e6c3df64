#pragma once
// A session ender that records the modes it is asked for and answers as the
// test scripts (installed for the object's life): nothing ends the session.
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/errors.h"
#include "platform/session_end.h"

namespace testing_support {

class RecordingSessionEnder final : public platform::SessionEnder {
 public:
  RecordingSessionEnder() : previous_(platform::SetSessionEnder(this)) {}
  ~RecordingSessionEnder() override { platform::SetSessionEnder(previous_); }
  RecordingSessionEnder(const RecordingSessionEnder&) = delete;
  RecordingSessionEnder& operator=(const RecordingSessionEnder&) = delete;

  uint32_t openError = 0;
  uint32_t enableError = 0;
  // The answers of the next End calls (accepted when none is left), and the
  // error a refusal sets.
  std::deque<bool> answers;
  uint32_t refusalError = 5;
  std::vector<uint32_t> modes;

  uint32_t OpenRights() override { return openError; }
  uint32_t EnableRights() override { return enableError; }
  bool End(uint32_t mode) override {
    modes.push_back(mode);
    bool accepted = true;
    if (!answers.empty()) {
      accepted = answers.front();
      answers.pop_front();
    }
    if (!accepted) platform::SetLastError(refusalError);
    return accepted;
  }

 private:
  platform::SessionEnder* previous_;
};

}  // namespace testing_support
