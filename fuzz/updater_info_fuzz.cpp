// The updater's instruction file: the input is a "GalvoUpdate.iii". A file
// that reads gives records whose texts, written back with their kind letters
// and terminators, are the input again.
#include <string>

#include "fuzz/fuzz_support.h"
#include "testing/updater_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto records = testing_support::ParseUpdaterInfo(bytes);
  if (!records) return 0;
  std::string again;
  for (const auto& record : *records) {
    again += record.kind;
    for (const std::string& text : record.texts) again.append(text.c_str(), text.size() + 1);
  }
  FUZZ_CHECK(again == bytes);
  return 0;
}
