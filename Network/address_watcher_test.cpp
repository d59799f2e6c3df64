/*
 * Drives the watcher through series of checks with a scripted address source and compares the
 * callbacks, recorded as text, with the expected ones. Each case gets a new watcher, so its first
 * readable step is the one that reports connectivity alone. A step sets the addresses and the
 * readable flag, clears the record and calls Run, so the comparison sees the callbacks of that
 * check only. A second test covers the dotted text.
 */
#include "Network/address_watcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace {

uint32_t A(const char* dotted) { return platform::ParseIPv4(dotted); }

// Reads the addresses the test sets, and records the callbacks as text.
class RecordingWatcher final : public CAddressWatcher {
 public:
  // The base is constructed before current and readable; the lambda only stores this and reads
  // both members later, when a check runs.
  RecordingWatcher()
      : CAddressWatcher([this](std::vector<uint32_t>& addresses) {
          addresses = current;
          return readable;
        }) {}

  std::vector<uint32_t> current;
  bool readable = true;
  std::vector<std::string> calls;

 protected:
  void OnAddressesChanged(const std::vector<uint32_t>& removed, const std::vector<uint32_t>& added) override {
    // The lists keep the order they arrive in, so the expected texts check the sorting too.
    calls.push_back("changed -" + Join(removed) + " +" + Join(added));
  }
  void OnConnectivityChanged(bool hasAddresses) override {
    calls.push_back(hasAddresses ? "connected" : "disconnected");
  }

 private:
  static std::string Join(const std::vector<uint32_t>& addresses) {
    std::string text = "[";
    // The text already holds the opening bracket, so a size above 1 means that an address came
    // before and a comma is due.
    for (uint32_t address : addresses) text.append(text.size() > 1 ? "," : "").append(AddressToText(address));
    return text + "]";
  }
};

struct Step {
  std::vector<const char*> addresses;  // what the machine has at this check
  std::vector<std::string> calls;      // what the check reports
  bool readable = true;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(AddressWatcher, ReportsWhatChangedSinceTheLastCheckThatCouldReadTheAddresses) {
  // In the failed-read cases the empty list must not count as a loss of every address: the step
  // after it is still compared with 10.0.0.1.
  const Case cases[] = {
      {"first check with two addresses", {{{"10.0.0.1", "192.168.1.2"}, {"connected"}}}},
      {"first check with the loopback only", {{{"127.0.0.1"}, {"disconnected"}}}},
      {"the same addresses in another order",
       {{{"10.0.0.1", "192.168.1.2"}, {"connected"}}, {{"192.168.1.2", "10.0.0.1", "127.0.0.1"}, {}}}},
      {"one added to one", {{{"10.0.0.1"}, {"connected"}}, {{"10.0.0.1", "10.0.0.7"}, {"changed -[] +[10.0.0.7]"}}}},
      {"from none to one",
       {{{}, {"disconnected"}}, {{"10.0.0.1"}, {"changed -[] +[10.0.0.1]", "connected"}}}},
      {"from one to none",
       {{{"10.0.0.1"}, {"connected"}}, {{"127.0.0.1"}, {"changed -[10.0.0.1] +[]", "disconnected"}}}},
      {"a replaced by b", {{{"10.0.0.1"}, {"connected"}}, {{"10.0.0.2"}, {"changed -[10.0.0.1] +[10.0.0.2]"}}}},
      {"sorted by the last byte first",
       {{{}, {"disconnected"}},
        {{"10.0.0.3", "192.168.0.2", "10.0.0.1"},
         {"changed -[] +[10.0.0.1,192.168.0.2,10.0.0.3]", "connected"}}}},
      {"a failed read changes nothing",
       {{{"10.0.0.1"}, {"connected"}},
        {{}, {}, false},
        {{"10.0.0.2"}, {"changed -[10.0.0.1] +[10.0.0.2]"}}}},
      {"a failed first read is no first check",
       {{{}, {}, false}, {{"10.0.0.1"}, {"connected"}}}},
      {"twice the same address counts twice",
       {{{"10.0.0.1", "10.0.0.1"}, {"connected"}}, {{"10.0.0.1"}, {"changed -[10.0.0.1] +[]"}}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    RecordingWatcher watcher;
    for (const Step& step : test.steps) {
      watcher.current.clear();
      for (const char* dotted : step.addresses) watcher.current.push_back(A(dotted));
      watcher.readable = step.readable;
      watcher.calls.clear();
      watcher.Run();
      EXPECT_EQ(watcher.calls, step.calls);
    }
  }
}

TEST(AddressWatcher, AddressToTextIsDottedDecimal) {
  // Built from bytes, not from a number, so that the order in memory is the same on every host.
  const uint8_t bytes[4] = {0xC0, 0xA8, 0x01, 0x02};
  uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  EXPECT_EQ(AddressToText(address), "192.168.1.2");
  EXPECT_EQ(AddressToText(0), "0.0.0.0");
  EXPECT_EQ(AddressToText(0xFFFFFFFF), "255.255.255.255");
}

}  // namespace
