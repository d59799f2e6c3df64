#pragma once
// The development server's login side: the answer to the 34-byte login
// request (code 0) and to the registration of the server-request window
// (0x1C0000, 4 bytes), and what the next logins answer, set by command:
//   version TEXT     the version text (at most 9 characters; default 8.1.78)
//   time 0|+S|-S     the server time: not given, or now moved by S seconds
//   refuse 0|R TEXT  refuse with result R (1, 2 or 3) and TEXT; 0: accept
//   notice FLAG TEXT the notice flag byte and its text (may be empty)
//   euro N           SYSTEM's PrincipalEURO as answered (default: the store's)
//   short on|off     answer a result 0 with the head cut short
// The answer holds the store's SYSTEM record, each table's stamp as both
// halves of its pair, and the server's computer name in the continuity block.
// Thread-safe.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "devserver/answers.h"
#include "devserver/store.h"

namespace devserver {

constexpr uint32_t kAsyncRegistration = 0x1C0000;

class LoginAnswers {
 public:
  // `computerName` gives the name the continuity block carries.
  LoginAnswers(Store& store, std::function<std::string()> computerName)
      : store_(store), computerName_(std::move(computerName)) {}

  // The answer to a login request of `size` bytes; null for a size other
  // than 34 (the caller fails it).
  std::optional<Reply> Login(size_t size);
  // False, changing nothing, for a command it does not understand.
  bool Command(const std::string& line);

 private:
  Store& store_;
  const std::function<std::string()> computerName_;
  std::mutex mutex_;
  std::string version_ = "8.1.78";
  bool timeGiven_ = true;
  int32_t timeShift_ = 0;
  int32_t refusal_ = 0;
  std::string refusalText_;
  uint8_t noticeFlag_ = 0;
  std::string noticeText_;
  std::optional<int16_t> euro_;
  bool shortAnswer_ = false;
};

}  // namespace devserver
