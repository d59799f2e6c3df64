// The catalogue list as the server parameter "GroupmentCtlg" holds it: read
// into entries of at most 259 characters, written back only when the text
// was not cut, the written list of at most 2048 bytes, and the request
// always closed by the pair {0, type}.
#include <cstring>
#include <string>

#include "base/client_log.h"
#include "datamodel/catalogue.h"
#include "datamodel/client_seams.h"
#include "datamodel/testing/fake_net_call.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string parameter, written;
  static const bool ready = [] {
    SetClientLogWriter([](const char*, const char*, bool) {});
    clientseam::SetGetParam([](const char*, const char*, char* value, int32_t room) {
      const size_t n = std::min(parameter.size(), static_cast<size_t>(room) - 1);
      std::memcpy(value, parameter.data(), n);
      value[n] = 0;
      return static_cast<int32_t>(n);
    });
    clientseam::SetSetParam([](const char*, const char*, const char* value) {
      written = value;
      return 0;
    });
    return true;
  }();
  (void)ready;
  parameter.assign(reinterpret_cast<const char*>(data), size);
  written.clear();
  testing_support::FakeNetCall server;
  server.Script(0);
  GroupmCtlgCommon catalogue;
  catalogue.Read();
  for (int32_t i = 0; i < catalogue.list.count; ++i) FUZZ_CHECK(strnlen(catalogue.list.At(i), 260) <= 259);
  const bool wrote = catalogue.Write(3);
  FUZZ_CHECK(written.size() < 2048);
  if (wrote) FUZZ_CHECK(std::strlen(parameter.c_str()) < 2047);
  const auto calls = server.Calls();
  if (!calls.empty()) {
    const auto& input = calls.back().input;
    FUZZ_CHECK(input.size() >= 8 && input.size() % 8 == 0);
    uint32_t last[2];
    std::memcpy(last, input.data() + input.size() - 8, 8);
    FUZZ_CHECK(last[0] == 0 && last[1] == 3);
  }
  return 0;
}
