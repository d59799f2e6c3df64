/*
 * Holds one process-wide function per question put to the client, all guarded by a single mutex.
 * Setters swap a function in and hand back the old one; the query functions copy the slot, then
 * call the copy or fall back to a default.
 */
#include "datamodel/client_seams.h"

#include <mutex>
#include <utility>

namespace clientseam {
namespace {

std::mutex mutex;
GetParamFunction getParam;
SetParamFunction setParam;
AppKindFunction appKind;
PosteNameFunction posteName;

template <class F>
F Replace(F& slot, F function) {
  std::lock_guard lock(mutex);
  std::swap(slot, function);
  return function;
}
// Returning a copy lets the call run outside the lock, so a function may itself use or replace a
// slot without deadlock.
template <class F>
F Current(const F& slot) {
  std::lock_guard lock(mutex);
  return slot;
}

}  // namespace

GetParamFunction SetGetParam(GetParamFunction function) { return Replace(getParam, std::move(function)); }
SetParamFunction SetSetParam(SetParamFunction function) { return Replace(setParam, std::move(function)); }
AppKindFunction SetAppKind(AppKindFunction function) { return Replace(appKind, std::move(function)); }
PosteNameFunction SetPosteName(PosteNameFunction function) { return Replace(posteName, std::move(function)); }

int32_t GetParam(const char* section, const char* name, char* value, int32_t size) {
  // Clearing the text first leaves it terminated when no function is set or the function writes
  // nothing.
  if (value != nullptr && size > 0) value[0] = 0;
  const GetParamFunction function = Current(getParam);
  return function ? function(section, name, value, size) : 0;
}
int32_t SetParam(const char* section, const char* name, const char* value) {
  const SetParamFunction function = Current(setParam);
  return function ? function(section, name, value) : -1;
}
char AppKind() {
  const AppKindFunction function = Current(appKind);
  return function ? function() : 'A';
}
std::string PosteName() {
  const PosteNameFunction function = Current(posteName);
  return function ? function() : std::string();
}

}  // namespace clientseam
