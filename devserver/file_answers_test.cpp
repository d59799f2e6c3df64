/*
 * Drives FileAnswers and UpdateAnswers through their Answer methods with requests built byte by
 * byte, then checks the replies and the files left on disk. Each test gets a new fixture with its
 * own temporary folder, so ids and file counts start afresh. Within a test the order of requests
 * matters, since later ones use ids, open files and counts left by earlier ones.
 */
#include "devserver/file_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/little_endian.h"
#include "devserver/update_answers.h"
#include "base/md5.h"
#include "platform/text_literal.h"
#include "testing/code_keys.h"

namespace devserver {
namespace {

using namespace platform::literals;
using testing_support::CodeKeys;
using testing_support::TempFolder;

// A file that can't be opened reads as an empty string, so a comparison with expected content
// fails.
std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Four bytes, lowest first: U32(2) is 02 00 00 00. Serves as the id or folder word that begins a
// request.
Bytes U32(uint32_t value) {
  Bytes bytes(4);
  StoreLittle(bytes.data(), value);
  return bytes;
}

// The open request: a 32-byte header, then the name and its NUL.
Bytes OpenRequest(uint32_t word, const std::string& name) {
  // The zero fill supplies the name's NUL and a last-write time of 0, with which an upload keeps
  // the time of its writing.
  Bytes bytes(32 + name.size() + 1, 0);
  StoreLittle(bytes.data(), word);
  std::memcpy(bytes.data() + 32, name.data(), name.size());
  return bytes;
}

class FileAnswersTest : public ::testing::Test {
 protected:
  // Without a caller the request comes from caller_, so a test names one only to play a second
  // client.
  Reply Ask(uint32_t code, const Bytes& input, const std::shared_ptr<const void>& caller = nullptr) {
    return files_.Answer(caller ? caller : caller_, code, input.data(), input.size());
  }
  TempFolder folder_{"trmfiles"};
  const std::string data_ = folder_.Native("data");
  // The comma operator creates the folder before FileAnswers is built and then passes its path.
  // The members above must stay declared first, as this line uses them. The null log sink turns
  // logging off.
  FileAnswers files_{(std::filesystem::create_directory(data_), data_), nullptr};
  // FileAnswers holds callers weakly, so this pointer is what keeps the fixture's files open
  // between requests.
  std::shared_ptr<int> caller_ = std::make_shared<int>(1);
};

TEST_F(FileAnswersTest, NamesThatLeaveTheirFolderAreRefused) {
  // One character over the limit of 251.
  const std::string longName(252, 'n');
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("..\\up"), longName}) {
    SCOPED_TRACE(name);
    // Each name is tried as an upload, as a download and, below, as a delete, whose name starts at
    // byte 4 instead of 32.
    EXPECT_EQ(Ask(0x1A000A, OpenRequest(0x80000001, name)).result, kFileRefused);
    EXPECT_EQ(Ask(0x1A000A, OpenRequest(1, name)).result, kFileRefused);
    Bytes find = U32(1);
    find.insert(find.end(), name.begin(), name.end());
    find.push_back(0);
    EXPECT_EQ(Ask(0x1A000B, find).result, kFileRefused);
  }
  // Without its NUL the name has no end inside the request.
  Bytes unterminated = OpenRequest(1, "a.txt");
  unterminated.pop_back();
  const Reply reply = Ask(0x1A000A, unterminated);
  EXPECT_EQ(reply.result, kFileRefused);
  EXPECT_EQ(reply.data.back(), 0);
  // One byte short of the header.
  EXPECT_EQ(Ask(0x1A000A, Bytes(31, 0)).result, kFileRefused);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 1);  // data only
  // The reason, accents included, in the text's own code page.
  const Reply named = Ask(0x1A000A, OpenRequest(1, "a/b"));
  EXPECT_STREQ(reinterpret_cast<const char*>(named.data.data()), "Requête 1A000A : fichier refusé (nom refusé)."_w1252);
}

TEST_F(FileAnswersTest, AnUploadReplacesItsTargetAtItsCloseOnly) {
  std::filesystem::create_directories(data_ + "/files/0002");
  std::ofstream(data_ + "/files/0002/a.txt") << "old";
  // Bit 31 asks for an upload into folder 0002. Bit 24 is clear, so the existing file brings the
  // question and opens nothing.
  const Reply exists = Ask(0x1A000A, OpenRequest(0x80000002, "a.txt"));
  EXPECT_EQ(exists.result, 0x7FFFFFFA);
  EXPECT_STREQ(reinterpret_cast<const char*>(exists.data.data()), "a.txt");

  // The same request with bit 24 set, which allows the replacement.
  const Reply opened = Ask(0x1A000A, OpenRequest(0x81000002, "a.txt"));
  ASSERT_EQ(opened.result, 0);
  ASSERT_EQ(opened.data.size(), 4u);
  const uint32_t id = LoadLittle<uint32_t>(opened.data.data());
  Bytes chunk = U32(id);
  for (const char c : std::string("new")) chunk.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(Ask(0x1A0005, chunk).result, 0);
  // The chunk is in the temporary file, so the target still has its old content.
  EXPECT_EQ(ReadNative(data_ + "/files/0002/a.txt"), "old");
  Bytes tooLong = U32(id);
  // One data byte over the limit of 65516. The refusal leaves the upload open, and the close below
  // still succeeds.
  tooLong.resize(4 + 65517);
  EXPECT_EQ(Ask(0x1A0005, tooLong).result, kFileRefused);
  EXPECT_EQ(Ask(0x1A0006, U32(id)).result, 0);
  EXPECT_EQ(ReadNative(data_ + "/files/0002/a.txt"), "new");
  EXPECT_EQ(Ask(0x1A0006, U32(id)).result, kFileRefused);  // closed
}

TEST_F(FileAnswersTest, OpenFilesAreTheirCallersAndBounded) {
  std::filesystem::create_directories(data_ + "/files/0003");
  // One full chunk of 65520 bytes and a rest of 4480, so the third read finds the end.
  std::ofstream(data_ + "/files/0003/big.bin") << std::string(70000, 'b');
  const Reply opened = Ask(0x1A000A, OpenRequest(3, "big.bin"));
  ASSERT_EQ(opened.result, 0);
  const uint32_t id = LoadLittle<uint32_t>(opened.data.data());
  EXPECT_EQ(LoadLittle<uint32_t>(opened.data.data() + 28), 70000u);
  EXPECT_EQ(Ask(0x1A0004, U32(id), std::make_shared<int>(2)).result, kFileRefused);  // another caller
  EXPECT_EQ(Ask(0x1A0004, U32(id)).result, 65520);
  EXPECT_EQ(Ask(0x1A0004, U32(id)).result, 70000 - 65520);
  EXPECT_EQ(Ask(0x1A0004, U32(id)).result, 0);

  auto other = std::make_shared<int>(3);
  // Starts at 1 because the download above already holds a place: 63 more make 64.
  for (size_t i = 1; i < FileAnswers::kMaxOpen; ++i)
    ASSERT_EQ(Ask(0x1A000A, OpenRequest(3, "big.bin"), other).result, 0) << i;
  EXPECT_EQ(Ask(0x1A000A, OpenRequest(3, "big.bin"), other).result, kFileRefused);
  other.reset();  // its files close with it
  // This request makes Room drop the 63 entries of the caller that is gone.
  EXPECT_EQ(Ask(0x1A000A, OpenRequest(3, "big.bin")).result, 0);
}

TEST_F(FileAnswersTest, FileParametersAreNumberedAndReadUnderTheirId) {
  const Reply created = Ask(0x1A0002, Bytes(24, 0));
  ASSERT_EQ(created.result, 0);
  const uint32_t id = LoadLittle<uint32_t>(created.data.data());
  EXPECT_EQ(id, 1u);
  Bytes chunk = U32(id);
  // The chunk is the id and a single data byte.
  chunk.push_back('p');
  EXPECT_EQ(Ask(0x1A0005, chunk).result, 0);
  // The first parameter is still open, yet its file is on disk and counts, so the next number is
  // 2.
  EXPECT_EQ(Ask(0x1A0002, Bytes(24, 0)).data, U32(2));
  // Opening parameter 1 for reading closes its writer. The byte is there although no close was
  // sent.
  EXPECT_EQ(Ask(0x1A0003, U32(id)).result, 0);
  const Reply read = Ask(0x1A0004, U32(id));
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.data, Bytes{'p'});
  // The first id above the range of the parameters.
  EXPECT_EQ(Ask(0x1A0003, U32(0x40000000)).result, kFileRefused);
  EXPECT_EQ(Ask(0x1A0002, Bytes(23, 0)).result, kFileRefused);
}

TEST_F(FileAnswersTest, TheNumberOfServerFilesAndParametersIsBounded) {
  // A second server over the same data folder, with room for three files, so the bound is reached
  // quickly.
  FileAnswers files(data_, nullptr, 3);
  auto ask = [&](uint32_t code, const Bytes& input, const std::shared_ptr<const void>& caller) {
    return files.Answer(caller, code, input.data(), input.size());
  };
  // A whole upload (open, close): the open's result.
  auto upload = [&](uint32_t word, const std::string& name, const std::shared_ptr<const void>& caller) {
    const Reply opened = ask(0x1A000A, OpenRequest(word, name), caller);
    // A refused open is returned as it is; otherwise the first four bytes of its answer are the id
    // to close.
    return opened.result != 0 ? opened.result : ask(0x1A0006, Bytes(opened.data.begin(), opened.data.begin() + 4), caller).result;
  };
  ASSERT_EQ(upload(0x80000001, "a", caller_), 0);
  ASSERT_EQ(upload(0x80000001, "b", caller_), 0);
  // Files a and b and the temporary file of c make three, so d is one too many even though c is
  // not closed.
  const Reply inFlight = ask(0x1A000A, OpenRequest(0x80000002, "c"), caller_);
  ASSERT_EQ(inFlight.result, 0);  // its temporary file counts before its close
  const Reply refused = ask(0x1A000A, OpenRequest(0x80000003, "d"), caller_);
  EXPECT_EQ(refused.result, kFileRefused);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(refused.data.data())).find("trop de fichiers"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/files/0003"));  // no folder for a refusal
  EXPECT_EQ(ask(0x1A0006, inFlight.data, caller_).result, 0);
  // The bound belongs to the server, so a new caller is refused as well: a, b and c fill it.
  EXPECT_EQ(upload(0x80000001, "e", std::make_shared<int>(9)), kFileRefused);  // whoever asks
  EXPECT_EQ(upload(0x81000001, "a", caller_), 0);                                // a replacement is no new file

  // Deleting c brings the count down to two, which makes room for e.
  Bytes remove = U32(2);
  remove.insert(remove.end(), {'c', 0});
  EXPECT_EQ(ask(0x1A000B, remove, caller_).result, 0);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/files/0002"));  // gone with its last file
  EXPECT_EQ(upload(0x80000001, "e", caller_), 0);
  // Files a, b and e; the temporary files of the uploads are gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_ + "/files/0001"), {}), 3);

  // Parameters have their own count: three fit although the server files are at their bound, and
  // the fourth is refused.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ask(0x1A0002, Bytes(24, 0), caller_).result, 0) << i;
  EXPECT_EQ(ask(0x1A0002, Bytes(24, 0), caller_).result, kFileRefused);
}

class UpdateAnswersTest : public ::testing::Test {
 protected:
  Reply Ask(uint32_t code, const Bytes& input) { return updates_.Answer(code, input.data(), input.size()); }
  // Twenty bytes: a fixed 32-bit value, then the MD5 of the image the client has, or zeros if it
  // has none.
  Bytes SelfUpdateRequest(const Bytes& image) {
    Bytes request = U32(0xD4D0225D);
    unsigned char digest[16] = {};
    if (!image.empty()) ComputeMD5(image.data(), static_cast<uint32_t>(image.size()), digest);
    request.insert(request.end(), digest, digest + 16);
    return request;
  }
  TempFolder folder_{"trmupdsrv"};
  const std::string update_ = folder_.Native("update");
  // The comma operator makes update/modules before UpdateAnswers is built on the folder above it.
  UpdateAnswers updates_{(std::filesystem::create_directories(update_ + "/modules"), folder_.Path()), nullptr};
};

TEST_F(UpdateAnswersTest, TheUpdateLibraryIsSentSealedUnlessCurrent) {
  // Neither the library nor the key is in place yet.
  EXPECT_EQ(Ask(0x20000, SelfUpdateRequest({})).result, 0x7FFFFFFE);
  CodeKeys keys;
  std::filesystem::copy_file(keys.PrivateKey(), update_ + "/signing_key.pem");
  std::ofstream(update_ + "/dadazeru.dll") << "library";
  const Reply image = Ask(0x20000, SelfUpdateRequest({}));
  ASSERT_EQ(image.result, static_cast<int32_t>(image.data.size()));
  // The file's 7 bytes, "library", and 112 more that come with the sealing.
  EXPECT_EQ(image.data.size(), 7 + 112u);
  EXPECT_EQ(platform::CheckCodeImage(image.data.data(), image.data.size(), platform::SignatureRule::kRequired),
            platform::TrustResult::kTrusted);
  // The digest is that of the image as it was sent, not of the file on disk; a match gives 0 and
  // no new image is needed.
  EXPECT_EQ(Ask(0x20000, SelfUpdateRequest(image.data)).result, 0);

  Bytes wrongMagic = SelfUpdateRequest({});
  wrongMagic[0] ^= 1;
  EXPECT_EQ(Ask(0x20000, wrongMagic).result, kFileRefused);
  // One byte short of the 4 + 16 that the request needs.
  EXPECT_EQ(Ask(0x20000, Bytes(19, 0)).result, kFileRefused);
}

TEST_F(UpdateAnswersTest, ModuleFilesComeInBothFormsAndInBoundedChunks) {
  std::ofstream(update_ + "/modules/BDATA.BIN") << std::string(70000, 'd');
  // The short form has the name at byte 0, a 32-bit offset at 28 and a 16-bit length at 32. With
  // both numbers zero the answer is 32 bytes about the file instead of its content.
  Bytes shortForm(34, 0);
  std::memcpy(shortForm.data(), "BDATA.BIN", 9);
  const Reply info = Ask(0x20015, shortForm);
  ASSERT_EQ(info.result, 0);
  ASSERT_EQ(info.data.size(), 32u);
  EXPECT_NE(LoadLittle<uint64_t>(info.data.data() + 16), 0u);
  StoreLittle<uint32_t>(shortForm.data() + 28, 65520);
  // Asks for 65535 bytes from offset 65520 and gets the 4480 that are left.
  StoreLittle<uint16_t>(shortForm.data() + 32, 0xFFFF);  // more than a chunk
  const Reply tail = Ask(0x20015, shortForm);
  EXPECT_EQ(tail.result, 70000 - 65520);
  // The long form has its length at byte 8 and the name at 10. Here 0xFFFF is cut to 0xFFF0, the
  // 65520 bytes of a chunk.
  Bytes longForm(270, 0);
  std::memcpy(longForm.data() + 10, "BDATA.BIN", 9);
  StoreLittle<uint16_t>(longForm.data() + 8, 0xFFFF);
  const Reply first = Ask(0x20015, longForm);
  EXPECT_EQ(first.result, 0xFFF0);
  EXPECT_EQ(first.data.size(), 0xFFF0u);  // not sealed: a data file
  // Six bytes include the NUL, which ends the name before the "BIN" left over from the old one.
  // The separator in it leads to the refusal.
  std::memcpy(longForm.data() + 10, "B../x", 6);
  EXPECT_EQ(Ask(0x20015, longForm).result, kFileRefused);
  // The size matches neither the 34 bytes of the short form nor the 270 of the long one.
  EXPECT_EQ(Ask(0x20015, Bytes(35, 0)).result, kFileRefused);
  EXPECT_EQ(Ask(0x20016, {}).result, kFileRefused);  // no updater
}

}  // namespace
}  // namespace devserver
