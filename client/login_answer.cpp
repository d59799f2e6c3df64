/*
 * Copies the fixed head out of a login reply, then cuts its texts at their first NUL or their
 * bounds.
 */
#include "client/login_answer.h"

#include <cstring>

namespace {

std::string BoundedText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

bool DecodeLoginAnswer(const uint8_t* reply, size_t length, LoginAnswer& answer) {
  if (reply == nullptr || length < sizeof(LoginAnswerHead)) return false;
  std::memcpy(&answer.head, reply, sizeof answer.head);
  // Leaving out the field's last byte limits an unterminated version to 9 characters.
  answer.version = BoundedText(answer.head.version, sizeof answer.head.version - 1);
  answer.continuity = BoundedText(answer.head.continuity, sizeof answer.head.continuity - 1);
  // Cannot wrap, given the length check above.
  answer.notice = BoundedText(reinterpret_cast<const char*>(reply) + sizeof answer.head,
                              length - sizeof answer.head);
  return true;
}
