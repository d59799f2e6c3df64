/*
 * Paints the client's counters as lines of text whenever one of them changes. A value's Notify()
 * reaches OnValueChanged(), which runs Paint() on the thread that made the change. Paint() returns
 * early while display is off or the last painting is too recent; otherwise it takes lock_ and then
 * ScreenLock(), in that order.
 */
#include "client/netcall_statistics.h"

#include "base/strprintf.h"
#include "platform/clock.h"
#include "platform/window.h"

std::string ObservableCounter::ToString() const { return StrPrintf("%d", Get()); }

std::string ObservableInt::ToString() const { return StrPrintf("%d", Get()); }

void ObservableText::Set(std::string text) {
  {
    std::lock_guard guard(lock_);
    text_.swap(text);
  }
  // Outside the block on purpose: Paint() reads this text back through Get(), which takes the same
  // non-recursive mutex and would deadlock.
  Notify();
}

std::string ObservableText::Get() const {
  std::lock_guard guard(lock_);
  return text_;
}

NetCallStatistics::NetCallStatistics() {
  // m_LastMessageID is left out, so it is drawn with the others but starts no painting.
  for (ObservableValue* value : std::initializer_list<ObservableValue*>{
           &m_ServerAddress, &m_LastError, &m_SendBytes, &m_RecvBytes, &m_Request,
           &m_ServerRequest, &m_CallConnect, &m_LostServer, &m_ReconnectToServer, &m_OobMessage,
           &m_UserCancel})
    value->SetObserver(this);
}

void NetCallStatistics::OnValueChanged(ObservableValue&) { Paint(); }

void NetCallStatistics::Paint() {
  if (!displayEnabled_.load(std::memory_order_relaxed)) return;
  const uint32_t now = platform::Clock().Tick32();
  // Tested before lock_ is taken, so a burst of changes stays cheap. After a painting at tick
  // 1000, 1049 returns and 1050 paints.
  if (now < lastPaintTick_.load(std::memory_order_relaxed) + kPaintIntervalMs) return;
  TLockGuard guard(&lock_);
  lastPaintTick_.store(now, std::memory_order_relaxed);
  const struct {
    const char* name;
    const ObservableValue& value;
  } lines[] = {{"LastError", m_LastError},         {"ServerAddress", m_ServerAddress},
               {"SendBytes", m_SendBytes},         {"RecvBytes", m_RecvBytes},
               {"Request", m_Request},             {"ServerRequest", m_ServerRequest},
               {"OobMessage", m_OobMessage},       {"CallConnect", m_CallConnect},
               {"LostServer", m_LostServer},       {"ReconnectToServer", m_ReconnectToServer},
               {"UserCancel", m_UserCancel},       {"LastMessageID", m_LastMessageID}};
  // lock_ belongs to one object, but the screen is shared by the whole process and needs its own
  // lock.
  std::lock_guard screenGuard(ScreenLock());
  platform::DeviceContext& screen = StatisticsScreen();
  screen.SetBackColor(platform::Rgb(255, 255, 255));
  screen.SetTextColor(platform::Rgb(0, 0, 0));
  int32_t y = 0;
  for (const auto& line : lines) {
    platform::Rect rect{0, y, screen.Width(), y + kLineHeight};
    screen.DrawText(StrPrintf("%s = %s", line.name, line.value.ToString().c_str()), rect,
                    platform::kDtSingleLine | platform::kDtNoPrefix);
    y += kLineHeight;
  }
}

namespace {

constexpr int32_t kLines = 12;
constexpr size_t kKeptRuns = 100 * kLines;

platform::DeviceContext NewScreen() {
  return platform::DeviceContext(platform::GetVirtualScreen().Width(),
                                 kLines * NetCallStatistics::kLineHeight);
}

}  // namespace

platform::DeviceContext& StatisticsScreen() {
  static platform::DeviceContext screen = NewScreen();
  // The text runs it records are kept for the last hundred paintings only.
  if (screen.TextRuns().size() >= kKeptRuns) screen = NewScreen();
  return screen;
}

std::mutex& ScreenLock() {
  static std::mutex lock;
  return lock;
}
