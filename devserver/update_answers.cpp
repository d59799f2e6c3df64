/*
 * Answers the three update requests from files under the data folder's update directory. Answer
 * picks the handler by request code, and each handler gets its bytes from Image, which seals code
 * files when the key is readable and remembers the last image made. Refusals go through Fail,
 * which logs the reason and returns it as text. A module is fetched in chunks over several
 * requests, so the remembered image spares a new read and seal for each chunk while the file and
 * key stay the same.
 */
#include "devserver/update_answers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "base/little_endian.h"
#include "base/md5.h"
#include "base/strprintf.h"
#include "devserver/file_answers.h"
#include "platform/code_trust.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

constexpr uint32_t kSelfUpdate = 0x20000;
constexpr uint32_t kModuleFile = 0x20015;
constexpr int32_t kNothingToRun = 0x7FFFFFFE;
constexpr size_t kShortForm = 34;
constexpr size_t kLongForm = 270;
constexpr uint32_t kMaxChunk = 0xFFF0;
// Seconds from 1601, where FILETIME starts, to 1970.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;

// Only the last extension counts, in either case: "LX.DLL" is code, "LX.dll.bak" is not.
bool IsCodeName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "exe" || extension == "dll" || extension == "so";
}

// The module name of a request: letter and file name, a single name.
bool ModuleName(const uint8_t* field, size_t size, std::string& name) {
  // A name that fills its field without a terminating zero is refused, so nothing past the field
  // is read.
  const void* end = std::memchr(field, 0, size);
  if (!end) return false;
  name.assign(reinterpret_cast<const char*>(field), static_cast<const char*>(end));
  // With separators refused, the name stays a single entry of the modules folder.
  return name.size() >= 2 && name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

}  // namespace

UpdateAnswers::UpdateAnswers(std::string dataDir, Answers::LogSink log)
    : dataDir_(std::move(dataDir)), log_(std::move(log)) {}

Reply UpdateAnswers::Fail(uint32_t code, const std::string& reason) {
  if (log_) log_(StrPrintf("refused update request %X: %s", code, reason.c_str()));
  const std::string text = StrPrintf("Requête %X : mise à jour refusée (%s)."_w1252, code, reason.c_str());
  Reply reply{kFileRefused, Bytes(text.begin(), text.end())};
  reply.data.push_back(0);
  return reply;
}

// The change time is included because a rewrite of equal size whose modification time was set back
// still alters it.
UpdateAnswers::FileVersion UpdateAnswers::VersionOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_size),
          static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
          static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
}

bool UpdateAnswers::Image(const std::string& path, bool code, Bytes& image) {
  struct stat status {};
  // Sizes travel as int32 results, hence the limit just under 2 GiB.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size >= 0x7FFFFF00) return false;
  // Taken before the content is read: if the file changes during the read, the next call sees
  // another version and reads it again.
  const FileVersion file = VersionOf(status);
  const std::string key = dataDir_ + "/update/signing_key.pem";
  FileVersion keyVersion;
  // Without a key, or for a file that is not code, the version keeps size -1, so a key added later
  // no longer matches the cached one.
  if (code && ::stat(key.c_str(), &status) == 0) keyVersion = VersionOf(status);
  if (path == cachedPath_ && file == cachedFile_ && keyVersion == cachedKey_) {
    image = cachedImage_;
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Bytes content{std::istreambuf_iterator<char>(in), {}};
  if (code && ::access(key.c_str(), R_OK) == 0) {
    Bytes sealed = platform::SealCodeImage(content.data(), content.size(), key);
    // A failed seal leaves the cache untouched, and the next request tries again.
    if (sealed.empty()) {
      if (log_) log_("cannot seal " + path + " with " + key);
      return false;
    }
    content = std::move(sealed);
  }
  cachedPath_ = path;
  cachedFile_ = file;
  cachedKey_ = keyVersion;
  cachedImage_ = content;
  image = std::move(content);
  return true;
}

// Expects a code that Serves accepts, since whatever is not one of the first two is answered as
// the updater.
Reply UpdateAnswers::Answer(uint32_t code, const uint8_t* input, size_t size) {
  if (code == kSelfUpdate) return SelfUpdate(code, input, size);
  if (code == kModuleFile) return Module(code, input, size);
  if (size != 0) return Fail(code, "aucune donnée attendue");
  Bytes image;
  if (!Image(dataDir_ + "/update/GalvoUpdate.exe", true, image)) return Fail(code, "programme absent");
  return {static_cast<int32_t>(image.size()), std::move(image)};
}

Reply UpdateAnswers::SelfUpdate(uint32_t code, const uint8_t* input, size_t size) {
  // 20 bytes are the 4-byte magic and the 16-byte MD5; the size is tested first so that the load
  // stays within the input.
  if (size != 20 || LoadLittle<uint32_t>(input) != platform::kCodeTrustMagic)
    return Fail(code, "demande de mise à jour illisible");
  Bytes image;
  // Every failure of Image, a failed seal included, gives this answer and not a refusal.
  if (!Image(dataDir_ + "/update/dadazeru.dll", true, image)) return {kNothingToRun, {}};
  unsigned char digest[16];
  ComputeMD5(image.data(), static_cast<uint32_t>(image.size()), digest);
  if (std::memcmp(digest, input + 4, 16) == 0) return {0, {}};
  return {static_cast<int32_t>(image.size()), std::move(image)};
}

Reply UpdateAnswers::Module(uint32_t code, const uint8_t* input, size_t size) {
  std::string name;
  uint32_t offset = 0;
  uint16_t chunk = 0;
  // The length alone tells the forms apart: the short one has the name first, the long one has
  // offset and chunk size before it.
  if (size == kShortForm) {
    if (!ModuleName(input, 24, name)) return Fail(code, "nom illisible");
    offset = LoadLittle<uint32_t>(input + 28);
    chunk = LoadLittle<uint16_t>(input + 32);
  } else if (size == kLongForm) {
    if (!ModuleName(input + 10, 260, name)) return Fail(code, "nom illisible");
    offset = LoadLittle<uint32_t>(input + 4);
    chunk = LoadLittle<uint16_t>(input + 8);
  } else {
    return Fail(code, "34 ou 270 octets attendus");
  }
  const std::string path = dataDir_ + "/update/modules/" + name;
  Bytes image;
  if (!Image(path, IsCodeName(name), image)) return Fail(code, "module absent");
  if (chunk == 0) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    struct tm local {};
    const time_t seconds = status.st_mtim.tv_sec;
    localtime_r(&seconds, &local);
    // FILETIME is wanted in local time, so the zone's offset is added: 3600 seconds at UTC+1.
    const int64_t localSeconds = static_cast<int64_t>(seconds) + local.tm_gmtoff;
    Bytes info(32, 0);
    StoreLittle<uint64_t>(info.data() + 16, static_cast<uint64_t>((localSeconds + kUnixEpochSeconds) * 10000000LL));
    // The size is that of the image as sent, seal included: 0x1000 bytes give 0x5A5A4A5A.
    StoreLittle<uint32_t>(info.data() + 24, static_cast<uint32_t>(image.size()) ^ 0x5A5A5A5Au);
    return {0, std::move(info)};
  }
  // An offset at or past the end gives an empty chunk with result 0. For 100000 bytes, offset
  // 65520 and chunk 65535, the minimum is the 34480 bytes left.
  const size_t start = offset < image.size() ? offset : image.size();
  const size_t take = std::min<size_t>({image.size() - start, chunk, kMaxChunk});
  return {static_cast<int32_t>(take), Bytes(image.begin() + static_cast<long>(start),
                                            image.begin() + static_cast<long>(start + take))};
}

}  // namespace devserver
