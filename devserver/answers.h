#pragma once
// The development server's answers to the client's requests: the echo, the
// row requests on the store (select, percentage, insert, update, delete,
// the temporary-table select), the profile's read and writes, and the host
// programs' own requests (devserver/host_answers.h); blobs and catalogue
// numbers are answered by devserver/blob_answers.h. The meaning of every
// select mode and result is in devserver/README.md.
//
// Every request is peer data: its code, its size (against SizeStruct of its
// id, or the profile's row sizes) and its counts are checked before
// anything is read; a request that does not pass gets the failure answer (a
// negative result word with a French text) and a log line, and the store
// does not change. Each write is one transaction, its stamp included.
//
// Each caller has its own position per id for the next and previous modes,
// kept while the caller object lives (the server end keeps a bounded number
// of clients, devserver/dev_server.h). Thread-safe: one request at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devserver/login_check_answers.h"
#include "devserver/store.h"

namespace devserver {

class FileAnswers;
class UpdateAnswers;

// Results of the row requests besides 0 and the stamps.
constexpr int32_t kNothingChanged = 0x7FFFFFFA;
constexpr int32_t kNoRow = 0x7FFFFFFB;
constexpr int32_t kKeyTaken = 0x7FFFFFFC;
// Failure answers: bit 31 and a message number.
constexpr int32_t kUnknownRequest = static_cast<int32_t>(0x80000101u);
constexpr int32_t kMalformedRequest = static_cast<int32_t>(0x80000102u);
constexpr int32_t kStoreFailure = static_cast<int32_t>(0x80000103u);

class HostAnswers;

// The client's notice before it disconnects; answered with 0 and no data.
constexpr uint32_t kDisconnectNotice = 0xFFFFFFFF;

struct Reply {
  int32_t result = 0;
  Bytes data;  // for a failure: the text, Windows-1252, with its NUL
};

class LoginAnswers;

class Answers {
 public:
  using LogSink = std::function<void(const std::string& line)>;
  // Keeps `store`, which must outlive this object.
  Answers(Store& store, LogSink log);
  ~Answers();

  // The login side (devserver/login_answers.h): what the next logins answer.
  LoginAnswers& Login() { return *login_; }
  // The answers to the host programs' own requests (devserver/host_answers.h).
  HostAnswers& Host() { return *host_; }
  // Serves the file requests (devserver/file_answers.h) and the code for the
  // workstations (devserver/update_answers.h) from `dataDir`.
  void ServeFiles(const std::string& dataDir);

  // The answer to request `code` (bit 31, the nested-call mark, is not
  // read) with `size` bytes of input, for `caller`.
  Reply Answer(const std::shared_ptr<const void>& caller, uint32_t code, const uint8_t* input, size_t size);

  // The failure answer and its log line.
  Reply Fail(int32_t result, uint32_t code, size_t size, const std::string& reason);
  // The settings of the checks around login (computer name, clock, zone);
  // the counters are written under the requests' lock.
  LoginCheckAnswers& LoginChecks() { return loginChecks_; }
  bool SetSystemCounters(int32_t invoice, double lastAssign);

 private:
  struct Request;
  Reply Echo(const Request& r);
  Reply Select(const Request& r, uint32_t low, const uint8_t* input, size_t size);
  Reply Percent(const Request& r);
  Reply Insert(const Request& r, int32_t id, uint32_t count);
  Reply Update(const Request& r);
  Reply Delete(const Request& r);
  Reply Profile(const Request& r);
  Reply ProfileRows(const Request& r);
  Reply TempSelect(const Request& r);
  // The prices the data model asks for: a product's latest or default
  // supplier price, its stored average price, a special product's amount.
  Reply LatestOrDefault(const Request& r);
  Reply AveragePrice(const Request& r);
  Reply SpecialProductAmount(const Request& r);
  // 0xF0100: queued row changes {u32 table, u32 operation, record}, applied
  // in one transaction (all or none). 0xF00E8: the stored STPROD row of the
  // record's key, or kNoRow.
  Reply Batch(const Request& r);
  Reply LoadChain(const Request& r);
  // 0x170010, 0x170014: a free SQL text (with its NUL) run read-only on the
  // store; the result is the row count, the reply the u16 column count and
  // the rows' texts.
  Reply SqlQuery(const Request& r);
  // Runs `write` in one transaction, committed when its result is not
  // negative and not one of the "nothing done" answers.
  Reply Write(const Request& r, const std::function<Reply()>& write);
  Bytes* Position(const std::shared_ptr<const void>& caller, int32_t id);

  Store& store_;
  const LogSink log_;
  LoginCheckAnswers loginChecks_;
  std::mutex mutex_;  // one request at a time
  struct Positions {
    std::weak_ptr<const void> caller;
    std::map<int32_t, Bytes> rows;  // per id, at most 197
  };
  std::map<const void*, Positions> positions_;  // one per living caller
  std::unique_ptr<LoginAnswers> login_;
  std::unique_ptr<HostAnswers> host_;
  std::unique_ptr<FileAnswers> files_;
  std::unique_ptr<UpdateAnswers> updates_;
};

}  // namespace devserver
