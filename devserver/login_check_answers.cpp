/*
 * Answers three requests around login by code: a text for the log, an acknowledgement to count,
 * and the server's time. Each request's shape is checked before anything is logged, counted or
 * read, and a bad one goes to the caller's `malformed` function. The setters share a lock with
 * Answer, so settings can change between requests. SetCounters instead edits the stored SYSTEM row
 * and takes no lock itself.
 */
#include "devserver/login_check_answers.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "base/system_info.h"
#include "base/strprintf.h"
#include "datamodel/records.h"
#include "devserver/answers.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

constexpr int32_t kSystemTable = 9;


// The name this machine reports as a computer name.
std::string HostName() { return GetComputerNameStr().substr(0, kMaxComputerName); }

}  // namespace


LoginCheckAnswers::LoginCheckAnswers(Store& store, LogSink log)
    : store_(store), log_(std::move(log)), computerName_(HostName()) {}

std::optional<Reply> LoginCheckAnswers::Answer(uint32_t code, const uint8_t* input, size_t size,
                                               const Refusal& malformed) {
  switch (code) {
    case kServerLogText: {
      if (size == 0 || size > kMaxServerLogText) return malformed("texte de 1 à 4096 octets attendu"_w1252);
      const auto* text = reinterpret_cast<const char*>(input);
      // The NUL must lie within `size`, because the string built below reads up to it. Bytes after
      // the first NUL are ignored.
      if (std::memchr(text, 0, size) == nullptr) return malformed("texte sans fin");
      if (log_) log_("poste: " + std::string(text));
      return Reply{};
    }
    case kInvoicesAcknowledged: {
      if (size != 0) return malformed("requête vide attendue"_w1252);
      uint32_t count;
      {
        // The count is copied under the lock and logged after its release, so a log sink may call
        // Acknowledgements() without deadlock.
        std::lock_guard guard(lock_);
        count = ++acknowledgements_;
      }
      if (log_) log_(StrPrintf("invoices lacking acknowledged (%u)", count));
      return Reply{};
    }
    case kServerTime: {
      if (size != 0) return malformed("requête vide attendue"_w1252);
      ServerTimeReply reply;
      // The struct is sent byte for byte, so fields not set below, such as workstationTime, must
      // go out as 0.
      std::memset(&reply, 0, sizeof reply);
      const int64_t now = UnixSecondsNow();
      {
        std::lock_guard guard(lock_);
        reply.serverTime = now + clockOffset_;
        // Until a zone is set, this machine's is asked for anew at each request.
        reply.zone = zone_ ? *zone_ : CurrentZoneRecord();
      }
      Reply answer;
      const auto* bytes = reinterpret_cast<const uint8_t*>(&reply);
      answer.data.assign(bytes, bytes + sizeof reply);
      return answer;
    }
    default:
      return std::nullopt;
  }
}

void LoginCheckAnswers::SetComputerName(const std::string& name) {
  std::lock_guard guard(lock_);
  computerName_ = name.substr(0, kMaxComputerName);
}

std::string LoginCheckAnswers::ComputerName() const {
  std::lock_guard guard(lock_);
  return computerName_;
}

void LoginCheckAnswers::SetClockOffset(int64_t seconds) {
  std::lock_guard guard(lock_);
  // Replaces the earlier offset; two calls do not add up.
  clockOffset_ = seconds;
}

void LoginCheckAnswers::SetZone(const TimeZoneRecord& zone) {
  std::lock_guard guard(lock_);
  zone_ = zone;
}

uint32_t LoginCheckAnswers::Acknowledgements() const {
  std::lock_guard guard(lock_);
  return acknowledgements_;
}

bool LoginCheckAnswers::SetCounters(int32_t invoice, double lastAssign) {
  Bytes row;
  const std::optional<int64_t> rowId = store_.FindByKey(kSystemTable, Bytes(sizeof(db::SYSTEM), 0), &row);
  // A shorter row would make the copy below read past its end.
  if (!rowId || row.size() < sizeof(db::SYSTEM)) return false;
  db::SYSTEM system;
  std::memcpy(&system, row.data(), sizeof system);
  system.Num_Facture = invoice;
  system.LastAssignNumber = lastAssign;
  // Only the struct's bytes are written back, so the other fields and anything beyond the struct
  // stay as read.
  std::memcpy(row.data(), &system, sizeof system);
  if (!store_.Begin()) return false;
  if (!store_.Replace(kSystemTable, *rowId, row)) {
    // A failed write must not leave the transaction open.
    store_.Rollback();
    return false;
  }
  return store_.Commit();
}

}  // namespace devserver
