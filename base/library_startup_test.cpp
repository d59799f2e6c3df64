#include "base/library_startup.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_sink.h"
#include "base/module_info.h"
#include "base/module_strings.h"
#include "platform/debugger.h"
#include "platform/text_literal.h"
#include "testing/scoped_env.h"

namespace {

using namespace platform::literals;

// Catches the sink's texts; `inside` runs within the sink.
class CapturedSink {
 public:
  explicit CapturedSink(std::function<void()> inside = nullptr)
      : previous_(SetErrorMessageSink([this, inside](const char* text) {
          texts.emplace_back(text);
          if (inside) inside();
          return 0;
        })) {}
  ~CapturedSink() { SetErrorMessageSink(previous_); }
  std::vector<std::string> texts;

 private:
  ErrorMessageSink previous_;
};

// Runs PinnaxInit for one test and undoes it afterwards.
class LibraryStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    savedModule_ = g_hInstanceNCall;
    savedThread_ = g_hMainThreadID;
    savedHandler_ = std::get_new_handler();
  }
  void TearDown() override {
    g_hInstanceNCall = savedModule_;
    g_hMainThreadID = savedThread_;
    std::set_new_handler(savedHandler_);
  }

 private:
  const void* savedModule_ = nullptr;
  uint32_t savedThread_ = 0;
  std::new_handler savedHandler_ = nullptr;
};

TEST_F(LibraryStartup, StoresTheModuleAndTheLoadingThreadAndInstallsTheHandler) {
  const void* module = reinterpret_cast<const void*>(&PinnaxInit);
  EXPECT_EQ(PinnaxInit(module), 0);
  EXPECT_EQ(g_hInstanceNCall, module);
  EXPECT_EQ(g_hMainThreadID, platform::CurrentThreadId());
  EXPECT_EQ(LibraryModule(), module);
  EXPECT_NE(std::get_new_handler(), nullptr);
  // The module serves the library's files and strings.
  EXPECT_EQ(GetModuleFileNameStr(g_hInstanceNCall), GetModuleFileNameStr(module));
  EXPECT_EQ(LoadModuleString(g_hInstanceNCall, 11005), "Trop d'éléments dans la liste"_w1252);
}

TEST_F(LibraryStartup, TheInstalledHandlerShowsTheMessageAndFailsTheAllocation) {
  PinnaxInit(LibraryModule());
  CapturedSink sink;
  EXPECT_THROW(std::get_new_handler()(), std::bad_alloc);
  EXPECT_EQ(sink.texts, std::vector<std::string>{"Pas assez de mémoire"_w1252});
}

// The C++ runtime's own operator new. A sanitizer replaces the program's with
// one that ends the process instead of calling the handler; the runtime's asks
// malloc, which the sanitizer lets fail when allocator_may_return_null is set.
void* RuntimeNew(size_t size) {
  static const auto runtimeNew = reinterpret_cast<void* (*)(size_t)>(
      dlsym(dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD), "_Znwm"));
  return runtimeNew(size);
}

// The sanitizer options in `variable` with impossible allocations allowed to
// fail.
std::string MayReturnNull(const char* variable) {
  const char* options = std::getenv(variable);
  return (options && *options ? std::string(options) + ":" : std::string()) +
         "allocator_may_return_null=1";
}

// In a child process started afresh, with impossible allocations allowed to
// fail under a sanitizer: the message is shown once and the allocation throws.
TEST_F(LibraryStartup, AFailingNewShowsTheMessageOnce) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::ScopedEnv asan("ASAN_OPTIONS", MayReturnNull("ASAN_OPTIONS"));
  testing_support::ScopedEnv tsan("TSAN_OPTIONS", MayReturnNull("TSAN_OPTIONS"));
  EXPECT_EXIT(
      {
        PinnaxInit(LibraryModule());
        CapturedSink sink;
        bool failed = false;
        try {
          RuntimeNew(size_t{1} << 60);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
        std::fprintf(stderr, "failed %d, %zu messages\n", failed, sink.texts.size());
        const bool once = sink.texts == std::vector<std::string>{"Pas assez de mémoire"_w1252};
        std::_Exit(failed && once ? 0 : 1);
      },
      testing::ExitedWithCode(0), "failed 1, 1 messages");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(OutOfMemoryHandler, ShowsTheSizeAndCannotRecurse) {
  int32_t nested = -1;
  CapturedSink sink([&nested] { nested = OutOfMemoryHandler(8); });
  EXPECT_EQ(OutOfMemoryHandler(1024), 0);
  EXPECT_EQ(nested, 0);  // the call from inside the sink shows nothing
  EXPECT_EQ(sink.texts, std::vector<std::string>{"Pas assez de mémoire 1024"_w1252});
  EXPECT_EQ(OutOfMemoryHandler(3), 0);  // and the guard is released afterwards
  EXPECT_EQ(sink.texts.size(), 2u);
}

}  // namespace
