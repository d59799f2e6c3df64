/*
 * Answers the requests for numbered binary objects (write, size, data) and the one that replaces
 * the lists of catalogue numbers by type. Sizes and limits are checked before the input is read or
 * the store touched. Refusals go through Answers::Fail, while a missing object is the plain result
 * kNoRow.
 */
#include "devserver/blob_answers.h"

#include <map>
#include <vector>

#include "base/little_endian.h"
#include "base/strprintf.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace devserver {
namespace {

constexpr uint32_t kBlobWrite = 0x110000;
constexpr uint32_t kBlobData = 0x1;  // of the reads: the data, else the size

Reply WriteBlob(Answers& answers, Store& store, uint32_t code, const uint8_t* input, size_t size) {
  if (size < 8) return answers.Fail(kMalformedRequest, code, size, "en-tête incomplet"_w1252);
  // The subtraction cannot wrap, because shorter inputs were refused above. Exactly 8 bytes is
  // valid and stores an empty object.
  if (size - 8 > kMaxBlobBytes) return answers.Fail(kMalformedRequest, code, size, "objet trop grand");
  uint32_t id = LoadLittle<uint32_t>(input);
  if (id > kLastBlobId) return answers.Fail(kMalformedRequest, code, size, StrPrintf("objet %u hors limites", id));
  // Id 0 asks for a new number, one above the highest in use: after 41 comes 42. The limit is
  // tested first so that the new id stays within kLastBlobId.
  if (id == 0) {
    const uint32_t last = store.LastBlobId();
    if (last >= kLastBlobId) return answers.Fail(kStoreFailure, code, size, "plus de numéro d'objet libre"_w1252);
    id = last + 1;
  }
  const Store::Blob blob{LoadLittle<uint32_t>(input + 4), Bytes(input + 8, input + size)};
  if (!store.PutBlob(id, blob)) return answers.Fail(kStoreFailure, code, size, store.LastError());
  // The result carries the id, the only way the client learns a number assigned here.
  return {static_cast<int32_t>(id), {}};
}

}  // namespace

Reply AnswerBlob(Answers& answers, Store& store, uint32_t code, const uint8_t* input, size_t size) {
  if (code == kBlobWrite) return WriteBlob(answers, store, code, input, size);
  // Accepts 0x100000 to 0x100003. Bit 0 chooses between size and data; bit 1 makes no difference.
  if ((code & ~0x3u) != 0x100000) return answers.Fail(kUnknownRequest, code, size, "requête non servie");
  if (size != 4) return answers.Fail(kMalformedRequest, code, size, "4 octets attendus");
  const uint32_t id = LoadLittle<uint32_t>(input);
  if ((code & kBlobData) == 0) {
    const std::optional<uint32_t> length = store.BlobSize(id);
    if (!length) return {kNoRow, {}};
    return {static_cast<int32_t>(*length), {}};
  }
  std::optional<Store::Blob> blob = store.GetBlob(id);
  if (!blob) return {kNoRow, {}};
  // Taken before the data is moved into the reply.
  const auto length = static_cast<int32_t>(blob->data.size());
  return {length, std::move(blob->data)};
}

Reply AnswerCatalogueTypes(Answers& answers, Store& store, uint32_t code, const uint8_t* input, size_t size) {
  if (size == 0 || size % 8 != 0 || size / 8 > kMaxCataloguePairs)
    return answers.Fail(kMalformedRequest, code, size, StrPrintf("%zu octets pour des paires de 8", size));
  // The list must end with a pair whose number is 0. The size check above also guarantees that
  // this pair exists.
  if (LoadLittle<uint32_t>(input + size - 8) != 0)
    return answers.Fail(kMalformedRequest, code, size, "liste sans paire finale");
  std::map<uint32_t, std::vector<uint32_t>> numbers;  // by type, in the order sent
  for (size_t at = 0; at < size; at += 8) {
    const uint32_t number = LoadLittle<uint32_t>(input + at);
    // The lookup creates the type's list even when the number is 0. The pairs {5, 1}, {7, 1}, {0,
    // 2} give type 1 the list 5, 7 and type 2 an empty one.
    std::vector<uint32_t>& ofType = numbers[LoadLittle<uint32_t>(input + at + 4)];
    if (number != 0) ofType.push_back(number);
  }
  // One transaction for all types, so a failure at a later type also undoes the earlier ones.
  if (!store.Begin()) return answers.Fail(kStoreFailure, code, size, store.LastError());
  for (const auto& [type, list] : numbers)
    if (!store.ReplaceCatalogues(type, list)) {
      // Copied before the rollback, which is itself a store call and could replace the message.
      const std::string error = store.LastError();
      store.Rollback();
      return answers.Fail(kStoreFailure, code, size, error);
    }
  if (!store.Commit()) return answers.Fail(kStoreFailure, code, size, store.LastError());
  return {0, {}};
}

}  // namespace devserver
