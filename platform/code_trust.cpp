#include "platform/code_trust.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/random.h"

namespace platform {
namespace {

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

PKeyPtr ReadKey(const std::string& file, bool isPrivate) {
  PKeyPtr key(nullptr, &EVP_PKEY_free);
  FILE* stream = std::fopen(file.c_str(), "rb");
  if (!stream) return key;
  key.reset(isPrivate ? PEM_read_PrivateKey(stream, nullptr, nullptr, nullptr)
                      : PEM_read_PUBKEY(stream, nullptr, nullptr, nullptr));
  std::fclose(stream);
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

bool Sha256(const unsigned char* data, size_t size, unsigned char digest[32]) {
  unsigned int length = 0;
  return EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

void PutLe(unsigned char* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint64_t GetLe(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

TrustResult CheckCodeImage(const unsigned char* data, size_t size, SignatureRule rule) {
  if (size < sizeof(CodeTrustBlock)) return TrustResult::kNoBlock;
  const unsigned char* block = data + size - sizeof(CodeTrustBlock);
  if (GetLe(block + offsetof(CodeTrustBlock, magic), 4) != kCodeTrustMagic ||
      GetLe(block + offsetof(CodeTrustBlock, reserved), 4) != 0)
    return TrustResult::kNoBlock;
  const size_t content = size - sizeof(CodeTrustBlock);
  if (GetLe(block + offsetof(CodeTrustBlock, length), 8) != content) return TrustResult::kBadLength;
  unsigned char digest[32];
  if (!Sha256(data, content, digest) || std::memcmp(digest, block, 32) != 0)
    return TrustResult::kBadDigest;
  const char* keyFile = std::getenv("TRM_UPDATE_KEY_FILE");
  PKeyPtr key = keyFile && *keyFile ? ReadKey(keyFile, false) : PKeyPtr(nullptr, &EVP_PKEY_free);
  if (!key) return rule == SignatureRule::kRequired ? TrustResult::kNoKey : TrustResult::kTrusted;
  MdCtxPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(context.get(), block + offsetof(CodeTrustBlock, signature), 64, digest, 32) != 1)
    return TrustResult::kBadSignature;
  return TrustResult::kTrusted;
}

TrustResult CheckCodeDescriptor(int fd, SignatureRule rule) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return TrustResult::kReadFailed;
  std::vector<unsigned char> image(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < image.size()) {
    const ssize_t got = ::pread(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return TrustResult::kReadFailed;
    done += static_cast<size_t>(got);
  }
  return CheckCodeImage(image.data(), image.size(), rule);
}

const char* TrustResultText(TrustResult result) {
  switch (result) {
    case TrustResult::kTrusted: return "fichier vérifié";
    case TrustResult::kNoBlock: return "bloc de signature absent";
    case TrustResult::kBadLength: return "longueur incorrecte";
    case TrustResult::kBadDigest: return "empreinte incorrecte";
    case TrustResult::kNoKey: return "aucune clé de vérification";
    case TrustResult::kBadSignature: return "signature incorrecte";
    case TrustResult::kReadFailed: return "lecture impossible";
  }
  return "";
}

std::vector<unsigned char> SealCodeImage(const unsigned char* data, size_t size,
                                         const std::string& privateKeyFile) {
  PKeyPtr key = ReadKey(privateKeyFile, true);
  if (!key) return {};
  std::vector<unsigned char> image(data, data + size);
  image.resize(size + sizeof(CodeTrustBlock));
  unsigned char* block = image.data() + size;
  if (!Sha256(data, size, block)) return {};
  MdCtxPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t signatureSize = 64;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), block + offsetof(CodeTrustBlock, signature), &signatureSize,
                     block, 32) != 1 ||
      signatureSize != 64)
    return {};
  PutLe(block + offsetof(CodeTrustBlock, length), size, 8);
  PutLe(block + offsetof(CodeTrustBlock, reserved), 0, 4);
  PutLe(block + offsetof(CodeTrustBlock, magic), kCodeTrustMagic, 4);
  return image;
}

bool MakeCodeKeyPair(const std::string& privateKeyFile, const std::string& publicKeyFile) {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!raw) return false;
  PKeyPtr key(raw, &EVP_PKEY_free);
  const int privateFd = ::open(privateKeyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (privateFd < 0) return false;
  FILE* privateStream = ::fdopen(privateFd, "wb");
  if (!privateStream) {
    ::close(privateFd);
    return false;
  }
  bool ok = PEM_write_PrivateKey(privateStream, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  ok = std::fclose(privateStream) == 0 && ok;
  FILE* publicStream = std::fopen(publicKeyFile.c_str(), "wb");
  if (!publicStream) return false;
  ok = PEM_write_PUBKEY(publicStream, key.get()) == 1 && ok;
  return std::fclose(publicStream) == 0 && ok;
}

TempBeside CreateTempBeside(const std::string& target, unsigned mode) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t tag = 0;
    if (!SystemRandom(&tag, sizeof tag)) tag = static_cast<uint32_t>(::getpid()) * 2654435761u + attempt;
    char name[32];
    std::snprintf(name, sizeof name, ".upd%08x.tmp", tag);
    TempBeside temp{folder + name, -1};
    temp.fd = ::open(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (temp.fd >= 0) {
      ::fchmod(temp.fd, mode);  // whatever the umask
      return temp;
    }
    if (errno != EEXIST) break;
  }
  SetLastErrorFromErrno(errno);
  return {};
}

PlaceResult PlaceReceivedFile(const std::string& target, const unsigned char* data, size_t size,
                              const PlaceOptions& options) {
  PlaceResult result;
  TempBeside temp = CreateTempBeside(target, options.program ? 0700 : 0600);
  if (temp.fd < 0) {
    result.error = LastError();
    return result;
  }
  auto fail = [&](uint32_t error) {
    ::close(temp.fd);
    ::unlink(temp.path.c_str());
    result.error = error;
    return result;
  };
  if (!WriteAll(temp.fd, data, size) || ::fsync(temp.fd) != 0) return fail(SystemErrorFromErrno(errno));
  if (options.check == PlaceCheck::kCode) {
    result.trust = CheckCodeDescriptor(temp.fd, options.rule);
    if (result.trust != TrustResult::kTrusted) return fail(kErrorInvalidData);
  }
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return fail(SystemErrorFromErrno(errno));
  // The descriptor stays on the checked file: reopening the name could meet
  // another file.
  const int readOnly = ::open(DescriptorPath(temp.fd).c_str(), O_RDONLY | O_CLOEXEC);
  ::close(temp.fd);
  result.placed = true;
  result.fd = readOnly;
  return result;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void* LoadDescriptorLibrary(int fd) { return ::dlopen(DescriptorPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace platform
