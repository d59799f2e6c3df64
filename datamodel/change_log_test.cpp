/*
 * Checks the journal lines byte for byte by writing them to a memory file under fixed settings.
 * The fixture pins the application kind and workstation name through the client's slots, and
 * relies on its base class for date format and clock, so the header is the same on each run. Blob
 * data comes from a scripted answer of the fake server.
 */
#include "datamodel/change_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/intl.h"
#include "base/testing/intl.h"
#include "datamodel/client_seams.h"
#include "datamodel/records.h"
#include "datamodel/testing/fake_net_call.h"

namespace {

// The French settings at 12 May 2026 10:00 in Paris, workstation "POSTE1"
// of a program of kind 'V', and a memory file.
class ChangeLog : public IntlTest {
 protected:
  ChangeLog() {
    previousKind_ = clientseam::SetAppKind([] { return 'V'; });
    previousName_ = clientseam::SetPosteName([] { return std::string("POSTE1"); });
    file_ = open_memstream(&buffer_, &size_);
  }
  // The stream must be closed before its buffer is freed, since closing flushes into that buffer
  // and may move it. The caller owns the buffer of open_memstream.
  ~ChangeLog() override {
    clientseam::SetAppKind(std::move(previousKind_));
    clientseam::SetPosteName(std::move(previousName_));
    if (file_) std::fclose(file_);
    std::free(buffer_);
    EXPECT_EQ(fake_.Unscripted(), 0);
  }
  // buffer_ and size_ are brought up to date by a flush, so reading them without one could miss
  // output.
  std::string Written() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

  testing_support::FakeNetCall fake_;
  FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  clientseam::AppKindFunction previousKind_;
  clientseam::PosteNameFunction previousName_;
};

// One kind letter and the name padded to 16 characters: 17 in all.
constexpr const char* kWho = "VPOSTE1          ";
constexpr const char* kStamp = "12/05/2026 10:00:00";

TEST_F(ChangeLog, OldNewAndBoth) {
  db::BLOBS blob{};
  blob.TI = 5;
  blob.offset = 6;
  blob.Size_FileCode = 'A';  // below 100: no data; printed as size / 100, '_' and the file code
  db::BLOBS changed = blob;
  changed.Size_FileCode = 'B';
  ASSERT_EQ(DB_OldLogInJTFormat(file_, 36, &blob, nullptr), 0);
  ASSERT_EQ(DB_OldLogInJTFormat(file_, 36, nullptr, &changed), 0);
  ASSERT_EQ(DB_OldLogInJTFormat(file_, 36, &blob, &changed), 0);
  // Without records the call succeeds and writes nothing, so four lines are expected from the four
  // calls: one, one, two and none.
  ASSERT_EQ(DB_OldLogInJTFormat(file_, 36, nullptr, nullptr), 0);
  const std::string w = kWho, s = kStamp;
  // New records carry the table id plus 128, here 36 + 128 = 164.
  EXPECT_EQ(Written(), w + "\t1\t36\tBLOBS\t" + s + "\t5\t6\t0_A\t\r\n" +
                           w + "\t3\t164\tBLOBS\t" + s + "\t5\t6\t0_B\t\r\n" +
                           w + "\t2\t36\tBLOBS\t" + s + "\t5\t6\t0_A\t\r\n" +
                           w + "\t2\t164\tBLOBS\t" + s + "\t5\t6\t0_B\t\r\n");
}

TEST_F(ChangeLog, BlobDataFollowsTheLine) {
  db::BLOBS blob{};
  blob.TI = 9;
  blob.Size_FileCode = 100;
  // The four bytes answer the one request for the blob's data.
  fake_.Script(4, std::vector<unsigned char>{'d', 'a', 't', 'a'});
  ASSERT_EQ(DB_OldLogInJTFormat(file_, 112, &blob, nullptr), 0);
  // The size field 100 prints as 1, with no file code after it.
  EXPECT_EQ(Written(), std::string(kWho) + "\t4\t112\tBLOBBIN\t" + kStamp + "\t9\t0\t1\t\r\ndata\r\n");
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The request carries the blob id 9 as four bytes, lowest first.
  EXPECT_EQ(calls[0].input, (std::vector<unsigned char>{9, 0, 0, 0}));
}

TEST_F(ChangeLog, SystemPasswordIsBlank) {
  DrSystem system{};
  std::strcpy(system.MotDePasse, "secret");
  ASSERT_EQ(DB_OldLogInJTFormat(file_, 9, &system, nullptr), 0);
  const std::string line = Written();
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  // rfind from position 0 can match at the start alone, which makes it a prefix test. The id 9
  // appears as "09".
  EXPECT_EQ(line.rfind(std::string(kWho) + "\t1\t09\tSYSTEM\t" + kStamp + "\t", 0), 0u) << line;
}

TEST_F(ChangeLog, ShortWriteFails) {
  // A stream opened for reading refuses output, which provokes a short write without needing a
  // full disk.
  FILE* readOnly = std::fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  db::BLOBS blob{};
  EXPECT_EQ(DB_OldLogInJTFormat(readOnly, 36, &blob, nullptr), -1);
  std::fclose(readOnly);
}

}  // namespace
