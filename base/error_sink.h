#pragma once
// The process's one sink for the base library's user-facing error texts. The
// NetCall client installs its message sink here (batch-aware); until then a
// text is shown as the client shows it outside batch mode: an OK box with the
// exclamation icon, brought to the foreground, under the product's caption,
// drawn through HostMessageBox (base/host_hooks.h), and the result is -1
// whatever the answer.
//
// This holds only the sink: the error texts of the string table and their
// formatting are built on it.
#include <cstdint>
#include <functional>

#include "base/export.h"

// The sink gets a Windows-1252 text and returns -1 when the text went to a
// box, 0 when a batch took it.
using ErrorMessageSink = std::function<int32_t(const char* text)>;

// Installs a sink; an empty one restores the default. Returns the previous sink.
TRM_EXPORT ErrorMessageSink SetErrorMessageSink(ErrorMessageSink sink);

// Hands `text` to the current sink and returns its result (thread-safe).
TRM_EXPORT int32_t ShowErrorText(const char* text);
