#pragma once
// Scripted answers of the development server, set by command (README.md):
// the next request of a code gets its final answer after a delay, preceded
// by intermediate answers at given times, with a given result word and
// text, and may first cut every connection. A cancellation (0x20005 with
// the request's number) ends the script of that request early: its final
// answer goes out at once. Delays run on the server's clock factor.
//
// Bounded: at most kMaxPending scripts wait for their request, at most
// kMaxRunning run at once (a request beyond gets its final answer at once),
// a script holds at most kMaxInterims intermediate answers, and no time
// passes three hours.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/store.h"

namespace devserver {

struct Script {
  uint32_t code = 0;                  // bit 31 not compared
  uint32_t delayMs = 0;               // from the request's arrival to the final answer
  std::vector<uint32_t> interimsMs;   // arrival to each intermediate answer, ascending
  int32_t interimResult = 0;
  Bytes interimText;                  // with its NUL when not empty
  std::optional<int32_t> result;      // none: the request's ordinary answer
  Bytes text;                         // with its NUL when not empty
  std::optional<uint32_t> cutMs;      // cut at arrival, refusing for this long
};

constexpr size_t kMaxPending = 32;
constexpr size_t kMaxRunning = 16;
constexpr size_t kMaxInterims = 64;
constexpr uint32_t kMaxScriptMs = 3 * 3'600'000;

// "CODE key=value ..." (CODE in hex; keys delay, interim (times separated by
// ","), interimresult and result (hex), interimtext and text (bytes, %XX for
// any byte), cut). False with the reason for anything else.
bool ParseScript(const std::string& text, Script& script, std::string& error);

class ScriptRunner {
 public:
  // What a running script does: an answer (more: intermediate) for the
  // request, and a cut.
  using SendAnswer = std::function<void(int32_t result, const Bytes& data, bool more)>;
  using Cut = std::function<void(uint32_t refuseMs)>;

  explicit ScriptRunner(uint32_t clockFactor) : factor_(clockFactor == 0 ? 1 : clockFactor) {}
  // Ends every running script at once (final answers sent) and joins them.
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // False when kMaxPending scripts wait already.
  bool Add(Script script);
  // The waiting script for `code`, taken out, oldest first.
  std::optional<Script> Take(uint32_t code);
  // Runs `script` for request `number`; `ordinary` is the answer the request
  // would get without a result in the script. Without room, the final
  // answer goes out at once.
  void Run(uint32_t number, Script script, int32_t ordinaryResult, Bytes ordinaryData,
           SendAnswer send, Cut cut);
  // Ends the script of request `number` early; false when none runs.
  bool Cancel(uint32_t number);

 private:
  struct Running {
    bool cancelled = false;
    bool done = false;
    std::thread thread;
  };
  void Body(uint32_t number, Script script, int32_t result, Bytes data, SendAnswer send, Cut cut);
  // Waits until `ms` (server clock) after `start`; false when cancelled.
  bool WaitUntil(uint32_t number, std::chrono::steady_clock::time_point start, uint32_t ms);
  void Reap();  // under lock_: joins the finished threads

  const uint32_t factor_;
  std::mutex lock_;  // guards the fields below
  std::condition_variable changed_;
  std::vector<Script> pending_;
  std::map<uint32_t, Running> running_;
  bool stopping_ = false;
};

}  // namespace devserver
