// Addresses: the wire form (two wire strings) read from outside bytes, and
// the text form parsed from the same bytes as UTF-16. What is read, written
// again, is the bytes read (unless a text was cut at a zero unit) and reads
// back the same; a failed read leaves the address unchanged; a text with
// "://" prints back as itself.
#include <string>
#include <vector>

#include "Network/url.h"
#include "Network/wire_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PeakScope memory;
  const CUrl before(u"tcp", u"127.0.0.1:1");
  CUrl url = before;
  TBufferReader reader(data, static_cast<uint32_t>(size));
  bool read = true;
  try {
    url.Read(reader);
  } catch (const SpecialFNs::ArchiveException&) {
    read = false;
  }
  // A count beyond the data costs at most one bounded chunk ahead of it.
  FUZZ_CHECK(memory.Growth() <= int64_t{64 << 10} + 4 * static_cast<int64_t>(size));
  if (!read) {
    FUZZ_CHECK(url == before);
  } else {
    std::vector<uint8_t> written;
    TVectorWriter writer(written);
    url.Write(writer);
    const uint32_t consumed = reader.GetPosition();
    FUZZ_CHECK(written.size() <= consumed);
    if (written.size() == consumed)
      FUZZ_CHECK(std::vector<uint8_t>(data, data + consumed) == written);
    CUrl again;
    TVectorReader back(written);
    again.Read(back);
    FUZZ_CHECK(again == url);
  }

  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  CUrl parsed(text);
  if (text.find(u"://") != std::u16string::npos) FUZZ_CHECK(parsed.ToString() == text);
  else FUZZ_CHECK(parsed.GetScheme() == text && parsed.GetLocation().empty());
  FUZZ_CHECK(CUrl(parsed.ToString()) == parsed);
  return 0;
}
