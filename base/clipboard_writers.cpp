#include "base/clipboard_writers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/clipboard.h"

TGlobalBuffer::TGlobalBuffer(int32_t size) { Grow(static_cast<uint32_t>(size)); }

TGlobalBuffer::TGlobalBuffer() : TGlobalBuffer(4000) {}

TGlobalBuffer::~TGlobalBuffer() = default;

int32_t TGlobalBuffer::Grow(uint32_t size) {
  std::unique_ptr<std::vector<char>> block;
  try {
    block = std::make_unique<std::vector<char>>(size, '\0');
  } catch (const std::bad_alloc &) {
    status = -1;
    return status;
  }
  const uint32_t written = memory ? Written() : 0;
  if (memory) std::memcpy(block->data(), memory->data(), written);
  memory = std::move(block);
  allocSize = size;
  freeSize = allocSize - written;
  writePos = memory->data() + written;
  status = 0;
  return 0;
}

int32_t TGlobalBuffer::Append(const void *data, int32_t length) {
  if (status != 0) return status;
  const auto bytes = static_cast<uint32_t>(length);
  if (bytes >= freeSize && Grow((memory ? Written() : 0) + bytes + 1) != 0) return status;
  std::memcpy(writePos, data, bytes);
  writePos += bytes;
  freeSize -= bytes;
  return 0;
}

std::string_view TGlobalBuffer::Text() const {
  return memory ? std::string_view(memory->data(), Written()) : std::string_view();
}

char TGlobalBuffer::Terminator() const { return memory && freeSize > 0 ? *writePos : '\0'; }

int32_t TGlobalBuffer::SetClipboardText(platform::WindowHandle owner) {
  if (!memory || !platform::OpenClipboard(owner)) return 1;
  platform::EmptyClipboard();
  platform::SetClipboardData(platform::kCfText, std::string(Text()));
  platform::CloseClipboard();
  memory.reset();
  writePos = nullptr;
  allocSize = freeSize = 0;
  return 0;
}

TPutClipText &TPutClipText::operator<<(const char *text) {
  Append(text, static_cast<int32_t>(std::strlen(text)));
  return *this;
}

int32_t TPutClipText::GetWindowTextA(platform::WindowHandle window) {
  const std::string text = platform::GetWindowText(window);
  return Append(text.data(), static_cast<int32_t>(text.size()));
}

TPutClipExcelLike &TPutClipExcelLike::operator<<(const char *cell) {
  if (status != 0) return *this;
  const auto length = static_cast<uint32_t>(std::strlen(cell));
  if (length + 1 >= freeSize && Grow((memory ? Written() : 0) + length + 1 + 1) != 0) return *this;
  std::memcpy(writePos, cell, length);
  writePos[length] = '\t';
  writePos += length + 1;
  freeSize -= length + 1;
  return *this;
}

TPutClipExcelLike &NewLine(TPutClipExcelLike &table) {
  if (table.status != 0) return table;
  // A buffer without a block (handed to the clipboard) starts a new one.
  const uint32_t wanted = table.allocSize == 0 ? 16 : table.allocSize * 3 / 2;
  if (table.freeSize < 2 && table.Grow(std::max(wanted, table.Written() + 3)) != 0) return table;
  if (table.Written() > 0) {
    --table.writePos;
    ++table.freeSize;
  }
  table.writePos[0] = '\r';
  table.writePos[1] = '\n';
  table.writePos += 2;
  table.freeSize -= 2;
  return table;
}
