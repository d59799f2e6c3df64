/*
 * Turns a script text into a Script and plays scripts on threads of their own. A parsed script
 * waits in a queue after Add, leaves it through Take when a request with its code arrives, and is
 * handed to Run, which starts Body on a new thread to cut, wait and send. One mutex guards the
 * queue, the map of running scripts and the stop flag; one condition variable wakes the waiting
 * bodies on Cancel and on destruction. A finished entry stays in the map until a later Run reaps
 * it or the destructor joins it.
 */
#include "devserver/script.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace devserver {

namespace {

bool ParseHex32(const std::string& text, uint32_t& value) {
  // Eight hex digits fill 32 bits, so a longer word such as 123456789 is refused rather than
  // truncated.
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseMs(const std::string& text, uint32_t& value) {
  // strtoul would take a sign, so only digits may reach it. Eight of them still fit 32 bits, and
  // the limit below sees the true number.
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return value <= kMaxScriptMs;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX stands for the byte XX; a NUL ends the text.
bool ParseText(const std::string& text, Bytes& bytes) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(static_cast<uint8_t>(text[i]));
      continue;
    }
    // Both digits must be there: in "a%4" the % is at 1, and 1 + 2 reaches the size 3.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
  if (!bytes.empty()) bytes.push_back(0);
  return true;
}

}  // namespace

bool ParseScript(const std::string& text, Script& script, std::string& error) {
  script = Script{};
  std::istringstream words(text);
  std::string word;
  if (!(words >> word) || !ParseHex32(word, script.code)) {
    error = "a script starts with the request code in hex";
    return false;
  }
  // Take clears the same bit, so 80020001 and 20001 meet as equal codes.
  script.code &= 0x7FFFFFFF;
  while (words >> word) {
    const size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    bool ok = equals != std::string::npos;
    uint32_t number = 0;
    if (!ok) {
    } else if (key == "delay") {
      ok = ParseMs(value, script.delayMs);
    } else if (key == "interim") {
      std::istringstream times(value);
      std::string time;
      while (ok && std::getline(times, time, ',')) {
        // Equal times pass, falling ones do not. The count is tested before the push, so the time
        // after kMaxInterims is the first one refused.
        ok = ParseMs(time, number) && script.interimsMs.size() < kMaxInterims &&
             (script.interimsMs.empty() || number >= script.interimsMs.back());
        script.interimsMs.push_back(number);
      }
    } else if (key == "interimresult") {
      ok = ParseHex32(value, number);
      script.interimResult = static_cast<int32_t>(number);
    } else if (key == "result") {
      ok = ParseHex32(value, number);
      script.result = static_cast<int32_t>(number);
    } else if (key == "interimtext") {
      ok = ParseText(value, script.interimText);
    } else if (key == "text") {
      ok = ParseText(value, script.text);
    } else if (key == "cut") {
      ok = ParseMs(value, number);
      script.cutMs = number;
    } else {
      ok = false;
    }
    if (!ok) {
      error = "cannot read " + word;
      return false;
    }
  }
  // Checked after the loop because the keys come in any order; the last time is also the largest.
  if (!script.interimsMs.empty() && script.interimsMs.back() > script.delayMs) {
    error = "an intermediate answer after the final one";
    return false;
  }
  return true;
}

ScriptRunner::~ScriptRunner() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  // The bodies take the lock to finish: join outside it.
  for (;;) {
    // The thread is moved out under the lock but its entry stays, since Body still marks it done
    // there.
    std::thread thread;
    {
      std::lock_guard guard(lock_);
      auto it = std::find_if(running_.begin(), running_.end(),
                             [](const auto& entry) { return entry.second.thread.joinable(); });
      if (it == running_.end()) break;
      thread = std::move(it->second.thread);
    }
    thread.join();
  }
}

bool ScriptRunner::Add(Script script) {
  std::lock_guard guard(lock_);
  if (pending_.size() >= kMaxPending) return false;
  pending_.push_back(std::move(script));
  return true;
}

std::optional<Script> ScriptRunner::Take(uint32_t code) {
  code &= 0x7FFFFFFF;
  std::lock_guard guard(lock_);
  const auto it = std::find_if(pending_.begin(), pending_.end(),
                               [code](const Script& s) { return s.code == code; });
  if (it == pending_.end()) return std::nullopt;
  Script script = std::move(*it);
  pending_.erase(it);
  return script;
}

void ScriptRunner::Run(uint32_t number, Script script, int32_t ordinaryResult, Bytes ordinaryData,
                       SendAnswer send, Cut cut) {
  {
    std::lock_guard guard(lock_);
    Reap();
    // A request number that still has an entry is treated like a full runner.
    if (!stopping_ && running_.size() < kMaxRunning && running_.count(number) == 0) {
      Running& entry = running_[number];
      entry.thread = std::thread(&ScriptRunner::Body, this, number, std::move(script), ordinaryResult,
                                 std::move(ordinaryData), std::move(send), std::move(cut));
      return;
    }
  }
  send(script.result.value_or(ordinaryResult), script.result ? script.text : ordinaryData, false);
}

bool ScriptRunner::Cancel(uint32_t number) {
  std::lock_guard guard(lock_);
  const auto it = running_.find(number);
  if (it == running_.end() || it->second.done) return false;
  it->second.cancelled = true;
  changed_.notify_all();
  return true;
}

void ScriptRunner::Body(uint32_t number, Script script, int32_t result, Bytes data, SendAnswer send,
                        Cut cut) {
  const auto start = std::chrono::steady_clock::now();
  // Whole milliseconds only: a cut of 10 at factor 1000 asks for 0.
  if (script.cutMs) cut(*script.cutMs / factor_);
  bool goOn = true;
  for (const uint32_t at : script.interimsMs) {
    // An early end skips the remaining intermediate answers and the last wait, but not the final
    // answer.
    if (!(goOn = WaitUntil(number, start, at))) break;
    send(script.interimResult, script.interimText, true);
  }
  if (goOn) WaitUntil(number, start, script.delayMs);
  send(script.result.value_or(result), script.result ? script.text : data, false);
  // Marked done only after the last send, so that Reap, which joins while holding the lock, never
  // waits for a body that needs it.
  std::lock_guard guard(lock_);
  running_[number].done = true;
}

bool ScriptRunner::WaitUntil(uint32_t number, std::chrono::steady_clock::time_point start, uint32_t ms) {
  std::unique_lock guard(lock_);
  // Counted in microseconds to keep short times apart: 100 ms at factor 1000 is 100 microseconds,
  // not 0. Three hours times 1000 needs the 64 bits.
  const auto due = start + std::chrono::microseconds(uint64_t{ms} * 1000 / factor_);
  return !changed_.wait_until(guard, due, [&] { return stopping_ || running_[number].cancelled; });
}

void ScriptRunner::Reap() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->second.done) {
      if (it->second.thread.joinable()) it->second.thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace devserver
