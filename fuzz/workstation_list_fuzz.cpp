// The server's workstation list (request 0x20024) as GetListPostes packs it:
// the first 4 bytes are the result word, the next 2 the caller's buffer size,
// the rest the answer. The list stays within the buffer, ends with its extra
// NUL, and holds no empty name and no name twice (case ignored).
#include <set>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "client/workstation_list.h"
#include "datamodel/testing/fake_net_call.h"
#include "fuzz/fuzz_support.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    SetConnectedCheck([] { return true; });
    return true;
  }();
  (void)ready;
  if (size < 6) return 0;
  const auto result = LoadLittle<int32_t>(data);
  const int32_t room = LoadLittle<uint16_t>(data + 4);
  testing_support::FakeNetCall server;
  server.Script(result, data + 6, size - 6);
  std::vector<char> buffer(static_cast<size_t>(room) + 1, '\x7F');
  const int32_t length = GetListPostes(buffer.data(), room);
  FUZZ_CHECK(buffer[static_cast<size_t>(room)] == '\x7F');
  if (room < 1) {
    FUZZ_CHECK(length == 0);
    return 0;
  }
  FUZZ_CHECK(length >= 0 && length < room);
  FUZZ_CHECK(buffer[static_cast<size_t>(length)] == '\0');
  std::set<std::string> names;
  for (int32_t at = 0; at < length;) {
    const std::string name(buffer.data() + at);
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.front() != '\\' && name.front() != '/');
    FUZZ_CHECK(names.insert(platform::UpperW1252(name)).second);
    at += static_cast<int32_t>(name.size()) + 1;
    FUZZ_CHECK(at <= length);
  }
  return 0;
}
