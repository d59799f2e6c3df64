#pragma once
// The site-wide settings kept by the server: named parameters, each with an
// optional key, read with request 0x20025 and written with 0x20026. Texts
// are Windows-1252.
#include <cstdint>

#include "base/export.h"

inline constexpr uint32_t kGetParamRequest = 0x20025;
inline constexpr uint32_t kSetParamRequest = 0x20026;

// Makes these the data model's parameter functions (datamodel/client_seams.h).
void InstallParamSeams();

extern "C" {
// The value of parameter `name` (`key` may be null) into `output`: with a
// size of 1 or more, at most size - 1 characters and a NUL, the result then
// at most size - 1; nothing is written for a size of 0; with size -1 the
// request call allocates the value (with its NUL) and stores its address in
// *output (a char**), which the caller frees with delete[]. Returns the
// value's length, 0 or less when there is none (the buffer then holds an
// empty text). Any other negative size is refused with -1, nothing sent;
// a null output is asked with no output.
TRM_EXPORT int32_t NetCall_GetParam(const char* name, const char* key, void* output, int32_t size);
// Writes the parameter (a null key or value sent as an empty text); the
// request's result.
TRM_EXPORT int32_t NetCall_SetParam(const char* name, const char* key, const char* value);
}
