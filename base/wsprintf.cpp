#include "base/wsprintf.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/strprintf.h"
#include "platform/text.h"

namespace {

struct Directive {
  std::string flags;   // as written, of "-#0"
  int width = 0;
  int precision = -1;  // -1: none
  char size = 0;       // 'h', 'l' or 0
  char type = 0;
};

int ReadNumber(const char*& p) {
  int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (n < 100000) n = n * 10 + (*p - '0');
  return n;
}

// Parses after the '%'; false when the format ends inside the directive.
bool Parse(const char*& p, Directive& d) {
  for (; *p == '-' || *p == '#' || *p == '0'; ++p) d.flags += *p;
  d.width = ReadNumber(p);
  if (*p == '.') {
    ++p;
    d.precision = ReadNumber(p);
  }
  if (*p == 'h' || *p == 'l') d.size = *p++;
  if (!*p) return false;
  d.type = *p++;
  return true;
}

void AppendPadded(std::string& out, const Directive& d, std::string_view text) {
  const size_t pad = static_cast<size_t>(d.width) > text.size() ? d.width - text.size() : 0;
  const bool left = d.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// The number through the C library with the same flags, as a 64-bit value.
std::string Number(const Directive& d, long long value) {
  std::string format = "%";
  for (char flag : d.flags)
    if (flag != '#' || d.type == 'x' || d.type == 'X') format += flag;
  if (d.width > 0) format += std::to_string(d.width);
  if (d.precision >= 0) format.append(".").append(std::to_string(d.precision));
  format += "ll";
  format += d.type == 'i' ? 'd' : d.type;
  return StrPrintf(format.c_str(), value);
}

bool IsWide(const Directive& d, char narrowType) {
  return d.type == narrowType ? d.size == 'l' : d.size != 'h';
}

void Append(std::string& out, const Directive& d, va_list& args) {
  switch (d.type) {
    case 'd':
    case 'i': {
      const int value = va_arg(args, int);
      out += Number(d, d.size == 'h' ? static_cast<short>(value) : value);
      return;
    }
    case 'u':
    case 'x':
    case 'X': {
      const unsigned value = va_arg(args, unsigned);
      out += Number(d, d.size == 'h' ? static_cast<unsigned short>(value) : value);
      return;
    }
    case 'c':
    case 'C': {
      const int c = va_arg(args, int);
      const char narrow =
          IsWide(d, 'c') ? platform::Utf16ToW1252(static_cast<char16_t>(c)) : static_cast<char>(c);
      AppendPadded(out, d, std::string_view(&narrow, 1));
      return;
    }
    case 's':
    case 'S': {
      const size_t limit = d.precision >= 0 ? static_cast<size_t>(d.precision) : std::string::npos;
      std::string text;
      if (IsWide(d, 's')) {
        const char16_t* wide = va_arg(args, const char16_t*);
        text = wide ? platform::Utf16ToW1252(wide) : "(null)";
      } else {
        const char* narrow = va_arg(args, const char*);
        text = narrow ? narrow : "(null)";
      }
      AppendPadded(out, d, std::string_view(text).substr(0, limit));
      return;
    }
    case 'p': {
      const auto address = reinterpret_cast<uintptr_t>(va_arg(args, void*));
      AppendPadded(out, d, StrPrintf("%0*llX", static_cast<int>(2 * sizeof(void*)),
                                     static_cast<unsigned long long>(address)));
      return;
    }
    default:
      out += d.type;  // %% and the types we do not know
  }
}

}  // namespace

uint32_t FormatWindowsVa(char* buffer, uint32_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  va_list list;
  va_copy(list, args);
  std::string out;
  for (const char* p = format; *p && out.size() < size;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    ++p;
    Directive d;
    if (!Parse(p, d)) break;
    Append(out, d, list);
  }
  va_end(list);
  const uint32_t n = out.size() < size ? static_cast<uint32_t>(out.size()) : size - 1;
  out.copy(buffer, n);
  buffer[n] = '\0';
  return n;
}
