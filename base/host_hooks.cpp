#include "base/host_hooks.h"

#include <dlfcn.h>

#include "base/module_map.h"
#include "platform/msgbox.h"

namespace {

constexpr size_t kMaxHookName = 60;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is a non-empty run of decimal digits.
bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

// The symbol as `map`'s own module exports it (not one of its dependencies).
void* FindInModule(const link_map* map, const std::string& symbol) {
  const bool program = map->l_prev == nullptr;
  void* module = dlopen(program ? nullptr : map->l_name, RTLD_LAZY | (program ? 0 : RTLD_NOLOAD));
  if (module == nullptr) return nullptr;
  void* address = dlsym(module, symbol.c_str());
  dlclose(module);
  return address != nullptr && ModuleMap(address) == map ? address : nullptr;
}

}  // namespace

std::string FastCallName(std::string_view name) {
  if (name.empty() || name.size() > kMaxHookName || !IsDigit(name.back())) return std::string();
  const int arguments = name.back() - '0';
  std::string decorated = "@";
  decorated.append(name.substr(0, name.size() - 1)).append("@").append(std::to_string(4 * arguments));
  return decorated;
}

std::string PlainSymbolName(std::string_view decorated) {
  if (decorated.size() < 4 || (decorated[0] != '@' && decorated[0] != '_'))
    return std::string(decorated);
  const size_t at = decorated.rfind('@');
  if (at == std::string_view::npos || at <= 1 || !IsNumber(decorated.substr(at + 1)))
    return std::string(decorated);
  return std::string(decorated.substr(1, at - 1));
}

void* GetProcDynAddress(const void* module, const char* name) {
  const std::string decorated = FastCallName(name != nullptr ? name : "");
  const link_map* map = ModuleMap(module);
  if (decorated.empty() || map == nullptr) return nullptr;
  return FindInModule(map, PlainSymbolName(decorated));
}

void* FindHostExport(std::string_view decoratedName) {
  const link_map* map = ModuleMap(nullptr);
  return map != nullptr ? FindInModule(map, PlainSymbolName(decoratedName)) : nullptr;
}

int32_t HostMessageBox(void* owner, const char* text, const char* caption, uint32_t flags) {
  using GetMsgBoxHook = HostMessageBoxFunction (*)();
  if (void* hook = GetProcDynAddress(nullptr, "GetMsgBox0"))
    if (HostMessageBoxFunction box = reinterpret_cast<GetMsgBoxHook>(hook)())
      return box(owner, text, caption, flags);
  return platform::ShowMessageBox(caption != nullptr ? caption : "Erreur",
                                  text != nullptr ? text : "", flags);
}
