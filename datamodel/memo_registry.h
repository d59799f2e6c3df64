#pragma once
// The memo blocks that a tab-separated line read with the memo form of
// DB_Str2Data leaves in its type-60 fields. A field holds a 32-bit handle
// (0: no memo); the block belongs to the caller, who frees it with
// DB_FreeMemo. An unknown or freed handle reads as no memo. At most
// kMaxMemos blocks are held at once: beyond, a field gets 0. Safe from any
// thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/export.h"

namespace memo {

constexpr std::size_t kMaxMemos = 1 << 17;

// Keeps a copy of `text` and returns its handle, or 0 when kMaxMemos are held.
TRM_EXPORT uint32_t Store(std::string_view text);
// The number of blocks held.
TRM_EXPORT std::size_t Count();

}  // namespace memo

extern "C" {

// Copies the memo's text into `text` (at most size - 1 characters and the
// NUL) and returns the text's full length; 0 and an empty text for no memo.
TRM_EXPORT int32_t DB_ReadMemo(uint32_t handle, char* text, int32_t size);
// Frees the memo; nothing for an unknown handle.
TRM_EXPORT void DB_FreeMemo(uint32_t handle);

}  // extern "C"
