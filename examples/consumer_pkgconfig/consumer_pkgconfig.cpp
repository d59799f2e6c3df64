// Uses the installed library's network address and error types, string
// helpers, MD5 and raw deflate (with zlib, which the library's header brings
// in); prints one line and exits 0 when all agree.
#include <cstdio>
#include <cstring>
#include <string>

#include "Network/net_error.h"
#include "Network/url.h"
#include "base/md5.h"
#include "base/raw_deflate.h"
#include "base/string_objects.h"

int main() {
  const CUrl url(u"tcp://127.0.0.1:4000");
  const bool urlOk = url.GetScheme() == u"tcp" && url.ToString() == u"tcp://127.0.0.1:4000";

  const CNetworkErrorPtr error = NET_ERROR(5);
  const bool errorOk = error->GetCode() == 5 && !error->Describe().empty();

  std::string text = TrimSpaces("  pharmacie  ");
  ReplaceAll(text, "ie", "ies");
  const bool stringsOk = text == "pharmacies" && FormatString("%03d", 7) == "007";

  unsigned char digest[16];
  MD5Context md5;
  MD5Init(&md5);
  MD5Update(&md5, reinterpret_cast<const unsigned char*>("abc"), 3);
  MD5Final(digest, &md5);
  const bool md5Ok = digest[0] == 0x90 && digest[15] == 0x72;  // 900150983cd24fb0d6963f7d28e17f72

  // "abc" as one stored raw deflate block.
  const Bytef stored[] = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  Bytef out[8] = {};
  uLongf outLength = sizeof out;
  const bool deflateOk = uncompress_deflate(out, &outLength, stored, sizeof stored) == Z_OK &&
                         outLength == 3 && std::memcmp(out, "abc", 3) == 0 &&
                         std::strcmp(zlibVersion(), "") != 0;

  const bool ok = urlOk && errorOk && stringsOk && md5Ok && deflateOk;
  std::printf("pkg-config TRMCall consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
