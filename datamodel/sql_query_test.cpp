/*
 * Runs TSQLQuery against scripted replies in place of a server, checking both the bytes it sends
 * and the way it walks what comes back. A test scripts a result and reply bytes, issues the query,
 * then fetches rows and reads columns. The fixture captures log lines, so tests can also tell that
 * a rejected reply or an overlong text was reported.
 */
#include "datamodel/sql_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/client_log.h"
#include "base/intl.h"
#include "datamodel/testing/fake_net_call.h"

namespace {

using testing_support::FakeNetCall;

// A reply: the column count, then the texts with their terminators.
std::vector<unsigned char> Reply(uint16_t columns, const std::vector<std::string>& texts) {
  // The count goes low byte first, as the query copies it straight into a 16-bit number.
  std::vector<unsigned char> bytes{static_cast<unsigned char>(columns), static_cast<unsigned char>(columns >> 8)};
  // The extra 1 takes in the terminator that c_str guarantees.
  for (const std::string& text : texts) bytes.insert(bytes.end(), text.c_str(), text.c_str() + text.size() + 1);
  return bytes;
}

class SqlQuery : public ::testing::Test {
 protected:
  SqlQuery() {
    previousLog_ = SetClientLogWriter([this](const char* text, const char*, bool) { log_.push_back(text); });
  }
  ~SqlQuery() override {
    // The installed writer captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    SetClientLogWriter(std::move(previousLog_));
    EXPECT_EQ(fake_.Unscripted(), 0);
  }
  FakeNetCall fake_;
  std::vector<std::string> log_;
  ClientLogWriter previousLog_;
};

TEST_F(SqlQuery, WalksOneRow) {
  fake_.Script(1, Reply(3, {"12", "2024-01-31", "abc"}));
  TSQLQuery query;
  ASSERT_EQ(query.Query("SELECT a, b, c FROM T"), 0);
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, TSQLQuery::kRequest);
  // The text has 21 characters; a length of 22 includes the terminator, which is sent too.
  EXPECT_EQ(std::string(calls[0].input.begin(), calls[0].input.end()), std::string("SELECT a, b, c FROM T", 22));
  EXPECT_STREQ(query.GetColumn(0), "");  // no current row yet
  EXPECT_EQ(query.FetchRow(), 0);
  EXPECT_STREQ(query.GetColumn(2), "abc");
  EXPECT_STREQ(query.GetColumn(0), "12");  // backwards restarts from the row's start
  EXPECT_EQ(query.GetColumn_AsDate(1), 0x07E8011Fu);
  EXPECT_EQ(query.GetColumn_AsLong(0), 12);
  EXPECT_STREQ(query.GetColumn(3), "");
  EXPECT_EQ(query.FetchRow(), 2);
  EXPECT_EQ(query.Reset(), 0);
  // Reset returns to before the first row without a new request, so the same reply can be walked
  // again.
  EXPECT_EQ(query.FetchRow(), 0);
  EXPECT_STREQ(query.GetColumn(1), "2024-01-31");
  EXPECT_EQ(query.FetchRow(), 2);
}

TEST_F(SqlQuery, RowsAndConversions) {
  // Four texts in two columns make two rows; the second starts where the walk over the first ends.
  fake_.Script(2, Reply(2, {"1.5", "315522060", "x", "2024-45"}));
  TSQLQuery query;
  query.flag = 1;
  ASSERT_EQ(query.Query("q"), 0);
  EXPECT_EQ(fake_.Calls()[0].code, TSQLQuery::kRequestFlagged);
  ASSERT_EQ(query.FetchRow(), 0);
  EXPECT_DOUBLE_EQ(query.GetColumn_AsDouble(0), 1.5);
  // 315522060 less the shift of 315522000 leaves 60.
  EXPECT_EQ(query.GetColumn_AsDTime(1), 60);
  ASSERT_EQ(query.FetchRow(), 0);
  EXPECT_STREQ(query.GetColumn(0), "x");
  EXPECT_EQ(query.GetColumn_AsDate(1), PackDate(2024, 0, 45));
  // The column holds "x", which has no digits and no dash, so the date is 0.
  EXPECT_EQ(query.GetColumn_AsDate(0), 0u);
  EXPECT_EQ(TSQLQuery::DTimeToSQL(60), 315522060);
}

TEST_F(SqlQuery, ResultsWithoutRows) {
  TSQLQuery query;
  // A null text reports 0 like a success, yet there is no reply, so the fetch that follows gives
  // 2.
  EXPECT_EQ(query.Query(nullptr), 0);
  EXPECT_EQ(query.FetchRow(), 2);
  fake_.Script(0);
  EXPECT_EQ(query.Query("q"), 2);
  EXPECT_EQ(query.FetchRow(), 2);
  fake_.Script(-4);
  // A negative result from the call becomes 1792, and no rows remain.
  EXPECT_EQ(query.Query("q"), 1792);
  EXPECT_EQ(query.RowCount(), 0);
  EXPECT_EQ(query.FetchRow(), 2);
}

TEST_F(SqlQuery, MalformedRepliesReadNothingPastThem) {
  const std::vector<unsigned char> cut = [] {
    auto bytes = Reply(2, {"a", "b"});
    // Leaves "b" running to the very end of the reply, where the search for its terminator must
    // stop.
    bytes.pop_back();  // the last text's terminator
    return bytes;
  }();
  struct Case {
    const char* what;
    int32_t rows;
    std::vector<unsigned char> reply;
  } cases[] = {
      {"empty", 1, {}},
      {"half a count", 1, {1}},
      {"no columns", 1, Reply(0, {})},
      {"text without terminator", 1, cut},
      {"more rows than texts", 2, Reply(2, {"a", "b"})},
      {"huge row count", 0x7FFFFFFF, Reply(1, {"a"})},
      {"huge column count", 1, Reply(0xFFFF, {"a"})},
  };
  // Each reply breaks the format in a different way. The huge row count is caught at the second
  // text, where no bytes remain, and not after two thousand million steps.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.Script(c.rows, c.reply);
    TSQLQuery query;
    EXPECT_EQ(query.Query("q"), 1792);
    EXPECT_EQ(query.FetchRow(), 2);
    EXPECT_STREQ(query.GetColumn(0), "");
  }
  // One log line for each rejected reply.
  EXPECT_EQ(log_.size(), std::size(cases));
}

TEST_F(SqlQuery, FormattedQueries) {
  fake_.Script(0);
  TSQLQuery query;
  const std::string quoted = Intl::PrintSQLText("l'eau");
  EXPECT_EQ(query.QueryFmt("SELECT * FROM T WHERE N = '%s' AND K = %d", quoted.c_str(), 7), 2);
  const auto input = fake_.Calls()[0].input;
  // Leaves out the terminator. The quote in the text arrives doubled, so it does not end the SQL
  // literal.
  EXPECT_EQ(std::string(input.begin(), input.end() - 1), "SELECT * FROM T WHERE N = 'l''eau' AND K = 7");

  // "SELECT " takes 7 characters, so this text comes to exactly 1024, the longest that is sent;
  // the request is 1025 bytes with its terminator.
  const std::string fits(1024 - 7, 'x');
  fake_.Script(0);
  EXPECT_EQ(query.QueryFmt("SELECT %s", fits.c_str()), 2);
  EXPECT_EQ(fake_.Calls().back().input.size(), 1025u);
  // One character more makes 1025, which is refused before any request is made.
  const std::string tooLong(1024 - 6, 'x');
  EXPECT_EQ(query.QueryFmt("SELECT %s", tooLong.c_str()), 1792);
  EXPECT_EQ(fake_.Calls().size(), 2u);  // not sent
  EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
