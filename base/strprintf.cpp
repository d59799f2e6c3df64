#include "base/strprintf.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/text.h"

std::string StrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    text.assign(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    text.resize(std::char_traits<char>::length(text.c_str()));
  }
  va_end(args);
  return text;
}

namespace {

// The argument list, passed by reference between the formatter's steps.
struct Arguments {
  va_list list;
};

enum class Length { kDefault, kChar, kShort, kLong, kLongLong, kSize };

struct Directive {
  std::string flags;   // as written, each of "-+ #0"
  int width = 0;
  int precision = -1;  // -1: none
  Length length = Length::kDefault;
  char16_t conversion = 0;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Digits at `p`, advancing past them; huge values stop growing.
int ReadNumber(const char16_t*& p) {
  int n = 0;
  for (; IsDigit(*p); ++p)
    if (n < INT_MAX / 10 - 9) n = n * 10 + (*p - u'0');
  return n;
}

// Parses the directive after its '%'; false when the format ends inside it.
bool Parse(const char16_t*& p, Arguments& args, Directive& d) {
  for (; *p && std::u16string_view(u"-+ #0").find(*p) != std::u16string_view::npos; ++p)
    d.flags += static_cast<char>(*p);
  if (*p == u'*') {
    ++p;
    const long long width = va_arg(args.list, int);
    if (width < 0) d.flags += '-';
    d.width = static_cast<int>(std::min<long long>(width < 0 ? -width : width, INT_MAX));
  } else {
    d.width = ReadNumber(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      d.precision = std::max(va_arg(args.list, int), -1);
    } else {
      d.precision = ReadNumber(p);
    }
  }
  if (*p == u'h') {
    ++p;
    d.length = Length::kShort;
    if (*p == u'h') {
      ++p;
      d.length = Length::kChar;
    }
  } else if (*p == u'l') {
    ++p;
    d.length = Length::kLong;
    if (*p == u'l') {
      ++p;
      d.length = Length::kLongLong;
    }
  } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
    p += 3;
    d.length = Length::kLongLong;
  } else if (*p == u'z') {
    ++p;
    d.length = Length::kSize;
  }
  if (!*p) return false;
  d.conversion = *p++;
  return true;
}

void AppendAscii(std::u16string& out, std::string_view text) { out.append(text.begin(), text.end()); }

// Appends `text`, padded with blanks to the directive's width.
void AppendPadded(std::u16string& out, const Directive& d, std::u16string_view text) {
  const size_t pad = static_cast<size_t>(d.width) > text.size() ? d.width - text.size() : 0;
  const bool left = d.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

// The directive as a narrow printf format for one value of the given length.
std::string NarrowFormat(const Directive& d, const char* length) {
  std::string format = "%" + d.flags;
  if (d.width > 0) format += std::to_string(d.width);
  if (d.precision >= 0) format.append(".").append(std::to_string(d.precision));
  return format + length + static_cast<char>(d.conversion);
}

long long SignedArgument(Arguments& args, Length length) {
  switch (length) {
    case Length::kChar: return static_cast<signed char>(va_arg(args.list, int));
    case Length::kShort: return static_cast<short>(va_arg(args.list, int));
    case Length::kLongLong: return va_arg(args.list, long long);
    case Length::kSize: return va_arg(args.list, ptrdiff_t);
    default: return va_arg(args.list, int);  // `l` is the 32-bit Windows long
  }
}

unsigned long long UnsignedArgument(Arguments& args, Length length) {
  switch (length) {
    case Length::kChar: return static_cast<unsigned char>(va_arg(args.list, unsigned));
    case Length::kShort: return static_cast<unsigned short>(va_arg(args.list, unsigned));
    case Length::kLongLong: return va_arg(args.list, unsigned long long);
    case Length::kSize: return va_arg(args.list, size_t);
    default: return va_arg(args.list, unsigned);
  }
}

void AppendString(std::u16string& out, const Directive& d, Arguments& args) {
  const bool narrow = d.conversion == u's' ? d.length == Length::kShort : d.length != Length::kLong;
  const size_t limit = d.precision >= 0 ? static_cast<size_t>(d.precision) : SIZE_MAX;
  if (narrow) {
    const char* text = va_arg(args.list, const char*);
    if (!text) text = "(null)";
    size_t n = 0;
    while (n < limit && text[n]) ++n;
    AppendPadded(out, d, platform::W1252ToUtf16(std::string_view(text, n)));
  } else {
    const char16_t* text = va_arg(args.list, const char16_t*);
    if (!text) text = u"(null)";
    size_t n = 0;
    while (n < limit && text[n]) ++n;
    AppendPadded(out, d, std::u16string_view(text, n));
  }
}

// Formats one directive; false when the conversion is not one we know.
bool AppendDirective(std::u16string& out, const Directive& d, Arguments& args) {
  switch (d.conversion) {
    case u'd':
    case u'i':
      AppendAscii(out, StrPrintf(NarrowFormat(d, "ll").c_str(), SignedArgument(args, d.length)));
      return true;
    case u'u':
    case u'x':
    case u'X':
    case u'o':
      AppendAscii(out, StrPrintf(NarrowFormat(d, "ll").c_str(), UnsignedArgument(args, d.length)));
      return true;
    case u'e':
    case u'E':
    case u'f':
    case u'g':
    case u'G':
      AppendAscii(out, StrPrintf(NarrowFormat(d, "").c_str(), va_arg(args.list, double)));
      return true;
    case u'c': {
      const int c = va_arg(args.list, int);
      const char16_t unit = d.length == Length::kShort
                                ? platform::W1252ToUtf16(static_cast<unsigned char>(c))
                                : static_cast<char16_t>(c);
      AppendPadded(out, d, std::u16string_view(&unit, 1));
      return true;
    }
    case u's':
    case u'S':
      AppendString(out, d, args);
      return true;
    case u'p': {
      const auto address = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
      const std::string hex = StrPrintf("%0*llX", static_cast<int>(2 * sizeof(void*)),
                                        static_cast<unsigned long long>(address));
      AppendPadded(out, d, std::u16string(hex.begin(), hex.end()));
      return true;
    }
    case u'%':
      out += u'%';
      return true;
    default:
      return false;
  }
}

}  // namespace

std::u16string WStrPrintf(const char16_t* format, ...) {
  Arguments args;
  va_start(args.list, format);
  std::u16string out;
  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    const char16_t* start = p++;
    Directive d;
    const bool complete = Parse(p, args, d);
    if (!complete || !AppendDirective(out, d, args)) out.append(start, p);
  }
  va_end(args.list);
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}
