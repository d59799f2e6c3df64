#pragma once
// The NetCall client's statistics: twelve observable values, and a block
// that paints them on the screen's top left (white background, black text,
// one "Name = value" line every 20 pixels) each time one changes, at most
// once per 50 ms, while painting is on. The values may change on any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/critsect.h"
#include "platform/device_context.h"

class ObservableValue;

class IValueObserver {
 public:
  virtual ~IValueObserver() = default;
  virtual void OnValueChanged(ObservableValue& value) = 0;
};

class ObservableValue {
 public:
  virtual ~ObservableValue() = default;
  virtual std::string ToString() const = 0;
  void SetObserver(IValueObserver* observer) { observer_ = observer; }

 protected:
  void Notify() {
    if (observer_ != nullptr) observer_->OnValueChanged(*this);
  }

 private:
  IValueObserver* observer_ = nullptr;  // set before the value is shared
};

class ObservableCounter final : public ObservableValue {
 public:
  void Add(int32_t n) {
    value_.fetch_add(n, std::memory_order_relaxed);
    Notify();
  }
  void Increment() { Add(1); }
  int32_t Get() const { return value_.load(std::memory_order_relaxed); }
  std::string ToString() const override;

 private:
  std::atomic<int32_t> value_{0};
};

class ObservableInt final : public ObservableValue {
 public:
  void Set(int32_t value) {
    value_.store(value, std::memory_order_relaxed);
    Notify();
  }
  int32_t Get() const { return value_.load(std::memory_order_relaxed); }
  std::string ToString() const override;

 private:
  std::atomic<int32_t> value_{0};
};

class ObservableText final : public ObservableValue {
 public:
  void Set(std::string text);
  std::string Get() const;
  std::string ToString() const override { return Get(); }

 private:
  mutable std::mutex lock_;
  std::string text_;  // under lock_
};

class NetCallStatistics final : public IValueObserver {
 public:
  static constexpr uint32_t kPaintIntervalMs = 50;
  static constexpr int32_t kLineHeight = 20;

  NetCallStatistics();
  NetCallStatistics(const NetCallStatistics&) = delete;
  NetCallStatistics& operator=(const NetCallStatistics&) = delete;

  void OnValueChanged(ObservableValue& value) override;
  void Paint();
  void SetDisplayEnabled(bool on) { displayEnabled_.store(on, std::memory_order_relaxed); }

  ObservableInt m_ServerAddress;
  ObservableText m_LastError;
  ObservableCounter m_SendBytes;
  ObservableCounter m_RecvBytes;
  ObservableCounter m_Request;
  ObservableCounter m_ServerRequest;
  ObservableCounter m_CallConnect;
  ObservableCounter m_LostServer;
  ObservableCounter m_ReconnectToServer;
  ObservableCounter m_OobMessage;
  ObservableCounter m_UserCancel;
  ObservableInt m_LastMessageID;  // never paints

 private:
  std::atomic<bool> displayEnabled_{false};
  TCritSection lock_;
  std::atomic<uint32_t> lastPaintTick_{0};
};

// The part of the screen the statistics paint on (the virtual screen's width,
// twelve lines high); it keeps the text runs of the last hundred paintings
// at most. Use it under ScreenLock().
platform::DeviceContext& StatisticsScreen();
std::mutex& ScreenLock();
