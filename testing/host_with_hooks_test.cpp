// A host program that exports some of the hooks the library looks for, and
// binds the library again as its start-up does.
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_texts.h"
#include "base/export.h"
#include "base/host_hooks.h"
#include "base/library_startup.h"
#include "base/module_info.h"
#include "base/shell_helpers.h"
#include "platform/msgbox.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

struct Box {
  std::string text, caption;
  uint32_t flags;
};
std::vector<Box> gBoxes;
bool gOfferBox = true;
bool gReconnected = false;

int32_t OwnBox(void*, const char* text, const char* caption, uint32_t flags) {
  gBoxes.push_back({text, caption, flags});
  return platform::kIdRetry;
}

}  // namespace

// The hooks, under their plain names; FatalClose and GetThemeObj are not offered.
extern "C" {
TRM_EXPORT HostMessageBoxFunction GetMsgBox() { return gOfferBox ? &OwnBox : nullptr; }
TRM_EXPORT bool NeedConnect() { return true; }
TRM_EXPORT void OnServerReconnect() { gReconnected = true; }
}

namespace {

class HostWithHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    gOfferBox = true;
  }
};

TEST_F(HostWithHooks, ExportedHooksAreFoundByTheirNames) {
  EXPECT_EQ(GetProcDynAddress(nullptr, "GetMsgBox0"), reinterpret_cast<void*>(&GetMsgBox));
  void* needConnect = GetProcDynAddress(nullptr, "NeedConnect0");
  ASSERT_EQ(needConnect, reinterpret_cast<void*>(&NeedConnect));
  EXPECT_TRUE(reinterpret_cast<bool (*)()>(needConnect)());
  void* reconnect = FindHostExport("_OnServerReconnect@0");
  ASSERT_NE(reconnect, nullptr);
  reinterpret_cast<void (*)()>(reconnect)();
  EXPECT_TRUE(gReconnected);
  // What the host does not export stays absent.
  EXPECT_EQ(GetProcDynAddress(nullptr, "FatalClose0"), nullptr);
  EXPECT_EQ(GetProcDynAddress(nullptr, "GetThemeObj0"), nullptr);
  // The library's own exports are the library's, not the host's.
  const void* library = reinterpret_cast<const void*>(&PinnaxInit);
  EXPECT_EQ(GetProcDynAddress(nullptr, "GetDFree3"), nullptr);
  EXPECT_EQ(GetProcDynAddress(library, "GetDFree3"), reinterpret_cast<void*>(&GetDFree));
  EXPECT_EQ(GetProcDynAddress(library, "GetMsgBox0"), nullptr);
}

TEST_F(HostWithHooks, TheHostDrawsTheBoxWhenItOffersOne) {
  EXPECT_EQ(HostMessageBox(nullptr, "Texte", "Titre", platform::kMbRetryCancel),
            platform::kIdRetry);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, "Texte");
  EXPECT_EQ(gBoxes[0].caption, "Titre");
  EXPECT_EQ(gBoxes[0].flags, static_cast<uint32_t>(platform::kMbRetryCancel));

  // A hook that offers no function leaves the box to the system.
  gOfferBox = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(HostMessageBox(nullptr, "Texte", "Titre", platform::kMbYesNo), platform::kIdYes);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Titre] Texte\n");
  EXPECT_EQ(gBoxes.size(), 1u);
}

TEST_F(HostWithHooks, StartUpBindsTheLibraryModuleAndItsResources) {
  const void* inLibrary = reinterpret_cast<const void*>(&PinnaxInit);
  EXPECT_EQ(PinnaxInit(inLibrary), 0);
  EXPECT_EQ(g_hInstanceNCall, inLibrary);
  EXPECT_EQ(g_hMainThreadID, static_cast<uint32_t>(syscall(SYS_gettid)));
  EXPECT_NE(std::get_new_handler(), nullptr);
  const std::string file = GetModuleFileNameStr(g_hInstanceNCall);
  EXPECT_NE(file.find("/libTRMCall.so"), file.npos) << file;  // with its version
  EXPECT_NE(file, GetModuleFileNameStr(nullptr));

  // The library's strings come from its own module; the error goes to the
  // default sink, a foreground exclamation box drawn by the host.
  EXPECT_EQ(error(11005, g_hInstanceNCall), -1);
  EXPECT_EQ(errorFmt(11008, g_hInstanceNCall, 5, 12), -1);
  EXPECT_EQ(error(11005, nullptr), -1);  // the host program's own strings: none
  ASSERT_EQ(gBoxes.size(), 3u);
  EXPECT_EQ(gBoxes[0].text, "Trop d'éléments dans la liste"_w1252);
  EXPECT_EQ(gBoxes[0].caption, "Galvorn");
  EXPECT_EQ(gBoxes[0].flags, static_cast<uint32_t>(platform::kMbIconExclamation |
                                                   platform::kMbSetForeground));
  EXPECT_EQ(gBoxes[1].text, "Ligne 12 : Erreur de systeme : Accès refusé. (0x5)."_w1252);
  EXPECT_EQ(gBoxes[2].text, "");
}

}  // namespace
