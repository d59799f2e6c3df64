#pragma once
// The clipboard as an in-process store of byte blocks by format. One thread
// at a time has it open; changes need it open on the calling thread.
#include <cstdint>
#include <optional>
#include <string>

#include "base/export.h"
#include "platform/window.h"

namespace platform TRM_EXPORT {

// Formats keep their Windows values.
enum ClipboardFormat : uint32_t { kCfText = 1 };

// False while it is open already.
bool OpenClipboard(WindowHandle owner);
bool CloseClipboard();  // false when the calling thread did not open it
bool EmptyClipboard();  // needs it open
// Stores the block under `format`, replacing one stored before; needs it open.
bool SetClipboardData(uint32_t format, std::string data);
// The block of `format`, nullopt when none (no need to open it here).
std::optional<std::string> GetClipboardData(uint32_t format);

}  // namespace platform
