// The administrator batch file: cut into lines, each line into fields. The
// pieces put together again give the text back, no line holds a CR LF, and
// no field holds a "|". Nothing is run.
#include <string>
#include <string_view>

#include "base/admin_batch.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string joined;
  for (const std::string_view line : AdminBatchLines(text)) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find("\r\n") == std::string_view::npos);
    std::string rebuilt;
    for (const std::string_view field : SplitAdminLine(line)) {
      FUZZ_CHECK(field.find('|') == std::string_view::npos);
      if (field.data() != line.data()) rebuilt += '|';
      rebuilt += field;
    }
    FUZZ_CHECK(rebuilt == line);
    joined += line;
  }
  // What is left out is the line ends and the empty lines.
  std::string stripped;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find("\r\n");
    stripped += rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  FUZZ_CHECK(joined == stripped);
  return 0;
}
