#pragma once
// The development server's side of the checks around login: the requests
// 0x20033 (a text for the server's log, with its NUL), 0x20057 (the
// workstation knows the server lacks invoices: recorded) and 0x20066 (the
// server's UTC time and zone), and the settings a test changes while the
// server runs: its computer name, its clock's offset from this machine's,
// its zone, and the invoice counters of its SYSTEM row.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "client/server_time_layout.h"
#include "devserver/store.h"

namespace devserver {

struct Reply;

constexpr uint32_t kServerLogText = 0x20033;
constexpr uint32_t kInvoicesAcknowledged = 0x20057;
constexpr uint32_t kServerTime = kRequestServerTime;
// The longest text 0x20033 takes, its NUL included.
constexpr size_t kMaxServerLogText = 4096;
// A computer name's room in the login answer (its 16th byte is 0).
constexpr size_t kMaxComputerName = 15;

class LoginCheckAnswers {
 public:
  using LogSink = std::function<void(const std::string& line)>;
  LoginCheckAnswers(Store& store, LogSink log);

  // The answer when `code` is one of the three, else nullopt; a request of
  // the wrong shape gets `malformed` (reason). The caller serialises the
  // calls that touch the store (Answer, SetCounters).
  using Refusal = std::function<Reply(const std::string& reason)>;
  std::optional<Reply> Answer(uint32_t code, const uint8_t* input, size_t size, const Refusal& malformed);

  // The computer name (cut to 15 characters); this machine's computer name until
  // one is set.
  void SetComputerName(const std::string& name);
  std::string ComputerName() const;
  // Seconds added to this machine's clock in the 0x20066 answers.
  void SetClockOffset(int64_t seconds);
  // The zone of the 0x20066 answers; until one is set, this machine's.
  void SetZone(const TimeZoneRecord& zone);
  // Writes Num_Facture and LastAssignNumber into the SYSTEM row; false when
  // the store refuses.
  bool SetCounters(int32_t invoice, double lastAssign);
  // How many 0x20057 were received.
  uint32_t Acknowledgements() const;

 private:
  Store& store_;
  const LogSink log_;
  mutable std::mutex lock_;  // guards the settings below
  std::string computerName_;
  int64_t clockOffset_ = 0;
  std::optional<TimeZoneRecord> zone_;
  uint32_t acknowledgements_ = 0;
};

}  // namespace devserver
