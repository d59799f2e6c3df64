// The client's download of a file parameter, fed with server answers: the
// input is a list of answers {i32 result, u16 length, length bytes} given
// in order to the open request and the chunk requests. The local file
// never holds more than the chunk bytes that came, and a download that
// does not end well leaves no file behind.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "client/file_transfer.h"
#include "datamodel/testing/fake_net_call.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/trm_chunk_fuzz_XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  // Registered after the folder's text, so it runs while the text lives.
  static const bool removedAtExit = (std::atexit([] { std::filesystem::remove_all(folder); }), true);
  (void)removedAtExit;
  const std::string path = folder + "/out.bin";
  ::unlink(path.c_str());
  testing_support::FakeNetCall server;
  size_t delivered = 0;
  for (size_t at = 0; at + 6 <= size;) {
    int32_t result = 0;
    uint16_t length = 0;
    std::memcpy(&result, data + at, 4);
    std::memcpy(&length, data + at + 4, 2);
    at += 6;
    const size_t take = std::min<size_t>(length, size - at);
    server.Script(result, data + at, take);
    delivered += take;
    at += take;
  }
  const int32_t result = NetCall_GetFileParam(1, path.c_str());
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (exists) FUZZ_CHECK(static_cast<size_t>(status.st_size) <= delivered);
  if (result != 0 && result != -4) FUZZ_CHECK(!exists);
  return 0;
}
