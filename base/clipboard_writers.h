#pragma once
// Texts and tables for the clipboard. A TGlobalBuffer collects bytes in one
// zero-filled block that grows as needed (at least one zero byte always
// follows the text) and hands it to the clipboard as text; TPutClipExcelLike
// writes cells separated by TABs and rows ended by CR LF, as spreadsheets read.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/export.h"
#include "platform/window.h"

class TRM_EXPORT TGlobalBuffer {
 public:
  // `size` bytes to start with; status −1 when they cannot be had.
  explicit TGlobalBuffer(int32_t size);
  // The default construction the host programs use: 4000 bytes.
  TGlobalBuffer();
  ~TGlobalBuffer();
  TGlobalBuffer(const TGlobalBuffer &) = delete;
  TGlobalBuffer &operator=(const TGlobalBuffer &) = delete;

  // 0 on success, else status (every write is refused once status is −1).
  int32_t Append(const void *data, int32_t length);
  // Gives the block to the clipboard as text: 0, or 1 when there is no block or
  // the clipboard cannot be opened (the text then stays here).
  int32_t SetClipboardText(platform::WindowHandle owner);

  int32_t Status() const { return status; }
  uint32_t AllocSize() const { return allocSize; }
  uint32_t FreeSize() const { return freeSize; }
  bool HasBlock() const { return memory != nullptr; }
  // The text written so far.
  std::string_view Text() const;
  // The block's byte after the text (always 0).
  char Terminator() const;

 protected:
  // 0, or −1 when the allocation fails (the old block then stays).
  int32_t Grow(uint32_t size);
  uint32_t Written() const { return allocSize - freeSize; }

  int32_t status = 0;
  std::unique_ptr<std::vector<char>> memory;
  char *writePos = nullptr;
  uint32_t allocSize = 0;
  uint32_t freeSize = 0;
};

class TRM_EXPORT TPutClipText : public TGlobalBuffer {
 public:
  using TGlobalBuffer::TGlobalBuffer;
  TPutClipText &operator<<(const char *text);
  // Appends the window's text: 0, else status.
  int32_t GetWindowTextA(platform::WindowHandle window);
};

class TRM_EXPORT TPutClipExcelLike : public TGlobalBuffer {
 public:
  using TGlobalBuffer::TGlobalBuffer;
  // The cell and a TAB.
  TPutClipExcelLike &operator<<(const char *cell);
  friend TRM_EXPORT TPutClipExcelLike &NewLine(TPutClipExcelLike &table);
};

// Ends the row: the TAB behind its last cell becomes CR LF.
TRM_EXPORT TPutClipExcelLike &NewLine(TPutClipExcelLike &table);
