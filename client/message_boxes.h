#pragma once
// Every box the library shows: ShowErrorMessage, which a batch program
// redirects to its own callback (TBatchProc), and ShowMessageBox, which finds
// the box's owner and turns the box of a windowless program (kinds 4 and 6)
// into a log line when nobody could answer it. The base library's error
// texts end in ShowErrorMessage once InstallErrorMessageSink has run.
#include <atomic>
#include <cstdint>

#include "base/export.h"
#include "platform/window.h"

class TRM_EXPORT TBatchProc {
 public:
  using Callback = int (*)(short step, const char* text);

  // Stores the callback with step 0 and becomes the installed instance,
  // replacing any other.
  explicit TBatchProc(Callback callback);
  // Step -1, the callback with (-1, null), and batch mode ends.
  ~TBatchProc();
  TBatchProc(const TBatchProc&) = delete;
  TBatchProc& operator=(const TBatchProc&) = delete;

  static int IsBatch();
  // Step = the low 16 bits of `step`; the callback with (step, null).
  void SetEtape(int step);

  // The callback with (the current step, text).
  void Report(const char* text) { callback_(step_, text); }

  static std::atomic<TBatchProc*> pBatch;

 private:
  Callback callback_;
  short step_ = 0;
};

// Batch mode: the callback gets (step, text) and the result is 0; otherwise
// the exclamation box brought to the foreground, and -1.
TRM_EXPORT int32_t ShowErrorMessage(const char* text);
// The box's answer, or 0 when the text went to the client log.
int32_t ShowMessageBox(const char* text, uint32_t flags);
// The long-operation window's owner while that window exists (0: none), read
// by boxes of every thread.
void PublishLongOperationOwner(platform::WindowHandle owner);
// Makes ShowErrorMessage the base library's error sink.
void InstallErrorMessageSink();
