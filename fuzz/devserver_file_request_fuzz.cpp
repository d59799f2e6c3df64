// The development server's file and update requests: the input is one
// NetCall message (payload, then the 32-byte trailer with the code), whose
// code is taken into class 0x1A or the update requests. Every failure is a
// negative result with a NUL-terminated text; a chunk is never longer than
// 65520 bytes; nothing is made outside the data folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devserver/file_answers.h"
#include "devserver/netcall_message.h"
#include "devserver/update_answers.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kInputsPerFolder = 500;

struct Server {
  std::string top, data;
  std::unique_ptr<devserver::FileAnswers> files;
  std::unique_ptr<devserver::UpdateAnswers> updates;
  std::shared_ptr<int> caller = std::make_shared<int>(0);
  int served = 0;
};

Server& Fresh() {
  static Server server;
  if (server.top.empty()) {
    char pattern[] = "/tmp/trm_file_fuzz_XXXXXX";
    server.top = mkdtemp(pattern);
    // Registered after the server object, so it runs while the object lives.
    std::atexit([] {
      server.files.reset();
      server.updates.reset();
      std::filesystem::remove_all(server.top);
    });
    server.data = server.top + "/data";
  }
  if (!server.files || server.served++ >= kInputsPerFolder) {
    server.files.reset();
    std::filesystem::remove_all(server.data);
    std::filesystem::create_directories(server.data + "/update/modules");
    std::filesystem::create_directories(server.data + "/files/0001");
    for (const char* name : {"/update/modules/Bprog.exe", "/update/modules/Bdata.txt", "/files/0001/a.txt"})
      if (FILE* out = std::fopen((server.data + name).c_str(), "wb")) {
        std::fputs("contenu de test", out);
        std::fclose(out);
      }
    server.files = std::make_unique<devserver::FileAnswers>(server.data, nullptr);
    server.updates = std::make_unique<devserver::UpdateAnswers>(server.data, nullptr);
    server.served = 0;
  }
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server& server = Fresh();
  const std::optional<devserver::NetCallRequest> request = devserver::SplitRequest(data, size);
  if (!request) return 0;
  const uint32_t codes[] = {0x1A0002, 0x1A0003, 0x1A0004, 0x1A0005, 0x1A0006, 0x1A0007,
                            0x1A000A, 0x1A000B, 0x20000,  0x20015,  0x20016};
  const uint32_t code = codes[request->code % (sizeof codes / sizeof codes[0])];
  const devserver::Reply reply =
      devserver::FileAnswers::Serves(code)
          ? server.files->Answer(server.caller, code, request->payload, request->length)
          : server.updates->Answer(code, request->payload, request->length);
  if (reply.result < 0) FUZZ_CHECK(!reply.data.empty() && reply.data.back() == 0);
  if (code == 0x1A0004 || code == 0x20015) FUZZ_CHECK(reply.data.size() <= 65520);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(server.top)) entries += entry.is_directory() ? 1 : 100;
  FUZZ_CHECK(entries == 1);
  return 0;
}
