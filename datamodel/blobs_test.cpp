/*
 * Checks the blob calls against a scripted server, a temporary folder and a captured error sink.
 * The tests compare the request bytes, then follow a read to a file through its outcomes:
 * replaced, kept, deleted or not creatable. The last ones send files and probe the size limit from
 * both sides. The fixture's destructor also fails a test in which a request went out without a
 * scripted answer.
 */
#include "datamodel/blobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/error_sink.h"
#include "datamodel/testing/fake_net_call.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::FakeNetCall;

std::string Contents(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class Blobs : public ::testing::Test {
 protected:
  Blobs() {
    // Error texts land in errors_, so a test can count them and look for the line number that
    // names the failing step. The members are already constructed when this body runs, so the
    // lambda may use them.
    previousSink_ = SetErrorMessageSink([this](const char* text) {
      errors_.push_back(text);
      return -1;
    });
  }
  ~Blobs() override {
    // The lambda holds this fixture's address, so the former sink must be back before the members
    // are destroyed.
    SetErrorMessageSink(std::move(previousSink_));
    EXPECT_EQ(fake_.Unscripted(), 0);
  }
  // A read-only file holding "old".
  std::string OldFile(const char* name) {
    folder_.Write(name, "old");
    const std::string native = folder_.Native(name);
    // Without write permission, a plain open for writing would normally fail; the replacement has
    // to cope with such a file.
    chmod(native.c_str(), 0444);
    return native;
  }
  // Counts every entry, so a temporary file left behind shows up as one too many.
  size_t FilesInFolder() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_.Path())) ++n;
    return n;
  }

  FakeNetCall fake_;
  testing_support::TempFolder folder_{"blobs"};
  std::vector<std::string> errors_;
  ErrorMessageSink previousSink_;
};

TEST_F(Blobs, WriteSendsIdFlagAndData) {
  fake_.Script(42);
  EXPECT_EQ(DB_WriteBlob(7, "abc", 3, 1), 42);
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, blobs::kWrite);
  // Id 7 and flag 1 each take four bytes, low byte first, and the data follows without a length or
  // terminator.
  EXPECT_EQ(calls[0].input, (std::vector<unsigned char>{7, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c'}));
  // A negative result of the request reaches the caller as 0.
  fake_.Script(-4);
  EXPECT_EQ(DB_WriteBlob(7, "abc", 3, 0), 0);
}

TEST_F(Blobs, ReadIntoBufferAndSize) {
  fake_.Script(3, Bytes("xyz"));
  char buffer[8] = {};
  EXPECT_EQ(DB_ReadBlob(9, buffer, sizeof buffer, 0), 3);
  EXPECT_STREQ(buffer, "xyz");
  fake_.Script(3, Bytes("xyz"));
  char* allocated = nullptr;
  // With size -1 the argument is the address of a pointer: the call allocates the reply, and the
  // caller frees it with delete[].
  EXPECT_EQ(DB_ReadBlob(9, &allocated, -1, 1), 3);
  ASSERT_NE(allocated, nullptr);
  EXPECT_STREQ(allocated, "xyz");
  delete[] allocated;
  fake_.Script(1234);
  EXPECT_EQ(DB_GetBlobSize(9), 1234);
  const auto calls = fake_.Calls();
  EXPECT_EQ(calls[0].code, blobs::kRead);
  EXPECT_EQ(calls[1].code, blobs::kReadWithFlag);
  EXPECT_EQ(calls[2].code, blobs::kSize);
  EXPECT_EQ(calls[2].input, (std::vector<unsigned char>{9, 0, 0, 0}));
}

TEST_F(Blobs, ReadToFileReplacesAReadOnlyFile) {
  const std::string native = OldFile("blob.bin");
  fake_.Script(5, Bytes("fresh"));
  // The buffer parameter is not const because it also receives data; as a file name it is only
  // read.
  EXPECT_EQ(DB_ReadBlob(9, const_cast<char*>(folder_.Windows("blob.bin").c_str()), blobs::kToFile, 0), 5);
  EXPECT_EQ(Contents(native), "fresh");
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(FilesInFolder(), 1u);  // no temporary file left
}

TEST_F(Blobs, ReadToFileKeepsTheFileWithoutAnAnswer) {
  const std::string native = OldFile("blob.bin");
  const std::string name = folder_.Windows("blob.bin");
  fake_.Script(-4);
  // No answer says nothing about the blob, so the status is passed on and the file is left as it
  // was.
  EXPECT_EQ(DB_ReadBlob(9, const_cast<char*>(name.c_str()), blobs::kToFile, 0), -4);
  EXPECT_EQ(Contents(native), "old");
  // An answer shorter than its announced size: an error, and the old file stays.
  fake_.Script(10, Bytes("short"));
  // The script announces 10 bytes and delivers 5, which must be noticed before the old file is
  // touched.
  EXPECT_EQ(DB_ReadBlob(9, const_cast<char*>(name.c_str()), blobs::kToFile, 0), 0);
  EXPECT_EQ(Contents(native), "old");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Ligne 691"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("blob.bin"), std::string::npos);
  // A server answer of no blob deletes it.
  fake_.Script(0);
  // The result is 0 here as well as for the short answer above; only the state of the file tells
  // the two apart.
  EXPECT_EQ(DB_ReadBlob(9, const_cast<char*>(name.c_str()), blobs::kToFile, 0), 0);
  EXPECT_EQ(FilesInFolder(), 0u);
}

TEST_F(Blobs, ReadToFileInAMissingFolderShowsTheError) {
  fake_.Script(5, Bytes("fresh"));
  const std::string name = folder_.Windows("missing\\blob.bin");
  EXPECT_EQ(DB_ReadBlob(9, const_cast<char*>(name.c_str()), blobs::kToFile, 0), 0);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Ligne 685"), std::string::npos) << errors_[0];
}

TEST_F(Blobs, WriteFileToBlob) {
  folder_.Write("other", "file data");
  fake_.Script(11);
  EXPECT_EQ(DB_WriteFileToBlob(3, folder_.Windows("other").c_str(), 0), 11);
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Skips the 8 bytes of id and flag.
  EXPECT_EQ(std::string(calls[0].input.begin() + 8, calls[0].input.end()), "file data");

  // No answer is scripted for this call: the file fails to open, so no request may go out.
  EXPECT_EQ(DB_WriteFileToBlob(3, folder_.Windows("absent").c_str(), 0), 0);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Ligne 615"), std::string::npos) << errors_[0];
}

TEST_F(Blobs, FilesOf16MiBAreRefused) {
  const std::string native = folder_.Native("big");
  // The limit itself and one byte more, to pin down that the comparison includes the limit.
  for (const off_t size : {off_t{0x1000000}, off_t{0x1000001}}) {
    { std::ofstream(native, std::ios::binary | std::ios::trunc); }
    // truncate sets the length without writing the data, which keeps files of 16 MiB cheap.
    ASSERT_EQ(truncate(native.c_str(), size), 0);
    EXPECT_EQ(DB_WriteFileToBlob(3, folder_.Windows("big").c_str(), 0), 0);
  }
  EXPECT_TRUE(fake_.Calls().empty());
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0], "Le fichier est trop grand.");
  // One byte below the limit is sent whole: 8 + 16777215 bytes.
  ASSERT_EQ(truncate(native.c_str(), 0xFFFFFF), 0);
  fake_.Script(1);
  EXPECT_EQ(DB_WriteFileToBlob(3, folder_.Windows("big").c_str(), 0), 1);
  EXPECT_EQ(fake_.Calls()[0].input.size(), 8u + 0xFFFFFF);
}

}  // namespace
