#pragma once
// The block the login's self-update hands to the server's update library:
// its entry "RunUpdate" receives it by value and returns non-zero on
// success. The first 2568 bytes are laid out as the original 32-bit block;
// the seven fields after them hold native pointers (the block never leaves
// the process), each at a fixed offset.
#include <cstddef>
#include <cstdint>

struct UpdateParams {
  uint32_t appKind;            // AppKind of NetCallInit
  uint32_t loginFlags;         // flags of the login that runs the step
  char version[512];           // "8.1.78"
  char16_t serverUrl[512];     // UTF-16, empty when not connected
  char16_t channelName[512];   // UTF-16, "GV17" when none is configured
  char* errorText;             // 1024 zeroed bytes for the library's error text
  uint32_t errorTextSize;      // 1024
  unsigned char* exitRequest;  // 0; set non-zero to end the process
  uintptr_t mainWindow;        // 0 when none
  void (*log)(const char* text);
  int32_t (*messageBox)(const char* text, uint32_t flags);
  void (*fatalClose)();
};
static_assert(offsetof(UpdateParams, loginFlags) == 4);
static_assert(offsetof(UpdateParams, version) == 8);
static_assert(offsetof(UpdateParams, serverUrl) == 520);
static_assert(offsetof(UpdateParams, channelName) == 1544);
static_assert(offsetof(UpdateParams, errorText) == 2568);
static_assert(offsetof(UpdateParams, errorTextSize) == 2576);
static_assert(offsetof(UpdateParams, exitRequest) == 2584);
static_assert(offsetof(UpdateParams, mainWindow) == 2592);
static_assert(offsetof(UpdateParams, log) == 2600);
static_assert(offsetof(UpdateParams, messageBox) == 2608);
static_assert(offsetof(UpdateParams, fatalClose) == 2616);
static_assert(sizeof(UpdateParams) == 2624);

constexpr uint32_t kUpdateErrorTextSize = 1024;

extern "C" {
using RunUpdateFunction = int32_t (*)(UpdateParams params);
}
