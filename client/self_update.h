#pragma once
// The self-update that the login runs before its first request: the server
// compares the MD5 of the update library beside the host program
// ("dadazeru.dll") with its own copy and answers nothing to do, run the
// local copy, or a new image to put in place first. The library must carry
// a valid signature (platform/code_trust.h): a new image that does not is
// never put in place, and a local copy that does not is never loaded. Its
// entry RunUpdate gets the block of client/update_params.h.
#include <cstdint>
#include <string>

// Request 0x20000: the magic, then the MD5 of the file at the native path
// (16 zeros when it cannot be read).
struct SelfUpdateRequest {
  uint32_t magic;
  unsigned char digest[16];
};
static_assert(sizeof(SelfUpdateRequest) == 20);

constexpr uint32_t kSelfUpdateRequest = 0x20000;
constexpr int32_t kSelfUpdateNothing = 0x7FFFFFFE;
constexpr int32_t kSelfUpdateServerError = 0x7FFFFFFF;
constexpr char kUpdateLibraryName[] = "dadazeru.dll";
constexpr char kClientVersion[] = "8.1.78";

SelfUpdateRequest MakeSelfUpdateRequest(const std::string& nativePath);

// True when the login may go on. Kinds 'C' and 'D' send nothing. When the
// library asks for it the process ends with exit code 1 and this does not
// return.
bool RunSelfUpdate(uint32_t loginFlags);
// Checks, loads and runs the library at the native path.
bool RunUpdateLibrary(const std::string& nativePath, uint32_t loginFlags);

// Ends the process at once with exit code 1, its streams flushed.
[[noreturn]] void EndProcessForUpdate();

// The services handed to the library; the fatal close is the host's
// "FatalClose0" when it exports one.
void UpdateLogProc(const char* text);
int32_t UpdateMessageBoxProc(const char* text, uint32_t flags);
void UpdateFatalCloseProc();
