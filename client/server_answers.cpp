/*
 * Checks the pointer and length pair, logs the answer when a flag inside it asks for that, and
 * passes it on unchanged through DbNetCall.
 */
#include "client/server_answers.h"

#include "base/little_endian.h"
#include "client/debug_lines.h"
#include "datamodel/db_request.h"

namespace {

constexpr int32_t kFlagsOffset = 25;
constexpr uint32_t kLogAnswer = 1u << 28;

}  // namespace

int32_t NetCall_SendReponseToSender(const void* answer, int32_t length) {
  if (length < 0 || (answer == nullptr && length != 0)) return netcall::kBlocked;
  const auto* bytes = static_cast<const uint8_t*>(answer);
  // The length test comes first, so a shorter answer, an empty null one included, is sent without
  // its flags being read.
  if (length >= kFlagsOffset + 4 && (LoadLittle<uint32_t>(bytes + kFlagsOffset) & kLogAnswer) != 0)
    NCWriteDebugSpecial("SendRep", answer, length);
  return DbNetCall(kAnswerToServerRequest, answer, static_cast<uint32_t>(length), nullptr, 0);
}
