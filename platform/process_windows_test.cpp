/*
 * Checks process windows with both ends in one process, the sender on the test's thread and the
 * handler on the window's own, and then the quoting done by JoinCommandLine. A class is looked up
 * before and after it is published, so a lookup that always gives the same answer would fail.
 */
#include "platform/process_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

#include "platform/command_line.h"

namespace {

using platform::ProcessWindowMessage;

// The process id keeps test runs side by side from publishing the same name.
std::string UniqueClass(const char* base) { return std::string(base) + std::to_string(::getpid()); }

TEST(ProcessWindows, AMessageReachesThePublishedClassAndItsAnswerComesBack) {
  const std::string name = UniqueClass("GVHSRV1608ITEST");
  EXPECT_FALSE(platform::FindProcessWindow(name));
  EXPECT_FALSE(platform::SendProcessMessage(name, {1522, 0, 0}, 1000).has_value());
  // Atomic because the handler writes it on the window's thread.
  std::atomic<int> seen{0};
  platform::PublishedWindow window(name, [&](const ProcessWindowMessage& message) {
    seen = static_cast<int>(message.message);
    return message.message == 1522 ? 1 : static_cast<int32_t>(message.wParam) + message.lParam;
  });
  ASSERT_TRUE(window.Listening());
  EXPECT_TRUE(platform::FindProcessWindow(name));
  // One more character makes another name: a prefix does not match.
  EXPECT_FALSE(platform::FindProcessWindow(name + "X"));
  EXPECT_EQ(platform::SendProcessMessage(name, {1522, 0, 0}, 5000), 1);
  EXPECT_EQ(seen.load(), 1522);
  // Takes the other branch of the handler, with a negative lParam: 40 + (-2) = 38.
  EXPECT_EQ(platform::SendProcessMessage(name, {7, 40, -2}, 5000), 38);

  platform::PublishedWindow twice(name, nullptr);  // the name is taken
  EXPECT_FALSE(twice.Listening());
}

TEST(ProcessWindows, ASenderStopsWaitingForAWindowThatDoesNotAnswer) {
  const std::string name = UniqueClass("GVHSRVSLOW");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::PublishedWindow window(name, [released](const ProcessWindowMessage&) {
    released.wait();
    return 1;
  });
  ASSERT_TRUE(window.Listening());
  EXPECT_FALSE(platform::SendProcessMessage(name, {1522, 0, 0}, 200).has_value());
  // Must come before the window goes: its destructor joins the thread, which sits in the handler
  // until this value is set.
  release.set_value();
}

TEST(CommandLine, ArgumentsAreQuotedSoThatTheySplitBackTheSameWay) {
  // Quotes appear only around arguments that are empty or hold a blank or a quote. Backslashes
  // double only before a quote, the closing one included: in the last case one backslash before a
  // quote becomes 2*1 + 1 = 3.
  const struct {
    std::vector<std::string> arguments;
    const char* line;
  } cases[] = {
      {{"C:\\GALVO\\GALVORN.EXE"}, "C:\\GALVO\\GALVORN.EXE"},
      {{"prog", "/x", ""}, "prog /x \"\""},
      {{"C:\\Program Files\\a.exe", "deux mots"}, "\"C:\\Program Files\\a.exe\" \"deux mots\""},
      {{"dit \"oui\""}, "\"dit \\\"oui\\\"\""},
      {{"fin\\ avec\\"}, "\"fin\\ avec\\\\\""},
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::JoinCommandLine(c.arguments), c.line);
  const std::string own = platform::GetCommandLineA();
  EXPECT_NE(own.find("platform_tests"), std::string::npos) << own;
}

}  // namespace
