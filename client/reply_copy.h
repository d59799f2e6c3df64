#pragma once
// A reply's decoding: its result word (word 0 of its NetCall trailer), its
// payload, and the payload copied to the caller's output in the four forms
// of the output size: 0 nothing; 0xFFFFFFFF a block the library allocates
// (with malloc, one 0 byte after the data; the caller frees it) whose
// address is stored where `output` points; 0xFFFF0000 + n the records of n
// bytes (0: the item size) appended to the TCollect or TLCollect `output`
// points at; any other size a buffer of that many bytes, the data cut to it.
#include <cstdint>
#include <string>

#include "Network/message_buffer.h"

inline constexpr uint32_t kOutputAllocated = 0xFFFFFFFF;
inline constexpr uint32_t kOutputCollection = 0xFFFF0000;

// Writes nothing for no data.
void CopyReplyData(const void* data, uint32_t length, void* output, uint32_t outputSize);

// False for a reply without a valid trailer. Otherwise `result` is its word
// 0, `data` and `length` (each may be null) its payload, which is copied to
// the output when the result is not negative.
bool DecodeReply(const CMessageBuffer& reply, void* output, uint32_t outputSize, int32_t& result,
                 const uint8_t** data, uint32_t* length);

// A server text: up to its first NUL, or the whole payload without one.
std::string ServerText(const uint8_t* data, uint32_t length);

// Zeroes an ordinary output (a size neither 0 nor a collection or allocated
// form), as a failed request leaves it.
void ZeroOrdinaryOutput(void* output, uint32_t outputSize);
