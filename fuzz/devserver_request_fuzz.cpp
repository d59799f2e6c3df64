// The development server's request decoder and answers: the input is one
// NetCall message as a client sends it (payload, then the 32-byte trailer
// whose word 0 is the request code), answered on a seeded store in memory.
// Every answer is either a result that is not negative or the failure
// answer (a negative result with a NUL-terminated text); a failure leaves
// the number of rows as it was; a reply other than a profile read, a blob
// read or a SQL text's rows is never larger than the input plus one record,
// and those stay within the store's bounds. The store is made again every
// 500 inputs, so that what the inputs insert stays bounded.
#include <memory>
#include <string>

#include "datamodel/schema.h"
#include "devserver/answers.h"
#include "devserver/blob_answers.h"
#include "devserver/netcall_message.h"
#include "devserver/seed.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kInputsPerStore = 500;
constexpr size_t kLargestRecord = 65535;

struct Server {
  std::unique_ptr<devserver::Store> store;
  std::unique_ptr<devserver::Answers> answers;
  int served = 0;
};

Server& Fresh() {
  static Server server;
  if (!server.store || server.served++ >= kInputsPerStore) {
    server.answers.reset();
    std::string error;
    server.store = devserver::Store::Open(":memory:", error);
    FUZZ_CHECK(server.store && devserver::SeedIfFresh(*server.store));
    server.answers = std::make_unique<devserver::Answers>(*server.store, nullptr);
    server.served = 0;
  }
  return server;
}

size_t RowCount(devserver::Store& store) {
  size_t rows = 0;
  for (int32_t table = 0; table < schema::kTableCount; ++table) rows += store.Count(table);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server& server = Fresh();
  const auto caller = std::make_shared<int>(0);
  const std::optional<devserver::NetCallRequest> request = devserver::SplitRequest(data, size);
  if (!request) {
    FUZZ_CHECK(size < devserver::kTrailerSize);
    return 0;
  }
  const size_t rowsBefore = RowCount(*server.store);
  const devserver::Reply reply = server.answers->Answer(caller, request->code, request->payload, request->length);
  if (reply.result < 0) {
    FUZZ_CHECK(!reply.data.empty() && reply.data.back() == 0);
    FUZZ_CHECK(RowCount(*server.store) == rowsBefore);
  } else {
    const uint32_t code = request->code & 0x7FFFFFFF;
    if ((code & ~0x3u) == 0x100000)
      FUZZ_CHECK(reply.data.size() <= devserver::kMaxBlobBytes);
    else if (code == 0x170010 || code == 0x170014)
      FUZZ_CHECK(reply.data.size() <= 2 + devserver::Store::kMaxQueryBytes);
    else if (code != 0xE0000 && code != 0xF0054)
      FUZZ_CHECK(reply.data.size() <= request->length + kLargestRecord);
  }
  return 0;
}
