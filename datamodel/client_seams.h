#pragma once
// What the data model asks of the NetCall client, as replaceable slots that
// the client fills at start-up (each setter returns the previous function;
// an empty one restores the default). Until then the defaults answer as a
// client without a server: no parameter (GetParam 0 and an empty text,
// SetParam -1), application kind 'A', the workstation name "".
// Error boxes need no slot here: they go through the process's error sink
// (base/error_sink.h), which the client makes batch-aware. Thread-safe.
#include <cstdint>
#include <functional>
#include <string>

#include "base/export.h"

namespace clientseam {

// NetCall_GetParam: the parameter `name` of `section` into `value` (at most
// size - 1 characters and the NUL); its length, or 0 when absent.
using GetParamFunction = std::function<int32_t(const char* section, const char* name, char* value, int32_t size)>;
// NetCall_SetParam: 0 on success, negative on failure.
using SetParamFunction = std::function<int32_t(const char* section, const char* name, const char* value)>;
// The application kind letter of the host program.
using AppKindFunction = std::function<char()>;
// The workstation's name.
using PosteNameFunction = std::function<std::string()>;

TRM_EXPORT GetParamFunction SetGetParam(GetParamFunction function);
TRM_EXPORT SetParamFunction SetSetParam(SetParamFunction function);
TRM_EXPORT AppKindFunction SetAppKind(AppKindFunction function);
TRM_EXPORT PosteNameFunction SetPosteName(PosteNameFunction function);

TRM_EXPORT int32_t GetParam(const char* section, const char* name, char* value, int32_t size);
TRM_EXPORT int32_t SetParam(const char* section, const char* name, const char* value);
TRM_EXPORT char AppKind();
TRM_EXPORT std::string PosteName();

}  // namespace clientseam
