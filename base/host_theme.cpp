#include "base/host_theme.h"

#include "base/host_hooks.h"

IHostTheme *GetHostThemeObject() {
  using Hook = IHostTheme *(*)();
  const auto hook = reinterpret_cast<Hook>(GetProcDynAddress(nullptr, "GetThemeObj0"));
  return hook ? hook() : nullptr;
}
