// The login answer as the server sends it: refused exactly when shorter than
// its head; otherwise the head is the reply's first bytes and the three
// texts stay within their fields and the reply, up to their first NUL.
#include <cstring>

#include "client/login_answer.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoginAnswer answer;
  const bool read = DecodeLoginAnswer(data, size, answer);
  FUZZ_CHECK(read == (size >= sizeof(LoginAnswerHead)));
  if (!read) return 0;
  FUZZ_CHECK(std::memcmp(&answer.head, data, sizeof answer.head) == 0);
  FUZZ_CHECK(answer.version.size() <= 9 && answer.version.find('\0') == std::string::npos);
  FUZZ_CHECK(answer.continuity.size() <= 15 && answer.continuity.find('\0') == std::string::npos);
  const size_t room = size - sizeof(LoginAnswerHead);
  FUZZ_CHECK(answer.notice.size() <= room && answer.notice.find('\0') == std::string::npos);
  FUZZ_CHECK(answer.notice.size() == room || data[sizeof(LoginAnswerHead) + answer.notice.size()] == 0);
  FUZZ_CHECK(std::memcmp(answer.version.data(), data, answer.version.size()) == 0);
  return 0;
}
