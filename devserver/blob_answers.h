#pragma once
// The development server's answers for blobs and purchasing-group
// catalogues, kept in tables of its store:
// - 0x110000 {u32 blob id, u32 flag, data}: the blob written under its id
//   (a new id, the largest + 1, for id 0); result the id. Data of 16 MiB or
//   more, an id above 0x7FFFFFF9 or no id left get the failure answer.
// - 0x100000 {u32 blob id}: result the blob's size, no data.
// - 0x100001, 0x100003 {u32 blob id}: the blob's data, result its size (the
//   flag bit 0x2 of the read is not read). A blob that is not there:
//   0x7FFFFFFB.
// - 0xF00C7 {u32 number, u32 type} pairs ending with {0, type}: every type
//   named keeps exactly the numbers sent with it; at most 65536 pairs.
// Every input is peer data: its size is checked before anything is read.
#include <cstddef>
#include <cstdint>

#include "devserver/answers.h"

namespace devserver {

constexpr uint32_t kMaxBlobBytes = 0x1000000 - 1;
constexpr uint32_t kLastBlobId = 0x7FFFFFF9;
constexpr size_t kMaxCataloguePairs = 65536;

// The answer to a blob request (classes 0x10 and 0x11).
Reply AnswerBlob(Answers& answers, Store& store, uint32_t code, const uint8_t* input, size_t size);
// The answer to 0xF00C7.
Reply AnswerCatalogueTypes(Answers& answers, Store& store, uint32_t code, const uint8_t* input, size_t size);

}  // namespace devserver
