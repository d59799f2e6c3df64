/*
 * Runs a wait window kept in file-level state: the pointer, its reference count and the quiet
 * mode. SetStr is the centre: it notes the text, offers it to the host while nobody shows it yet,
 * and otherwise sends it to the accepting host or to the dialog, where a progress report first
 * passes through the estimator of its task. Opening and releasing must balance, since the count
 * decides when the window is deleted.
 */
#include "client/long_operation.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "client/message_boxes.h"
#include "client/workstation.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/window.h"

uint32_t g_DontShowWaitConnect = 0;

namespace {

constexpr size_t kMaxOfferedText = 1023;
// Two below the offered limit: ShowReport writes two bytes ahead of the text, and 2 + 1021 = 1023.
constexpr size_t kMaxReportText = 1021;
constexpr const char *kDefaultText = "Veuillez patienter ...";

TLongOperationWait *window = nullptr;
std::atomic<uint32_t> references{0};
std::atomic<bool> quietMode{false};

bool Marked(const char *text) { return text != nullptr && text[0] == '?'; }

}  // namespace

void SetQuietMode(bool quiet) { quietMode = quiet; }
bool QuietMode() { return quietMode; }

TLongOperationWait::TLongOperationWait(uint32_t timeoutMs)
    : hidden(QuietMode() && timeoutMs != 0xFFFFFFFF) {
  AddLongOperationRef();
}

TLongOperationWait::TLongOperationWait(uint32_t id, uint32_t stepCount, int32_t total)
    : hidden(QuietMode()) {
  // Takes the reference too: the list is still empty, so the estimator is a new one.
  AddOrResetEstimator(id, stepCount, total);
}

TLongOperationWait::~TLongOperationWait() {
  if (delegateWindow != 0) {
    // The host was given the address of stopRequested, a member of this object, so it has to hear
    // of the end before the memory goes.
    platform::SendMessage(delegateWindow, kWmLongOperationText, 0, 0);
    delegateWindow = 0;
  }
  PublishLongOperationOwner(0);
}

void TLongOperationWait::AddOrResetEstimator(uint32_t id, uint32_t stepCount, int32_t total) {
  const ProgressEstimator fresh(id, stepCount, total, platform::Clock().Tick32());
  if (ProgressEstimator *found = FindEstimator(id)) {
    *found = fresh;
    return;
  }
  // New tasks go to the front, so the back is the oldest; ShowReport relies on that order.
  estimators.push_front(fresh);
  AddLongOperationRef();
}

ProgressEstimator *TLongOperationWait::FindEstimator(uint32_t id) {
  const auto it = std::find_if(estimators.begin(), estimators.end(),
                               [id](const ProgressEstimator &e) { return e.id == id; });
  return it == estimators.end() ? nullptr : &*it;
}

void TLongOperationWait::RemoveEstimator(uint32_t id) {
  const auto it = std::find_if(estimators.begin(), estimators.end(),
                               [id](const ProgressEstimator &e) { return e.id == id; });
  if (it != estimators.end()) estimators.erase(it);
}

// The 1220 text is a copy of its own, valid during the send.
static intptr_t SendWaitText(platform::WindowHandle host, std::atomic<int32_t> &stop,
                             const char *text) {
  // A null text becomes the default one, so the lParam of a shown text is never 0 and can't be
  // taken for the closing (0, 0).
  const std::string copy(text != nullptr ? std::string(text).substr(0, kMaxOfferedText)
                                         : std::string(kDefaultText));
  return platform::SendMessage(host, kWmLongOperationText, reinterpret_cast<uintptr_t>(&stop),
                               reinterpret_cast<intptr_t>(copy.c_str()));
}

bool TLongOperationWait::OfferToHost(const char *value) {
  platform::WindowHandle host = GetMainWindow(1);
  // The main window found may be our own dialog; offering it the text would be asking ourselves,
  // so the other lookup is tried.
  if (host != 0 && host == dialog) host = GetMainWindow(0);
  if (host != 0 && SendWaitText(host, stopRequested, value) == 1) {
    delegateWindow = host;
    return true;
  }
  text[0] = 0;
  return false;
}

void TLongOperationWait::ApplyMode(const char *value) {
  if (value == nullptr || !Marked(value)) {
    if (noCancel) {
      noCancel = 0;
      Init(nullptr, 0, nullptr, 0);
    }
  } else if (!noCancel) {
    Init(nullptr, 2, nullptr, 0);
  }
}

void TLongOperationWait::ShowReport(const ProgressReport &report) {
  ProgressEstimator *estimator = FindEstimator(report.id);
  if (estimator == nullptr) return;
  if (estimator != &estimators.back()) {
    estimator->Update(report.relative, report.progress, report.step);
    return;
  }
  const uint8_t percent = estimator->Update(report.relative, report.progress, report.step);
  std::memset(text, 0, sizeof text);
  text[0] = 1;
  // Stored one higher, so 0 percent is byte 1 and not the 0 that would end the string; 25 percent
  // is 26.
  text[1] = static_cast<char>(percent + 1);
  const std::string_view shown = report.text.substr(0, kMaxReportText);
  std::memcpy(text + 2, shown.data(), shown.size());
  // The signed difference survives the tick counter's wrap: now 0x10 against 0xFFFFFFF0 gives 32,
  // so the time has come.
  if (static_cast<int32_t>(platform::Clock().Tick32() - estimator->firstDrawTick) >= 0) Redraw();
}

void TLongOperationWait::SetStr(const char *value) {
  if (value != nullptr) {
    lastText = value;
    hasText = true;
    textState = 1;
  } else {
    hasText = false;
    if (textState != 0) textState = 2;
  }
  if ((dialog == 0 || Marked(value)) && delegateWindow == 0 && OfferToHost(value)) return;
  // A text was taken away after one had been given: what is on show stays.
  if (textState == 2) return;
  if (delegateWindow != 0) {
    SendWaitText(delegateWindow, stopRequested, value);
    return;
  }
  ApplyMode(value);
  const auto report = value != nullptr && value[0] == ProgressReport::kMarker
                          ? ParseProgressReport(value)
                          : std::nullopt;
  if (report)
    ShowReport(*report);
  else
    TDWaitCursor::SetStr(Marked(value) ? value + 1 : value);
  PublishLongOperationOwner(owner);
}

intptr_t TLongOperationWait::OnMessage(platform::WindowHandle hwnd, uint32_t message,
                                       uintptr_t wParam, intptr_t lParam) {
  if (hidden && message == platform::kWmActivate) platform::ShowWindow(dialog, false);
  if (g_DontShowWaitConnect != 0 && message == kWmWindowPosChanging && lParam != 0)
    reinterpret_cast<WindowPosChange *>(lParam)->flags &= ~kSwpShowWindow;
  return TDWaitCursor::OnMessage(hwnd, message, wParam, lParam);
}

TLongOperationWait *LongOperationWindow() { return window; }

TLongOperationWait &OpenLongOperationWindow(uint32_t timeoutMs) {
  // The constructor takes the request's reference. When the window already exists none is added
  // here, and the caller must call AddLongOperationRef.
  if (window == nullptr) window = new TLongOperationWait(timeoutMs);
  return *window;
}

void AddLongOperationRef() { ++references; }

void ReleaseLongOperation(uint32_t id) {
  uint32_t count = references.load();
  if (count > 0) references = --count;
  if (window != nullptr) window->RemoveEstimator(id);
  // The pointer is null before the destructor runs, so a host that calls back while it handles the
  // closing message finds no window.
  if (count == 0) delete std::exchange(window, nullptr);
}

void EnableLongProgressBar(uint32_t id, bool enable, uint32_t stepCount, int32_t total) {
  if (!enable) {
    ReleaseLongOperation(id);
  } else if (window != nullptr) {
    window->AddOrResetEstimator(id, stepCount, total);
  } else {
    window = new TLongOperationWait(id, stepCount, total);
  }
}

bool IsLongOperation() { return references.load() != 0; }

LongOperationTextGuard::LongOperationTextGuard() {
  if (window == nullptr) return;
  windowExisted_ = true;
  text_ = window->GetText(hadText_);
}

LongOperationTextGuard::~LongOperationTextGuard() {
  if (windowExisted_ && window != nullptr) window->SetStr(hadText_ ? text_.c_str() : nullptr);
}
