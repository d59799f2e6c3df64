// Uses the installed library's text, regular expression, Base64, record
// schema and formatting interfaces; prints one line and exits 0 when all agree.
#include <cstdio>
#include <string>

#include "base/base64.h"
#include "base/pcre_class.h"
#include "base/strprintf.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "platform/text.h"

int main() {
  const std::string w1252 = platform::Utf8ToW1252("Été à Noël");
  const bool textOk = platform::Utf16ToUtf8(platform::Utf8ToUtf16("Été")) == "Été" &&
                      platform::UpperW1252(w1252) == platform::Utf8ToW1252("ÉTÉ À NOËL");

  TClass_PCRE re;
  int ov[30];
  const std::string pattern = platform::Utf8ToW1252("^été (\\w+)");
  const bool regexOk = re.run(pattern.c_str(), PCRE_CASELESS, w1252.data(),
                              static_cast<int>(w1252.size()), 0, ov, 30) == 2 &&
                       ov[2] == 4 && ov[3] == 5;

  const bool base64Ok = EncodeBase64String("TRM", 3) == "VFJN" && DecodeBase64String("VFJN").size() == 3;

  // A product record is 314 bytes, in memory as on the wire.
  const bool schemaOk = SizeStruct(0, 0) == 314 && sizeof(DrProduit) == 314;

  const bool ok = textOk && regexOk && base64Ok && schemaOk;
  std::printf("%s\n", StrPrintf("find_package(TRMCall) consumer: %s", ok ? "ok" : "FAILED").c_str());
  return ok ? 0 : 1;
}
