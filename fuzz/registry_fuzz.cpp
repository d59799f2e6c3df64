// The registry store's file: what parses is written again and parses to the
// same content; nothing takes more than the file's size in keys and values.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<platform::RegistryData> parsed = platform::ParseRegistry(text);
  if (!parsed) return 0;
  std::size_t values = 0;
  for (const auto& [lower, key] : *parsed) values += key.values.size();
  FUZZ_CHECK(values <= size);
  const std::string written = platform::FormatRegistry(*parsed);
  const std::optional<platform::RegistryData> again = platform::ParseRegistry(written);
  FUZZ_CHECK(again && *again == *parsed);
  FUZZ_CHECK(platform::FormatRegistry(*again) == written);
  return 0;
}
