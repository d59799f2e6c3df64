// A host program that exports no hook and calls no set-up: the library
// starts by itself when loaded, every lookup finds nothing and the library
// falls back on its own behaviour. Run without TRM_WIN_INI (the French
// settings).
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <string>

#include <gtest/gtest.h>

#include "base/error_texts.h"
#include "base/host_hooks.h"
#include "base/intl.h"
#include "base/library_startup.h"
#include "base/module_info.h"
#include "platform/msgbox.h"

namespace {

std::string PrintedAmount() {
  char buffer[Intl::kFloatSize];
  return Intl::PrintMoney(1234567.891, buffer, Intl::kFloatThousands);
}

// What the host program sees before its main, before any test runs.
struct AtStart {
  const void* instance = g_hInstanceNCall;
  uint32_t mainThread = g_hMainThreadID;
  std::new_handler newHandler = std::get_new_handler();
  std::string amount = PrintedAmount();
};
AtStart gAtStart;

TEST(HostWithoutHooks, TheLibraryStartsWhenLoaded) {
  ASSERT_NE(gAtStart.instance, nullptr);
  const std::string library = GetModuleFileNameStr(gAtStart.instance);
  EXPECT_NE(library.find("/libTRMCall.so"), library.npos) << library;  // with its version
  EXPECT_EQ(gAtStart.mainThread, static_cast<uint32_t>(syscall(SYS_gettid)));
  EXPECT_NE(gAtStart.newHandler, nullptr);
  EXPECT_EQ(gAtStart.amount, "1 234 567,89");
}

TEST(HostWithoutHooks, NoHookIsFound) {
  for (const char* name : {"GetMsgBox0", "GetThemeObj0", "NeedConnect0", "FatalClose0"})
    EXPECT_EQ(GetProcDynAddress(nullptr, name), nullptr) << name;
  EXPECT_EQ(FindHostExport("_OnServerReconnect@0"), nullptr);
}

TEST(HostWithoutHooks, BoxesAreTheSystemsAndErrorsStillShow) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(HostMessageBox(nullptr, "Texte", "Titre", platform::kMbYesNo), platform::kIdYes);
  PinnaxInit(reinterpret_cast<const void*>(&PinnaxInit));
  EXPECT_EQ(error(11005, g_hInstanceNCall), -1);
  // The default box prints in UTF-8.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Titre] Texte\n[Galvorn] Trop d'\xC3\xA9l\xC3\xA9ments dans la liste\n");
}

}  // namespace
