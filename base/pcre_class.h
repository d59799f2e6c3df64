#pragma once
// Regular expressions over the PCRE2 library, with Windows-1252 character
// tables: accented letters are letters (\w, [[:alpha:]]) and have their other
// case (caseless matching of "É" and "é"). Callers speak PCRE's (version 1)
// option bits and match results, translated here to and from PCRE2's.
// TClass_PCRE objects are not shared between threads.
#include "base/export.h"

// PCRE2's compiled pattern (pcre2_code of the 8-bit library).
struct pcre2_real_code_8;

// PCRE's option bits: the compile options, all translated. With the same
// spelling as pcre.h, so that both headers may be included.
#define PCRE_CASELESS           0x00000001
#define PCRE_MULTILINE          0x00000002
#define PCRE_DOTALL             0x00000004
#define PCRE_EXTENDED           0x00000008
#define PCRE_ANCHORED           0x00000010
#define PCRE_DOLLAR_ENDONLY     0x00000020
#define PCRE_EXTRA              0x00000040
#define PCRE_UNGREEDY           0x00000200
#define PCRE_UTF8               0x00000800
#define PCRE_NO_AUTO_CAPTURE    0x00001000
#define PCRE_NO_UTF8_CHECK      0x00002000
#define PCRE_AUTO_CALLOUT       0x00004000
#define PCRE_NEVER_UTF          0x00010000
#define PCRE_NO_AUTO_POSSESS    0x00020000
#define PCRE_FIRSTLINE          0x00040000
#define PCRE_DUPNAMES           0x00080000
#define PCRE_NEWLINE_CR         0x00100000
#define PCRE_NEWLINE_LF         0x00200000
#define PCRE_NEWLINE_CRLF       0x00300000
#define PCRE_NEWLINE_ANY        0x00400000
#define PCRE_NEWLINE_ANYCRLF    0x00500000
#define PCRE_BSR_ANYCRLF        0x00800000
#define PCRE_BSR_UNICODE        0x01000000
#define PCRE_JAVASCRIPT_COMPAT  0x02000000
#define PCRE_NO_START_OPTIMIZE  0x04000000
#define PCRE_UCP                0x20000000

// PCRE's match results below zero, as TClass_PCRE::exec gives them.
#define PCRE_ERROR_NOMATCH          (-1)
#define PCRE_ERROR_NULL             (-2)
#define PCRE_ERROR_NOMEMORY         (-6)
#define PCRE_ERROR_MATCHLIMIT       (-8)
#define PCRE_ERROR_BADUTF8         (-10)
#define PCRE_ERROR_BADUTF8_OFFSET  (-11)
#define PCRE_ERROR_INTERNAL        (-14)
#define PCRE_ERROR_BADCOUNT        (-15)
#define PCRE_ERROR_RECURSIONLIMIT  (-21)
#define PCRE_ERROR_BADOFFSET       (-24)
#define PCRE_ERROR_BADLENGTH       (-32)

// The compiled pattern (release it with PCRE2's pcre2_code_free), or null
// when it does not compile or `options` holds a bit PCRE does not compile
// with; the error text and offset are not passed on.
TRM_EXPORT pcre2_real_code_8* wp_pcre_compile(const char* pattern, int options);

class TRM_EXPORT TClass_PCRE {
 public:
  TClass_PCRE() = default;
  ~TClass_PCRE();
  TClass_PCRE(const TClass_PCRE&) = delete;
  TClass_PCRE& operator=(const TClass_PCRE&) = delete;

  // Compiles `pattern` into the object (freeing the one held) and matches it
  // as exec does; -1, holding no pattern, when it does not compile.
  int run(const char* pattern, int options, const char* subject, int length, int startOffset,
          int* ovector, int ovecSize);
  // Matches the held pattern against `length` bytes of `subject` from
  // `startOffset`, as PCRE's pcre_exec does with no match options: the
  // offsets go into the first two thirds of `ovector` (an unset group as
  // -1, -1); the result is the captured pairs plus one, 0 when the vector is
  // too small, a negative PCRE code when there is no match (with a bad UTF-8
  // subject: the bad character's offset and PCRE's reason code in the first
  // pair); -1 when no pattern is held.
  int exec(const char* subject, int length, int startOffset, int* ovector, int ovecSize);

  pcre2_real_code_8* compiled = nullptr;
};
