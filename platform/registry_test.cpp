#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  testing_support::TempFolder folder_{"trm_registry"};
  testing_support::ScopedEnv env_{"TRM_REGISTRY", folder_.Native("sub/registry")};
};

constexpr auto kLm = RegistryRoot::kLocalMachine;

TEST_F(RegistryTest, ValuesKeepTheirTypeAndNamesMatchWithoutCase) {
  ASSERT_TRUE(RegistrySetValue(kLm, "System\\Netbt\\Parameters", "SessionKeepAlive", DwordValue(3600000)));
  ASSERT_TRUE(RegistrySetValue(kLm, "System\\Netbt\\Parameters", "", TextValue("default text")));
  EXPECT_EQ(AsDword(*RegistryGetValue(kLm, "SYSTEM\\netbt\\PARAMETERS", "sessionkeepalive")), 3600000u);
  EXPECT_EQ(AsText(*RegistryGetValue(kLm, "System\\Netbt\\Parameters", "")), "default text");
  EXPECT_FALSE(AsDword(*RegistryGetValue(kLm, "System\\Netbt\\Parameters", "")));
  EXPECT_FALSE(RegistryGetValue(RegistryRoot::kClassesRoot, "System\\Netbt\\Parameters", ""));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  EXPECT_TRUE(RegistryKeyExists(kLm, "System\\Netbt"));  // parents are created

  struct stat st {};
  ASSERT_EQ(stat(folder_.Native("sub/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, SubKeysAndDeletionCoverTheWholeTree) {
  ASSERT_TRUE(RegistryCreateKey(kLm, "A\\Beta\\One"));
  ASSERT_TRUE(RegistryCreateKey(kLm, "A\\alpha"));
  ASSERT_TRUE(RegistryCreateKey(kLm, "A B"));
  ASSERT_TRUE(RegistrySetValue(kLm, "A\\Beta\\One", "x", DwordValue(1)));
  EXPECT_EQ(*RegistrySubKeys(kLm, "a"), (std::vector<std::string>{"alpha", "Beta"}));
  ASSERT_TRUE(RegistryDeleteKey(kLm, "A\\BETA"));
  EXPECT_FALSE(RegistryKeyExists(kLm, "A\\Beta\\One"));
  EXPECT_TRUE(RegistryKeyExists(kLm, "A\\alpha"));
  EXPECT_TRUE(RegistryKeyExists(kLm, "A B"));
  EXPECT_FALSE(RegistryDeleteKey(kLm, "A\\Beta"));
  EXPECT_FALSE(RegistrySubKeys(kLm, "Missing"));
}

TEST_F(RegistryTest, BadKeyNamesAreRefused) {
  for (const char* key : {"A\\\\B", "\\A", "Line\nBreak"}) {
    EXPECT_FALSE(RegistryCreateKey(kLm, key)) << key;
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
  }
}

TEST_F(RegistryTest, AMalformedFileIsAnErrorAndIsNotOverwritten) {
  mkdir(folder_.Native("sub").c_str(), 0700);
  folder_.Write("sub/registry", "k zz\n");
  EXPECT_FALSE(RegistrySetValue(kLm, "A", "x", DwordValue(1)));
  EXPECT_EQ(LastError(), kErrorInvalidData);
  EXPECT_FALSE(RegistryGetValue(kLm, "A", "x"));
}

TEST(RegistryFormat, ParseRefusesWhatFormatNeverWrites) {
  RegistryData data;
  data["2\\a"].path = "2\\A";
  data["2\\a"].values["v"] = {"V", TextListValue({"x", "y"})};
  data["2"].path = "2";
  const std::string text = FormatRegistry(data);
  ASSERT_EQ(ParseRegistry(text), data);
  for (const char* bad : {"k 33\n", "k 325c\n", "v 00 1 00\n", "k 32\nv 41 1\n", "k 32\nv 41 1 0\n",
                          "k 32\nv 41 99999999999 00\n", "k 32", "k 32\nk 32\n", "k 32\nv 41 1 00\nv 61 1 00\n"})
    EXPECT_FALSE(ParseRegistry(bad)) << bad;
}

}  // namespace
}  // namespace platform
