#include <algorithm>

#include "base/bounded_text.h"
#include "base/intl.h"

char* Intl::PrintShortDateTime(TDTime time, char* buffer, uint32_t flags, int32_t spaces) {
  const std::size_t size = kDateSize + static_cast<std::size_t>(std::max(spaces, 1)) + kTimeSize;
  return PrintShortDateTime(time, std::span(buffer, size), flags, spaces);
}

char* Intl::PrintShortDateTime(TDTime time, std::span<char> out, uint32_t flags, int32_t spaces) {
  BoundedText writer(out);
  if (time == 0) return out.data();
  char date[kDateSize];
  char clock[kTimeSize];
  writer.Append(PrintDate(GetDate(time), std::span(date), 0));
  writer.Append(static_cast<std::size_t>(std::max(spaces, 1)), ' ');
  writer.Append(PrintTime(time, std::span(clock), flags));
  return out.data();
}
