/*
 * Reads and writes named server parameters with one request each. Both calls build the same kind
 * of payload, the texts one after another with a NUL after each, and pass it to DbNetCall; a read
 * into the caller's buffer then clips and terminates what came back. InstallParamSeams offers both
 * to the data model.
 */
#include "client/server_params.h"

#include <algorithm>
#include <string>

#include "datamodel/client_seams.h"
#include "datamodel/db_request.h"

namespace {

constexpr int32_t kAllocated = -1;

// A null text still leaves its NUL, so the texts after it keep their place.
void AppendText(std::string& payload, const char* text) {
  if (text) payload += text;
  payload.push_back('\0');
}

}  // namespace

int32_t NetCall_GetParam(const char* name, const char* key, void* output, int32_t size) {
  if (size < kAllocated) return netcall::kBlocked;
  if (output == nullptr) size = 0;  // nowhere to deliver the value
  std::string payload;
  AppendText(payload, name);
  AppendText(payload, key);
  int32_t r = DbNetCall(kGetParamRequest, payload.data(), static_cast<uint32_t>(payload.size()), output,
                        static_cast<uint32_t>(size));
  // An allocated value already ends with the NUL the request call adds
  // after the data received; the result does not say how much that was.
  if (size == kAllocated || size == 0) return r;
  char* text = static_cast<char*>(output);
  if (r <= 0) {
    text[0] = '\0';
    return r;
  }
  // The result can exceed the buffer: 8 with size 4 becomes 3, and the NUL goes to text[3].
  r = std::min(r, size - 1);
  text[r] = '\0';
  return r;
}

int32_t NetCall_SetParam(const char* name, const char* key, const char* value) {
  std::string payload;
  AppendText(payload, name);
  AppendText(payload, key);
  AppendText(payload, value);
  return DbNetCall(kSetParamRequest, payload.data(), static_cast<uint32_t>(payload.size()), nullptr, 0);
}

void InstallParamSeams() {
  clientseam::SetGetParam([](const char* section, const char* name, char* value, int32_t size) {
    // Raising a negative size to 0 keeps the data model from asking for an allocated value; a
    // negative result comes back as 0.
    return std::max(NetCall_GetParam(section, name, value, std::max(size, 0)), 0);
  });
  clientseam::SetSetParam(
      [](const char* section, const char* name, const char* value) { return NetCall_SetParam(section, name, value); });
}
