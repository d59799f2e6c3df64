/*
 * Decides where a message ends up: the batch callback, the client log or a box. ShowErrorMessage
 * looks for a batch first and otherwise goes through ShowMessageBox, which prefers the published
 * owner to the thread's main window. The batch pointer and the owner are atomics because threads
 * share them.
 */
#include "client/message_boxes.h"

#include "base/error_sink.h"
#include "base/host_hooks.h"
#include "client/app_kind.h"
#include "client/db_log.h"
#include "client/workstation.h"
#include "platform/input_desktop.h"
#include "platform/msgbox.h"

namespace {
std::atomic<platform::WindowHandle> longOperationOwner{0};
}  // namespace

std::atomic<TBatchProc*> TBatchProc::pBatch{nullptr};

TBatchProc::TBatchProc(Callback callback) : callback_(callback) { pBatch = this; }

TBatchProc::~TBatchProc() {
  // The batch is still installed during this last callback, so an error raised inside it is
  // reported with step -1.
  step_ = -1;
  callback_(-1, nullptr);
  pBatch = nullptr;
}

int TBatchProc::IsBatch() { return pBatch.load() != nullptr ? 1 : 0; }

void TBatchProc::SetEtape(int step) {
  step_ = static_cast<short>(step & 0xFFFF);
  callback_(step_, nullptr);
}

int32_t ShowErrorMessage(const char* text) {
  if (TBatchProc* batch = TBatchProc::pBatch.load()) {
    batch->Report(text);
    return 0;
  }
  ShowMessageBox(text, platform::kMbIconExclamation | platform::kMbSetForeground);
  return -1;
}

int32_t ShowMessageBox(const char* text, uint32_t flags) {
  platform::WindowHandle owner = longOperationOwner.load();
  if (owner == 0) owner = GetMainWindow(1);
  const AppKind kind = CurrentAppKind();
  // The desktop is only asked for when no owner was found.
  if (owner == 0 && (kind == kAppC || kind == kAppD) && !platform::OpenInputDesktop()) {
    WriteClientLine(text, nullptr, true);
    return 0;
  }
  return HostMessageBox(reinterpret_cast<void*>(static_cast<uintptr_t>(owner)), text, "Galvorn",
                        flags);
}

void PublishLongOperationOwner(platform::WindowHandle owner) { longOperationOwner = owner; }

void InstallErrorMessageSink() { SetErrorMessageSink(ShowErrorMessage); }
