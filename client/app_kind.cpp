#include "client/app_kind.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "client/library_state.h"
#include "platform/profile.h"

namespace {

constexpr std::size_t kNameSize = 10;
constexpr int32_t kDefaultTickDb = 5990;
constexpr int32_t kMaxTickDb = 30000;

struct Declaration {
  std::mutex mutex;
  AppKind kind = kAppUndeclared;
  char name[kNameSize] = {};
  char serverVersion[kNameSize] = {};
};

Declaration& Declared() {
  static Declaration declaration;
  return declaration;
}

AppKind KindOfLetter(char letter) {
  switch (letter) {
    case 'W':
      return kAppMain;
    case 'S':
      return kAppS;
    case 'O':
      return kAppO;
    case 'C':
      return kAppC;
    case 'D':
      return kAppD;
    default:
      return kAppUndeclared;
  }
}

void CopyCut(char* destination, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(destination, text.data(), n);
  std::memset(destination + n, 0, size - n);
}

}  // namespace

AppKind CurrentAppKind() {
  std::lock_guard lock(Declared().mutex);
  return Declared().kind;
}

void ResetAppKind() {
  std::lock_guard lock(Declared().mutex);
  Declared().kind = kAppUndeclared;
  CopyCut(Declared().name, kNameSize, "");
}

void SetServerVersion(std::string_view version) {
  std::lock_guard lock(Declared().mutex);
  CopyCut(Declared().serverVersion, kNameSize, version);
}

std::string EncodePatternForRegExp(std::string_view source) {
  static constexpr std::string_view kSpecials = "()[].\\,^{}|?*$+-<>";
  std::string out;
  out.reserve(source.size() * 2);
  for (char c : source) {
    if (kSpecials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

const char* NetCallInit(const char* kindAndName) {
  Declaration& declared = Declared();
  std::lock_guard lock(declared.mutex);
  if (kindAndName == nullptr) return declared.name;
  declared.kind = KindOfLetter(kindAndName[0]);
  CopyCut(declared.name, kNameSize, kindAndName[0] != '\0' ? kindAndName + 1 : "");
  CopyCut(declared.serverVersion, kNameSize, "");
  return declared.name;
}

char GetAppKindLetter() {
  switch (CurrentAppKind()) {
    case kAppMain:
      return 'W';
    case kAppS:
      return 'S';
    case kAppO:
      return 'O';
    case kAppC:
      return 'C';
    case kAppD:
      return 'D';
    default:
      return '\0';
  }
}

int32_t SetChannelName(const char* name) {
  return platform::WriteProfileString(szINIFILE, "NetCall", "ChannelName",
                                      name != nullptr ? name : "")
             ? 1
             : 0;
}

char* GetChannelName(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return buffer;
  CopyCut(buffer, static_cast<std::size_t>(size),
          platform::ReadProfileString(szINIFILE, "NetCall", "ChannelName", ""));
  return buffer;
}

int32_t GetTICK_DB() {
  std::string text = platform::ReadProfileString(szINIFILE, "NetCall", "TICK_DB", "");
  if (text.size() > 31) text.resize(31);
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value >= 1 && value <= kMaxTickDb ? static_cast<int32_t>(value) : kDefaultTickDb;
}

char* GetServerVersion(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return buffer;
  std::lock_guard lock(Declared().mutex);
  const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(size), kNameSize);
  CopyCut(buffer, limit, Declared().serverVersion);
  return buffer;
}

char* EncodePattern4RegExp(char* destination, const char* source) {
  const std::string encoded = EncodePatternForRegExp(source != nullptr ? source : "");
  std::memcpy(destination, encoded.c_str(), encoded.size() + 1);
  return destination + encoded.size();
}
