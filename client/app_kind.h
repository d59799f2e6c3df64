#pragma once
// The calling program's kind and name, declared by NetCallInit, the server's
// version text met at login, and the small exports that read the ini named
// by szINIFILE. Texts are Windows-1252.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/export.h"

// Kinds: 0 the main program (W), 2 (S), 3 (O), 4 (C) and 6 (D) the programs
// without a user window, 5 any other letter and before NetCallInit.
enum AppKind : int32_t {
  kAppMain = 0,
  kAppS = 2,
  kAppO = 3,
  kAppC = 4,
  kAppUndeclared = 5,
  kAppD = 6,
};

AppKind CurrentAppKind();
// Kind 5 and an empty name, as at load.
void ResetAppKind();

// Stores the server's version text (at most 9 characters), as the login does.
void SetServerVersion(std::string_view version);

// The text with "\" before each character of "()[].\,^{}|?*$+-<>".
std::string EncodePatternForRegExp(std::string_view source);

extern "C" {
// Declares the kind (the text's first letter, compared as it is) and the
// name (the next 9 characters at most); clears the server version text.
// Returns the stored name. A null text changes nothing.
TRM_EXPORT const char* NetCallInit(const char* kindAndName);
// "W", "S", "O", "C" or "D" for the declared kind; 0 for kind 5.
TRM_EXPORT char GetAppKindLetter();
// [NetCall] ChannelName of szINIFILE: written (non-zero on success) and read
// (empty by default, at most size - 1 characters; nothing for size 0).
TRM_EXPORT int32_t SetChannelName(const char* name);
TRM_EXPORT char* GetChannelName(char* buffer, int32_t size);
// [NetCall] TICK_DB in ms: a value from 1 to 30000, else 5990.
TRM_EXPORT int32_t GetTICK_DB();
// The server version text, at most min(size, 10) - 1 characters and a NUL.
TRM_EXPORT char* GetServerVersion(char* buffer, int32_t size);
// EncodePatternForRegExp into `destination`, which must hold 2 x the
// source's length + 1 bytes; returns the destination's terminating NUL.
TRM_EXPORT char* EncodePattern4RegExp(char* destination, const char* source);
}
