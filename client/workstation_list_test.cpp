/*
 * Checks the packed workstation list from its sources to its last byte. The fixture replaces the
 * connection check, FakeNetCall plays the server with a scripted result and reply, and Records and
 * Unpack translate between name lists and the two byte layouts. The cases cover merging, lack of
 * room, odd server results and calls that must leave the buffer alone.
 */
#include "client/workstation_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datamodel/testing/fake_net_call.h"

namespace {

using testing_support::FakeNetCall;

// Builds a server answer: each name is cut to 16 bytes and padded with zeros, so a 16-character
// name leaves no NUL in its record.
std::vector<unsigned char> Records(const std::vector<std::string>& names) {
  std::vector<unsigned char> bytes;
  for (const std::string& name : names) {
    unsigned char record[16] = {};
    std::memcpy(record, name.data(), std::min<size_t>(name.size(), 16));
    bytes.insert(bytes.end(), record, record + 16);
  }
  return bytes;
}

// The packed list as its names, and whether it ends with the extra NUL.
std::vector<std::string> Unpack(const char* buffer, int32_t length, bool& terminated) {
  std::vector<std::string> names;
  // The step reads the name just added, its length plus the NUL, so names.back() is only reached
  // once a name exists.
  for (int32_t at = 0; at < length; at += static_cast<int32_t>(names.back().size()) + 1)
    names.emplace_back(buffer + at);
  terminated = buffer[length] == '\0' && (length == 0 || buffer[length - 1] == '\0');
  return names;
}

class ListPostes : public ::testing::Test {
 protected:
  ListPostes() {
    // The check captures this fixture and is held in process-wide state, so the destructor has to
    // remove it before the object goes.
    SetConnectedCheck([this] { return connected_; });
  }
  ~ListPostes() override {
    SetConnectedCheck(nullptr);
    SetNeighbourhoodSource(nullptr);
  }
  bool connected_ = true;
};

TEST_F(ListPostes, MergesSourcesWithoutCaseAndPrefixes) {
  SetNeighbourhoodSource([] { return std::vector<std::string>{"\\\\POSTE1", "Caisse"}; });
  FakeNetCall server;
  // "poste1" and "CAISSE" repeat neighbourhood names in another case, "/ADMIN   " loses its blanks
  // in decoding and its slash in Add, the empty record is skipped, and the last name fills all 16
  // bytes.
  const auto answer = Records({"poste1", "/ADMIN   ", "CAISSE", "", "Comptoir2345678X"});
  server.Script(static_cast<int32_t>(answer.size()), answer);
  char buffer[128];
  std::memset(buffer, '?', sizeof buffer);
  const int32_t length = GetListPostes(buffer, sizeof buffer);
  bool terminated = false;
  EXPECT_EQ(Unpack(buffer, length, terminated),
            (std::vector<std::string>{"POSTE1", "Caisse", "ADMIN", "Comptoir2345678X"}));
  EXPECT_TRUE(terminated);
  // Each name counts with its NUL: POSTE1 7, Caisse 7, ADMIN 6 and the 16-character name 17. The
  // final NUL is left out.
  EXPECT_EQ(length, 7 + 7 + 6 + 17);
  const auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0x20024u);
  EXPECT_TRUE(calls[0].input.empty());
}

TEST_F(ListPostes, DropsWhatDoesNotFitAndStaysTerminated) {
  FakeNetCall server;
  const auto answer = Records({"AAAA", "BBBBBBBBBB", "CC"});
  for (const int32_t size : {1, 5, 6, 10, 11, 12}) {
    SCOPED_TRACE(size);
    server.Script(static_cast<int32_t>(answer.size()), answer);
    // One byte more than the size announced, to show a write past the end.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '?');
    const int32_t length = GetListPostes(buffer.data(), size);
    bool terminated = false;
    const auto names = Unpack(buffer.data(), length, terminated);
    EXPECT_TRUE(terminated);
    EXPECT_LT(length, size);
    EXPECT_EQ(buffer[static_cast<size_t>(size)], '?') << "nothing past the size";
    // pos + len + 1 < size: "AAAA" needs 6 bytes, then "CC" 3 more (4 alone).
    std::vector<std::string> expected;
    // The ten B's would need 12 bytes alone, but at size 12 "AAAA" already holds 5, so they are
    // absent at every size. Size 5 refuses "AAAA" and still takes "CC", which shows that a refusal
    // does not end the list.
    if (size >= 6) expected.push_back("AAAA");
    if (size >= (size >= 6 ? 9 : 4)) expected.push_back("CC");
    EXPECT_EQ(names, expected);
  }
}

TEST_F(ListPostes, ServerAnswerChecked) {
  struct Case {
    int32_t result;
    std::vector<unsigned char> reply;
    std::vector<std::string> names;
  } cases[] = {
      {-4, {}, {}},
      {100000, Records({"A"}), {}},            // beyond the limit
      {16 + 7, Records({"A", "B"}), {"A"}},    // a partial tail ignored
      {32, Records({"A"}), {"A"}},             // announced more than sent: zeros, no name
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    FakeNetCall server;
    server.Script(c.result, c.reply);
    char buffer[64];
    bool terminated = false;
    const int32_t length = GetListPostes(buffer, sizeof buffer);
    EXPECT_EQ(Unpack(buffer, length, terminated), c.names);
  }
}

TEST_F(ListPostes, NotConnectedAsksNothingAndNoRoomWritesNothing) {
  connected_ = false;
  FakeNetCall server;
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(GetListPostes(buffer, sizeof buffer), 0);
  // The terminator is written even though neither source gave a name.
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(server.Calls().empty());
  // Puts a mark back, so that the last check can tell that a size of 0 left the buffer untouched.
  buffer[0] = 'x';
  EXPECT_EQ(GetListPostes(buffer, 0), 0);
  EXPECT_EQ(GetListPostes(nullptr, 8), 0);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(WorkstationRecords, ReadsAtMostSixteenBytesARecord) {
  std::vector<uint8_t> answer(16, 'N');  // no NUL in the record
  // A seventeenth byte: it would show up in the name if reading ran past the record, or as a
  // second name if a partial record counted.
  answer.push_back('Z');
  const auto names = DecodeWorkstationRecords(answer.data(), answer.size());
  EXPECT_EQ(names, std::vector<std::string>{std::string(16, 'N')});
}

}  // namespace
