/*
 * Checks the parameter calls against a scripted fake of the request call. Script queues a result
 * with its reply bytes, which the requests take in order, and Calls shows the code, input and
 * output size of what was sent. The tests can so compare both what the caller receives and the
 * exact payload.
 */
#include "client/server_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datamodel/client_seams.h"
#include "datamodel/testing/fake_net_call.h"

namespace {

using testing_support::FakeNetCall;

// Taking a string_view lets a test give an explicit length, so that NULs inside the text are kept.
std::vector<unsigned char> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(NetCallGetParam, ResultAndTerminationInTheCallersBuffer) {
  struct Case {
    int32_t result;
    const char* reply;
    int32_t size;
    int32_t returned;
    const char* text;
  } cases[] = {
      {8, "xxxxxxxx", 4, 3, "xxx"},  // cut to size - 1
      {3, "abc", 4, 3, "abc"},
      {4, "abcd", 4, 3, "abc"},       // exactly the size: one byte for the NUL
      {2, "abcdef", 16, 2, "ab"},     // the result says the length
      {0, "", 16, 0, ""},
      {-4, "", 16, -4, ""},           // no answer: empty text
      {static_cast<int32_t>(0x80000101u), "", 16, static_cast<int32_t>(0x80000101u), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    FakeNetCall server;
    server.Script(c.result, Bytes(c.reply));
    // One byte more than the largest size, 16, so buffer[c.size] exists in every case and must
    // still hold its '?'.
    char buffer[17];
    std::memset(buffer, '?', sizeof buffer);
    EXPECT_EQ(NetCall_GetParam("Section", "Key", buffer, c.size), c.returned);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], '?') << "nothing written past the size";
  }
}

TEST(NetCallGetParam, SizeZeroWritesNothingAndBadSizesAreRefused) {
  FakeNetCall server;
  server.Script(8, Bytes("xxxxxxxx"));
  char buffer[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(NetCall_GetParam("S", nullptr, buffer, 0), 8);
  EXPECT_EQ(std::string(buffer, 4), "????");
  EXPECT_EQ(NetCall_GetParam("S", nullptr, buffer, -2), -1);
  EXPECT_EQ(NetCall_GetParam("S", nullptr, buffer, static_cast<int32_t>(0xFFFF0010u)), -1);
  EXPECT_EQ(server.Calls().size(), 1u);  // the refused sizes sent nothing
  server.Script(3, Bytes("abc"));
  EXPECT_EQ(NetCall_GetParam("S", nullptr, nullptr, 16), 3);
  EXPECT_EQ(NetCall_GetParam("S", nullptr, nullptr, -1), -4);  // unscripted, and nothing delivered
  // The two refused sizes were not recorded, so calls 1 and 2 are the ones with a null output;
  // their sizes, 16 and -1, both went out as 0.
  EXPECT_EQ(server.Calls()[1].outputSize, 0u);
  EXPECT_EQ(server.Calls()[2].outputSize, 0u);
}

TEST(NetCallGetParam, AllocatedValueEndsWithItsNul) {
  FakeNetCall server;
  server.Script(5, Bytes("hello"));
  char* value = nullptr;
  EXPECT_EQ(NetCall_GetParam("S", "K", &value, -1), 5);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "hello");
  delete[] value;
  // Size -1 seen as unsigned, the value that asks the request call to allocate.
  EXPECT_EQ(server.Calls()[0].outputSize, 0xFFFFFFFFu);
  server.Script(-4);
  value = nullptr;
  EXPECT_EQ(NetCall_GetParam("S", "K", &value, -1), -4);
  EXPECT_EQ(value, nullptr);  // nothing written
}

// A null text and an empty one are sent alike, as a bare NUL: a read of Nom without key is 5
// bytes, a write without key or value 6.
TEST(NetCallParams, Payloads) {
  FakeNetCall server;
  server.Script(0);
  server.Script(0);
  server.Script(0);
  server.Script(7);
  char buffer[8];
  NetCall_GetParam("Nom", nullptr, buffer, sizeof buffer);
  NetCall_SetParam("Nom", nullptr, nullptr);
  NetCall_SetParam("Nom", "Cle", "Valeur");
  EXPECT_EQ(NetCall_SetParam("Nom", "", "v"), 7);
  const auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].code, 0x20025u);
  EXPECT_EQ(calls[0].input, Bytes(std::string_view("Nom\0\0", 5)));
  EXPECT_EQ(calls[1].code, 0x20026u);
  EXPECT_EQ(calls[1].input, Bytes(std::string_view("Nom\0\0\0", 6)));
  EXPECT_EQ(calls[1].outputSize, 0u);
  EXPECT_EQ(calls[2].input, Bytes(std::string_view("Nom\0Cle\0Valeur\0", 15)));
}

TEST(NetCallParams, DataModelSeams) {
  InstallParamSeams();
  FakeNetCall server;
  server.Script(3, Bytes("abc"));
  server.Script(-4);
  server.Script(0);
  char value[8];
  EXPECT_EQ(clientseam::GetParam("S", "N", value, sizeof value), 3);
  EXPECT_STREQ(value, "abc");
  // NetCall_GetParam returns -4 here; the installed wrapper turns it into 0.
  EXPECT_EQ(clientseam::GetParam("S", "N", value, sizeof value), 0);  // absent
  EXPECT_STREQ(value, "");
  EXPECT_EQ(clientseam::SetParam("S", "N", "v"), 0);
  EXPECT_EQ(server.Calls()[2].input, Bytes(std::string_view("S\0N\0v\0", 6)));
  // Takes the functions out again, so that later tests in this program do not call them.
  clientseam::SetGetParam(nullptr);
  clientseam::SetSetParam(nullptr);
}

}  // namespace
