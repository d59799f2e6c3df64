// Ini-style value lists: the first byte chooses the separator, the rest is
// the line. Every field is read as text and as numbers; the texts, written
// again with the writer, read back the same (outside the ambiguity the format
// admits: a field whose written form ends with '"' before one whose written
// form starts with '"').
#include <string>
#include <vector>

#include "base/ini_list.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::string> ReadFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::vector<char> buffer(line.size() + 1);
  TGIniString reader(line.c_str(), separator);
  while (!reader.IsEOF()) {
    reader.GetString(buffer.data(), static_cast<int32_t>(buffer.size()));
    const std::string field(buffer.data());
    FUZZ_CHECK(field.size() <= line.size());
    FUZZ_CHECK(field.empty() || (field.front() != ' ' && field.back() != ' '));
    fields.push_back(field);
    FUZZ_CHECK(fields.size() <= line.size() + 1);
  }
  return fields;
}

std::string Written(const std::string& field, char separator) {
  std::vector<char> buffer(3 * field.size() + 1);
  TPIniString writer(buffer.data(), buffer.size(), separator);
  writer.P(field.c_str());
  FUZZ_CHECK(!writer.Truncated());
  return buffer.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  char separator = static_cast<char>(input.Byte());
  if (separator == ' ' || separator == '"') separator = 0;  // a separator cannot be either
  const std::string line = input.Text();
  const char effective = separator ? separator : ',';

  const std::vector<std::string> fields = ReadFields(line, separator);

  // Numbers, and fields into a buffer too small for them.
  TGIniString numbers(line.c_str(), separator);
  for (size_t i = 0; !numbers.IsEOF(); ++i) {
    switch (i % 4) {
      case 0: numbers.GetLong(); break;
      case 1: numbers.GetLong64(); break;
      case 2: numbers.GetDouble(); break;
      default: {
        char small[4];
        numbers.GetString(small, sizeof small);
        FUZZ_CHECK(std::string(small).size() <= 3);
      }
    }
    FUZZ_CHECK(i <= line.size());
  }

  // Written again, field by field.
  std::string rewritten;
  bool ambiguous = false;
  std::string previous;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string written = Written(fields[i], effective);
    if (i > 0) {
      if (!previous.empty() && previous.back() == '"' && !written.empty() && written.front() == '"')
        ambiguous = true;
      rewritten += effective;
    }
    rewritten += written;
    previous = written;
  }
  if (!ambiguous) {
    const std::vector<std::string> again = ReadFields(rewritten, separator);
    // A last empty field leaves no trace in the line.
    std::vector<std::string> expected = fields;
    while (expected.size() > again.size() && expected.back().empty()) expected.pop_back();
    FUZZ_CHECK(again == expected);
  }
  return 0;
}
