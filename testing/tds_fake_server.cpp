#include "testing/tds_fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr size_t kHeader = 8;
constexpr size_t kMaxMessage = 1 << 20;
constexpr size_t kPacketSize = 4096;
constexpr int kMaxSessions = 8;
constexpr int kIdleMs = 10000;
constexpr uint16_t kSpid = 51;

enum : uint8_t {
  kSqlBatch = 0x01, kReply = 0x04, kAttention = 0x06, kTransaction = 0x0E, kLogin7 = 0x10, kPrelogin = 0x12
};
enum : uint16_t { kBegin = 5, kCommit = 7, kRollback = 8 };

struct BadPeer : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bounded reading of a peer's message.
class Reader {
 public:
  Reader(const std::string& b) : b_(b) {}
  uint8_t U8(size_t at) const { Need(at, 1); return static_cast<uint8_t>(b_[at]); }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(U8(at) | U8(at + 1) << 8); }
  uint32_t U32(size_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
  uint16_t U16BE(size_t at) const { return static_cast<uint16_t>(U8(at) << 8 | U8(at + 1)); }
  // `chars` UTF-16LE characters at `at`.
  std::u16string Utf16(size_t at, size_t chars) const {
    Need(at, chars * 2);
    std::u16string s(chars, u'\0');
    for (size_t i = 0; i < chars; ++i) s[i] = U16(at + 2 * i);
    return s;
  }
  size_t size() const { return b_.size(); }

 private:
  void Need(size_t at, size_t n) const {
    if (at > b_.size() || n > b_.size() - at) throw BadPeer("message too short");
  }
  const std::string& b_;
};

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) { out += static_cast<char>(0xC0 | c >> 6); out += static_cast<char>(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12); out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18); out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    uint32_t c = 0xFFFD;
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n <= s.size()) {
      c = n == 1 ? (b < 0x80 ? b : 0xFFFD) : b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A reply being built: tokens in little-endian order.
struct Writer {
  std::string b;
  void U8(uint8_t v) { b += static_cast<char>(v); }
  void U16(uint16_t v) { U8(v & 0xFF); U8(v >> 8); }
  void U32(uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
  void U64(uint64_t v) { U32(v & 0xFFFFFFFF); U32(v >> 32); }
  void Utf16(const std::u16string& s) { for (char16_t c : s) U16(c); }
  void BVarchar(std::string_view utf8) {
    std::u16string s = ToUtf16(utf8).substr(0, 255);
    U8(static_cast<uint8_t>(s.size()));
    Utf16(s);
  }
  void UsVarchar(std::string_view utf8) {
    std::u16string s = ToUtf16(utf8).substr(0, 4000);
    U16(static_cast<uint16_t>(s.size()));
    Utf16(s);
  }
  // A token with a 2-byte length before its body.
  template <class F>
  void WithLength(uint8_t token, F body) {
    U8(token);
    size_t at = b.size();
    U16(0);
    body();
    uint16_t n = static_cast<uint16_t>(b.size() - at - 2);
    b[at] = static_cast<char>(n & 0xFF);
    b[at + 1] = static_cast<char>(n >> 8);
  }
  void Done(uint16_t status, uint16_t command, uint64_t rows) {
    U8(0xFD);
    U16(status);
    U16(command);
    U64(rows);
  }
  void Error(uint32_t number, uint8_t cls, std::string_view text) {
    WithLength(0xAA, [&] {
      U32(number);
      U8(1);
      U8(cls);
      UsVarchar(text);
      BVarchar("tdsfake");
      BVarchar("");
      U32(1);
    });
  }
  // A transaction's begin (8), commit (9) or rollback (10): its 8-byte descriptor as the new or the old value.
  void TransactionChange(uint8_t type, uint64_t descriptor) {
    WithLength(0xE3, [&] {
      U8(type);
      if (type != 8) U8(0);
      U8(8);
      U64(descriptor);
      if (type == 8) U8(0);
    });
  }
  void EnvChange(uint8_t type, std::string_view now, std::string_view before) {
    WithLength(0xE3, [&] {
      U8(type);
      BVarchar(now);
      BVarchar(before);
    });
  }
};

bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kIdleMs) <= 0) return false;
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

// One message: its type and its payload over as many packets as it takes.
bool ReadMessage(int fd, uint8_t& type, std::string& payload) {
  payload.clear();
  while (true) {
    char h[kHeader];
    if (!ReadAll(fd, h, kHeader)) return false;
    size_t length = static_cast<uint8_t>(h[2]) << 8 | static_cast<uint8_t>(h[3]);
    if (length < kHeader || length > 32768) throw BadPeer("bad packet length");
    if (payload.size() + length - kHeader > kMaxMessage) throw BadPeer("message too long");
    type = static_cast<uint8_t>(h[0]);
    size_t at = payload.size();
    payload.resize(at + length - kHeader);
    if (!ReadAll(fd, payload.data() + at, length - kHeader)) return false;
    if (h[1] & 0x01) return true;
  }
}

bool SendReply(int fd, const std::string& tokens) {
  std::string out;
  uint8_t id = 1;
  size_t at = 0;
  do {
    size_t n = std::min(kPacketSize - kHeader, tokens.size() - at);
    bool last = at + n == tokens.size();
    size_t length = n + kHeader;
    out += static_cast<char>(kReply);
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(kSpid >> 8);
    out += static_cast<char>(kSpid & 0xFF);
    out += static_cast<char>(id++);
    out += '\0';
    out.append(tokens, at, n);
    at += n;
  } while (at < tokens.size());
  return SendAll(fd, out);
}

std::string Prelogin() {
  // VERSION, ENCRYPTION (not supported), INSTOPT, THREADID, MARS, then their data.
  const uint8_t tokens[] = {0, 1, 2, 3, 4};
  const uint16_t sizes[] = {6, 1, 1, 4, 1};
  std::string b;
  uint16_t offset = 5 * 5 + 1;
  for (int i = 0; i < 5; ++i) {
    b += static_cast<char>(tokens[i]);
    b += static_cast<char>(offset >> 8);
    b += static_cast<char>(offset & 0xFF);
    b += '\0';
    b += static_cast<char>(sizes[i]);
    offset = static_cast<uint16_t>(offset + sizes[i]);
  }
  b += static_cast<char>(0xFF);
  b += std::string("\x0f\x00\x07\xd0\x00\x00", 6);   // 15.0.2000
  b += '\x02';
  b += '\0';
  b += std::string(4, '\0');
  b += '\0';
  return b;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

enum class Kind { Integer, Float, DateTime, Text };

Kind KindOf(const char* declared) {
  std::string d = Lower(declared ? declared : "");
  if (d.find("int") != std::string::npos) return Kind::Integer;
  for (const char* f : {"real", "floa", "doub", "numeric", "decimal"})
    if (d.find(f) != std::string::npos) return Kind::Float;
  if (d.find("date") != std::string::npos || d.find("time") != std::string::npos) return Kind::DateTime;
  return Kind::Text;
}

// Days from 1900-01-01 (proleptic Gregorian).
int64_t DaysFrom1900(int y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - (-25567);   // 1970-01-01 is day 25567 after 1900-01-01
}

void WriteValue(Writer& w, Kind kind, sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) {
    if (kind == Kind::Text) w.U16(0xFFFF);
    else w.U8(0);
    return;
  }
  switch (kind) {
    case Kind::Integer:
      w.U8(8);
      w.U64(static_cast<uint64_t>(sqlite3_column_int64(st, i)));
      return;
    case Kind::Float: {
      double v = sqlite3_column_double(st, i);
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      w.U8(8);
      w.U64(bits);
      return;
    }
    case Kind::DateTime: {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      if (!t || std::sscanf(t, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3 || mo < 1 || mo > 12 || d < 1 ||
          d > 31) {
        w.U8(0);
        return;
      }
      w.U8(8);
      w.U32(static_cast<uint32_t>(DaysFrom1900(y, mo, d)));
      w.U32(static_cast<uint32_t>((h * 3600 + mi * 60 + s) * 300));
      return;
    }
    case Kind::Text: {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      std::u16string s = ToUtf16(t ? t : "");
      if (s.size() > 4000) throw std::runtime_error("text longer than 4000 characters");
      w.U16(static_cast<uint16_t>(s.size() * 2));
      w.Utf16(s);
      return;
    }
  }
}

}  // namespace

TdsFakeServer::TdsFakeServer(std::string sqliteFile, std::string user, std::string password, std::string database)
    : file_(std::move(sqliteFile)), user_(std::move(user)), password_(std::move(password)),
      database_(std::move(database)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("tds fake server: cannot listen");
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TdsFakeServer::~TdsFakeServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (std::thread& t : sessions_) t.join();
  ::close(listener_);
}

std::vector<std::string> TdsFakeServer::Batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

void TdsFakeServer::Accept() {
  while (!stopping_) {
    pollfd pfd{listener_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (active_ >= kMaxSessions) {
      ::close(fd);
      continue;
    }
    ++active_;
    sessions_.emplace_back([this, fd] {
      try {
        Serve(fd);
      } catch (const std::exception&) {
        // A malformed message: the connection goes.
      }
      ::close(fd);
      --active_;
    });
  }
}

void TdsFakeServer::Serve(int fd) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close);
  bool logged = false;
  uint64_t transaction = 0;   // descriptor of the last transaction begun
  uint8_t type = 0;
  std::string payload;
  while (!stopping_ && ReadMessage(fd, type, payload)) {
    Reader r(payload);
    Writer w;
    if (type == kPrelogin && !logged) {
      if (!SendReply(fd, Prelogin())) return;
      continue;
    }
    if (type == kLogin7 && !logged) {
      if (r.U32(0) > payload.size()) throw BadPeer("login length");
      uint32_t version = r.U32(4);
      auto field = [&](size_t at) { return ToUtf8(r.Utf16(r.U16(at), r.U16(at + 2))); };
      std::string user = field(40);
      std::u16string pw = r.Utf16(r.U16(44), r.U16(46));
      for (char16_t& c : pw) {
        uint16_t v = c ^ 0xA5A5;
        c = static_cast<char16_t>(((v << 4) & 0xF0F0) | ((v >> 4) & 0x0F0F));
      }
      std::string database = field(68);
      bool sspi = r.U8(25) & 0x80;
      if (version < 0x72000000u) {
        w.Error(4002, 20, "TDS version not supported");
      } else if (sspi) {
        w.Error(18452, 14, "Login failed. The login is from an untrusted domain and cannot be used with Windows authentication.");
      } else if (user != user_ || ToUtf8(pw) != password_) {
        w.Error(18456, 14, "Login failed for user '" + user + "'.");
      } else if (!database.empty() && Lower(database) != Lower(database_)) {
        w.Error(4060, 11, "Cannot open database \"" + database + "\" requested by the login.");
      } else {
        logged = true;
        w.EnvChange(1, database_, "master");
        w.EnvChange(4, std::to_string(kPacketSize), std::to_string(kPacketSize));
        uint32_t reply = std::min<uint32_t>(version, 0x74000004u);
        w.WithLength(0xAD, [&] {
          w.U8(1);
          w.U8(reply >> 24); w.U8(reply >> 16 & 0xFF); w.U8(reply >> 8 & 0xFF); w.U8(reply & 0xFF);
          w.BVarchar("Microsoft SQL Server");
          w.U32(0x00070F00);
        });
        w.Done(0, 0, 0);
      }
      if (!logged) {
        ++failedLogins_;
        w.Done(0x0002, 0, 0);
      }
      if (!SendReply(fd, w.b) || !logged) return;
      continue;
    }
    if (!logged) throw BadPeer("message before login");
    if (type == kAttention) {
      w.Done(0x0020, 0, 0);
      if (!SendReply(fd, w.b)) return;
      continue;
    }
    if (type == kTransaction) {
      size_t headers = r.U32(0);
      uint16_t request = r.U16(headers);
      bool again = false;   // commit or rollback that begins the next transaction
      if (request == kCommit || request == kRollback) {
        size_t name = headers + 2;
        size_t flag = name + 1 + 2 * size_t{r.U8(name)};
        again = flag < payload.size() && r.U8(flag);
      }
      const char* sql = request == kBegin ? "BEGIN" : request == kCommit ? "COMMIT" : request == kRollback ? "ROLLBACK" : nullptr;
      char* message = nullptr;
      if (!sql || sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK ||
          (again && sqlite3_exec(db, "BEGIN", nullptr, nullptr, &message) != SQLITE_OK)) {
        w.Error(3902, 16, message ? message : "Transaction request not supported");
        sqlite3_free(message);
        w.Done(0x0002, 0, 0);
      } else {
        if (request != kBegin) w.TransactionChange(request == kCommit ? 9 : 10, transaction);
        if (request == kBegin || again) w.TransactionChange(8, ++transaction);
        w.Done(0, 0, 0);
      }
      if (!SendReply(fd, w.b)) return;
      continue;
    }
    if (type != kSqlBatch) {
      w.Error(2812, 16, "Request not supported by this server");
      w.Done(0x0002, 0, 0);
      if (!SendReply(fd, w.b)) return;
      continue;
    }
    size_t headers = r.U32(0);   // ALL_HEADERS, its total length first
    if (headers < 4 || headers > payload.size() || (payload.size() - headers) % 2) throw BadPeer("batch");
    std::string sql = ToUtf8(r.Utf16(headers, (payload.size() - headers) / 2));
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(sql);
    }
    std::string head = Lower(sql.substr(0, sql.find_first_not_of(" \t\r\n") == std::string::npos ? 0 : std::string::npos));
    head.erase(0, head.find_first_not_of(" \t\r\n"));
    if (head.rfind("set ", 0) == 0 || head.rfind("use ", 0) == 0) {
      w.Done(0, 0, 0);
      if (!SendReply(fd, w.b)) return;
      continue;
    }
    sqlite3_stmt* st = nullptr;
    std::string tokens;
    try {
      if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> sg(st, sqlite3_finalize);
      int columns = sqlite3_column_count(st);
      // The first row comes before the columns' description: an expression's type is its first value's.
      int rc = sqlite3_step(st);
      std::vector<Kind> kinds;
      if (columns > 0) {
        w.U8(0x81);
        w.U16(static_cast<uint16_t>(columns));
        for (int i = 0; i < columns; ++i) {
          const char* declared = sqlite3_column_decltype(st, i);
          Kind k = declared || rc != SQLITE_ROW ? KindOf(declared)
                   : sqlite3_column_type(st, i) == SQLITE_INTEGER ? Kind::Integer
                   : sqlite3_column_type(st, i) == SQLITE_FLOAT   ? Kind::Float
                                                                   : Kind::Text;
          kinds.push_back(k);
          w.U32(0);        // user type
          w.U16(0x0001);   // nullable
          switch (k) {
            case Kind::Integer: w.U8(0x26); w.U8(8); break;
            case Kind::Float: w.U8(0x6D); w.U8(8); break;
            case Kind::DateTime: w.U8(0x6F); w.U8(8); break;
            case Kind::Text:
              w.U8(0xE7); w.U16(8000);
              w.b += std::string("\x09\x04\xd0\x00\x34", 5);   // Latin1_General_CI_AS
              break;
          }
          w.BVarchar(sqlite3_column_name(st, i));
        }
      }
      uint64_t rows = 0;
      for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
        w.U8(0xD1);
        for (int i = 0; i < columns; ++i) WriteValue(w, kinds[i], st, i);
        if (++rows > 1000000 || w.b.size() > (64u << 20)) throw std::runtime_error("result too large");
      }
      if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      w.Done(0x0010, columns > 0 ? 0xC1 : 0, columns > 0 ? rows : static_cast<uint64_t>(sqlite3_changes(db)));
      tokens = std::move(w.b);
    } catch (const std::runtime_error& e) {
      Writer err;
      err.Error(50000, 16, e.what());
      err.Done(0x0002, 0, 0);
      tokens = std::move(err.b);
    }
    if (!SendReply(fd, tokens)) return;
  }
}

}  // namespace testing_support
