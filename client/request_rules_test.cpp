#include "client/request_rules.h"

#include <gtest/gtest.h>

namespace {

struct RuleCase {
  uint32_t code;
  bool needsLogin;
  bool mayRetry;
};

TEST(RequestRules, OneTableForBothRules) {
  const RuleCase cases[] = {
      {0x00000, false, true},    // login
      {0x20001, false, true},    // echo
      {0x1A0003, false, false},  // server files: neither login nor resend
      {0x10000, true, true},
      {0x40001, true, true},     // a select may be sent again
      {0x60005, true, false},    // insert
      {0x70005, true, false},    // update
      {0x80005, true, false},    // delete
      {0x170010, true, false},   // SQL text
      {0x160305, true, true},    // multi-row insert: not on the list
      {0xE0105, true, true},     // profile-row write: not on the list
      {0x0D0000, true, true},
      {0x1E0C00, true, true},
      // The seven general codes and their neighbours.
      {0x20007, false, false},
      {0x20008, false, false},
      {0x20022, false, false},
      {0x20026, false, false},
      {0x2002F, false, false},
      {0x20062, false, false},
      {0x20070, false, false},
      {0x20006, false, true},
      {0x20009, false, true},
      {0x20025, false, true},
      {0x20027, false, true},
      {0x20071, false, true},
      // The 58 of class 0x0F: the first, the last and neighbours.
      {0xF0003, true, false},
      {0xF018E, true, false},  // 0xF0000 + 398
      {0xF0002, true, true},
      {0xF0006, true, true},
      {0xF0086, true, false},  // 134
      {0xF0087, true, false},  // 135
      {0xF0088, true, true},   // 136
      {0xF018F, true, true},   // 399
      // Bits 24-31 given by the caller: the code lists no longer match.
      {0x01020026, false, true},
      {0x010F0003, true, true},
      {0x01080005, true, false},  // the class still counts
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code);
    EXPECT_EQ(ClassNeedsLogin(c.code), c.needsLogin);
    EXPECT_EQ(MayRetryAfterLoss(c.code), c.mayRetry);
  }
}

TEST(RequestRules, EveryClassByLogin) {
  for (uint32_t requestClass = 0; requestClass < 0x100; ++requestClass) {
    const bool free = requestClass == 0 || requestClass == 2 || requestClass == 0x1A;
    EXPECT_EQ(ClassNeedsLogin(requestClass << 16), !free) << requestClass;
  }
}

}  // namespace
