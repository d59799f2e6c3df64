#include "platform/registry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace platform {

namespace {

constexpr std::size_t kMaxName = 255;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
  return true;
}

// "<root>\a\b" from the root and a key path ("a\b"; empty: the root itself).
std::optional<std::string> FullPath(RegistryRoot root, std::string_view key) {
  std::string path(1, static_cast<char>('0' + static_cast<int>(root)));
  while (!key.empty()) {
    const std::size_t cut = key.find('\\');
    const std::string_view name = key.substr(0, cut);
    if (!ValidName(name)) return std::nullopt;
    path.append("\\").append(name);
    key = cut == key.npos ? std::string_view() : key.substr(cut + 1);
  }
  return path;
}

char HexDigit(unsigned value) { return "0123456789abcdef"[value & 15]; }

void AppendHex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    out += HexDigit(static_cast<unsigned char>(c) >> 4);
    out += HexDigit(static_cast<unsigned char>(c));
  }
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

bool ValidPath(std::string_view path) {
  if (path.empty() || path[0] < '0' || path[0] > '2') return false;
  if (path.size() == 1) return true;
  if (path[1] != '\\' || path.size() == 2) return false;
  return FullPath(RegistryRoot::kClassesRoot, path.substr(2)).has_value();
}

std::string StoreFile() {
  if (const char* file = std::getenv("TRM_REGISTRY"); file && *file) return file;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/TRMCall/registry";
}

// One read-modify-write of the store at a time: a mutex in the process, an
// exclusive lock on "<file>.lock" between processes.
class StoreSession {
 public:
  StoreSession() : lock_(mutex_), file_(StoreFile()) {
    EnsureFolder();
    lockFd_ = open((file_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ >= 0) flock(lockFd_, LOCK_EX);
  }
  ~StoreSession() {
    if (lockFd_ >= 0) close(lockFd_);
  }
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;

  // The content; an empty store when the file is missing; nullopt (error 13)
  // when it is unreadable or malformed.
  std::optional<RegistryData> Load() {
    const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return RegistryData{};
      SetLastErrorFromErrno(errno);
      return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 && text.size() <= kMaxRegistryFile)
      text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    std::optional<RegistryData> data = n < 0 ? std::nullopt : ParseRegistry(text);
    if (!data) SetLastError(kErrorInvalidData);
    return data;
  }

  bool Save(const RegistryData& data) {
    const std::string text = FormatRegistry(data);
    if (text.size() > kMaxRegistryFile) {
      SetLastError(kErrorNotEnoughMemory);
      return false;
    }
    std::string temporary = file_ + ".XXXXXX";
    const int fd = mkstemp(temporary.data());  // created 0600
    if (fd < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) done += static_cast<std::size_t>(n);
    }
    const int error = errno;
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), file_.c_str()) == 0) return true;
    SetLastErrorFromErrno(written ? errno : error);
    unlink(temporary.c_str());
    return false;
  }

 private:
  void EnsureFolder() {
    for (std::size_t cut = file_.find('/', 1); cut != file_.npos; cut = file_.find('/', cut + 1))
      mkdir(file_.substr(0, cut).c_str(), 0700);
  }

  static inline std::mutex mutex_;
  std::lock_guard<std::mutex> lock_;
  std::string file_;
  int lockFd_ = -1;
};

std::optional<std::string> CheckedPath(RegistryRoot root, std::string_view key) {
  std::optional<std::string> path = FullPath(root, key);
  if (!path) SetLastError(kErrorInvalidParameter);
  return path;
}

void CreateLevels(RegistryData& data, const std::string& path) {
  for (std::size_t cut = 0; cut != path.npos;) {
    cut = path.find('\\', cut + 1);
    const std::string level = path.substr(0, cut);
    RegistryKeyData& key = data[Lower(level)];
    if (key.path.empty()) key.path = level;
  }
}

}  // namespace

RegistryValue DwordValue(uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(value >> (8 * i));
  return {kRegDword, data};
}

RegistryValue TextValue(std::string_view text) { return {kRegSz, std::string(text) + '\0'}; }

RegistryValue TextListValue(const std::vector<std::string>& texts) {
  std::string data;
  for (const std::string& text : texts) data.append(text).append(1, '\0');
  data.append(1, '\0');
  return {kRegMultiSz, data};
}

std::optional<uint32_t> AsDword(const RegistryValue& value) {
  if (value.type != kRegDword || value.data.size() != 4) return std::nullopt;
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) result |= uint32_t{static_cast<unsigned char>(value.data[i])} << (8 * i);
  return result;
}

std::optional<std::string> AsText(const RegistryValue& value) {
  if (value.type != kRegSz) return std::nullopt;
  return value.data.substr(0, value.data.find('\0'));
}

bool RegistryKeyExists(RegistryRoot root, std::string_view key) {
  const std::optional<std::string> path = CheckedPath(root, key);
  if (!path) return false;
  StoreSession session;
  const std::optional<RegistryData> data = session.Load();
  return data && (key.empty() || data->count(Lower(*path)));
}

bool RegistryCreateKey(RegistryRoot root, std::string_view key) {
  const std::optional<std::string> path = CheckedPath(root, key);
  if (!path) return false;
  StoreSession session;
  std::optional<RegistryData> data = session.Load();
  if (!data) return false;
  if (data->count(Lower(*path))) return true;
  CreateLevels(*data, *path);
  return session.Save(*data);
}

bool RegistryDeleteKey(RegistryRoot root, std::string_view key) {
  const std::optional<std::string> path = CheckedPath(root, key);
  if (!path) return false;
  StoreSession session;
  std::optional<RegistryData> data = session.Load();
  if (!data) return false;
  const std::string lower = Lower(*path);
  if (!data->count(lower)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  const std::string below = lower + "\\";
  for (auto it = data->lower_bound(lower); it != data->end() && (it->first == lower || it->first.starts_with(below));)
    it = data->erase(it);
  return session.Save(*data);
}

std::optional<std::vector<std::string>> RegistrySubKeys(RegistryRoot root, std::string_view key) {
  const std::optional<std::string> path = CheckedPath(root, key);
  if (!path) return std::nullopt;
  StoreSession session;
  const std::optional<RegistryData> data = session.Load();
  if (!data) return std::nullopt;
  const std::string lower = Lower(*path);
  if (!key.empty() && !data->count(lower)) {
    SetLastError(kErrorFileNotFound);
    return std::nullopt;
  }
  const std::string below = lower + "\\";
  std::vector<std::string> names;
  for (auto it = data->lower_bound(below); it != data->end() && it->first.starts_with(below); ++it)
    if (it->first.find('\\', below.size()) == std::string::npos)
      names.push_back(it->second.path.substr(below.size()));
  return names;
}

std::optional<RegistryValue> RegistryGetValue(RegistryRoot root, std::string_view key,
                                              std::string_view name) {
  const std::optional<std::string> path = CheckedPath(root, key);
  if (!path) return std::nullopt;
  StoreSession session;
  const std::optional<RegistryData> data = session.Load();
  if (!data) return std::nullopt;
  const auto found = data->find(Lower(*path));
  if (found != data->end()) {
    const auto value = found->second.values.find(Lower(name));
    if (value != found->second.values.end()) return value->second.second;
  }
  SetLastError(kErrorFileNotFound);
  return std::nullopt;
}

bool RegistrySetValue(RegistryRoot root, std::string_view key, std::string_view name,
                      const RegistryValue& value) {
  const std::optional<std::string> path = CheckedPath(root, key);
  if (!path) return false;
  if (name.size() > kMaxName) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  StoreSession session;
  std::optional<RegistryData> data = session.Load();
  if (!data) return false;
  CreateLevels(*data, *path);
  auto& values = (*data)[Lower(*path)].values;
  auto& slot = values[Lower(name)];
  if (slot.first.empty()) slot.first = name;
  slot.second = value;
  return session.Save(*data);
}

bool RegistryDeleteValue(RegistryRoot root, std::string_view key, std::string_view name) {
  const std::optional<std::string> path = CheckedPath(root, key);
  if (!path) return false;
  StoreSession session;
  std::optional<RegistryData> data = session.Load();
  if (!data) return false;
  const auto found = data->find(Lower(*path));
  if (found == data->end() || found->second.values.erase(Lower(name)) == 0) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return session.Save(*data);
}

std::optional<RegistryData> ParseRegistry(std::string_view text) {
  if (text.size() > kMaxRegistryFile) return std::nullopt;
  RegistryData data;
  RegistryKeyData* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == text.npos) return std::nullopt;  // every line ends with a line feed
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.starts_with("k ")) {
      std::optional<std::string> path = FromHex(line.substr(2));
      if (!path || !ValidPath(*path)) return std::nullopt;
      const std::string lower = Lower(*path);
      if (data.count(lower)) return std::nullopt;
      CreateLevels(data, *path);
      current = &data[lower];
      current->path = *path;
    } else if (line.starts_with("v ") && current) {
      const std::string_view fields = line.substr(2);
      const std::size_t first = fields.find(' ');
      const std::size_t second = first == fields.npos ? first : fields.find(' ', first + 1);
      if (second == fields.npos) return std::nullopt;
      std::optional<std::string> name = FromHex(fields.substr(0, first));
      std::optional<std::string> bytes = FromHex(fields.substr(second + 1));
      const std::string_view typeText = fields.substr(first + 1, second - first - 1);
      if (!name || !bytes || name->size() > kMaxName || typeText.empty() || typeText.size() > 10) return std::nullopt;
      uint64_t type = 0;
      for (const char c : typeText) {
        if (c < '0' || c > '9') return std::nullopt;
        type = type * 10 + static_cast<uint64_t>(c - '0');
      }
      if (type > UINT32_MAX) return std::nullopt;
      if (!current->values.try_emplace(Lower(*name), *name, RegistryValue{static_cast<uint32_t>(type), *bytes}).second)
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return data;
}

std::string FormatRegistry(const RegistryData& data) {
  std::string out;
  for (const auto& [lower, key] : data) {
    out += "k ";
    AppendHex(out, key.path);
    out += '\n';
    for (const auto& [lowerName, entry] : key.values) {
      out += "v ";
      AppendHex(out, entry.first);
      out += ' ' + std::to_string(entry.second.type) + ' ';
      AppendHex(out, entry.second.data);
      out += '\n';
    }
  }
  return out;
}

}  // namespace platform
