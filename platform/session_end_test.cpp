/*
 * Checks the mode-to-method table and the swapping of enders without sending any request to the
 * login manager.
 */
#include "platform/session_end.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SessionEnd, ModesToLoginManagerMethods) {
  struct Case {
    // Covers single bits, the force bit added (5, 12), precedence (3, 9, 10) and modes without an
    // action, among them 0x7FF0, which has none of the four low bits.
    uint32_t mode;
    const char* method;
  } cases[] = {
      {1, "Halt"},     {2, "Reboot"},   {8, "PowerOff"}, {5, "Halt"},    {9, "PowerOff"},
      {10, "Reboot"},  {3, "Reboot"},   {12, "PowerOff"}, {0, nullptr},  {4, nullptr},
      {0x10, nullptr}, {0x7FF0, nullptr},
  };
  for (const Case& c : cases) {
    const char* method = platform::LogindMethodOf(c.mode);
    if (c.method)
      EXPECT_STREQ(method, c.method) << c.mode;
    else
      EXPECT_EQ(method, nullptr) << c.mode;
  }
}

// Grants the rights but refuses the end, so it has no effect on the machine.
class NoEnd final : public platform::SessionEnder {
 public:
  uint32_t OpenRights() override { return 0; }
  uint32_t EnableRights() override { return 0; }
  bool End(uint32_t) override { return false; }
};

TEST(SessionEnd, InstalledEnderInForceUntilRemoved) {
  NoEnd ender;
  platform::SessionEnder* previous = platform::SetSessionEnder(&ender);
  EXPECT_EQ(&platform::SessionEnd(), &ender);
  // Must be put back before `ender` goes out of scope, because the installed pointer does not own
  // it.
  EXPECT_EQ(platform::SetSessionEnder(previous), &ender);
  EXPECT_NE(&platform::SessionEnd(), &ender);
}

}  // namespace
