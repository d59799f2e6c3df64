#pragma once
// A request whose answer has a length of its own (a file image, a chunk):
// the answer's bytes exactly as they arrived, through the request slot
// (datamodel/db_request.h) as 1-byte records, so that a result that promises
// more bytes than came is seen.
#include <cstdint>
#include <vector>

#include "base/collect.h"
#include "datamodel/db_request.h"

// The request's result; `answer` holds what came (empty for a negative
// result). The first form sends through `call` instead of the slot.
int32_t CallForBytes(const NetCallFunction& call, uint32_t code, const void* input, uint32_t inputSize,
                     std::vector<unsigned char>& answer);
int32_t CallForBytes(uint32_t code, const void* input, uint32_t inputSize,
                     std::vector<unsigned char>& answer);
// The same through the slot into a collection of 1-byte items, emptied
// first: its block is kept, so a loop of requests reuses it and its bytes
// are the answer's only copy.
int32_t CallForBytes(uint32_t code, const void* input, uint32_t inputSize, TCollect& answer);
