// A client process of the development server's tests:
//
//   devserver_insert_client URL TABLE FIRST COUNT
//
// Connects to URL, prints "connected", waits for a line on its standard
// input, then inserts COUNT records of TABLE whose first four bytes (the
// key) hold FIRST, FIRST + 1 ..., one request each, and prints "stamp N"
// with the result of each. Exit code 0 when every insert got a stamp; 1
// with "error TEXT" otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "datamodel/schema.h"
#include "devserver/testing/raw_call.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: devserver_insert_client URL TABLE FIRST COUNT\n");
    return 1;
  }
  const int32_t table = std::atoi(argv[2]);
  const uint32_t first = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const int count = std::atoi(argv[4]);
  const size_t size = SizeStruct(table, 0);
  if (size < 4 || count < 0) {
    std::fprintf(stderr, "devserver_insert_client: table %d unknown\n", table);
    return 1;
  }
  auto pool = std::make_shared<COperationPool>();
  int status = 0;
  {
    std::unique_ptr<testing_support::EchoClient> client;
    std::string error;
    for (int attempt = 0; attempt < 100; ++attempt) {  // a "mem" connect may find no pair on offer
      client = std::make_unique<testing_support::EchoClient>(pool);
      error = client->Connect(CUrl(platform::Utf8ToUtf16(argv[1])), devserver::kRawCallTimeoutMs);
      if (error.empty()) break;
      client.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!client) {
      std::printf("error %s\n", error.c_str());
      status = 1;
    } else {
      std::printf("connected\n");
      std::fflush(stdout);
      std::string go;
      std::getline(std::cin, go);
      devserver::Bytes record(size, 0);
      for (int i = 0; i < count && status == 0; ++i) {
        StoreLittle(record.data(), first + static_cast<uint32_t>(i));
        const devserver::Call call = devserver::Send(*client, 0x60000 | static_cast<uint32_t>(table), record);
        if (!call.error.empty() || call.result < 0) {
          std::printf("error %s\n", call.error.empty() ? "refused" : call.error.c_str());
          status = 1;
        } else {
          std::printf("stamp %d\n", call.result);
        }
      }
    }
  }
  std::fflush(stdout);
  pool->Stop();
  return status;
}
