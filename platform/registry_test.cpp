#include "platform/registry.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

TEST(RegistryTest, KeysAndValuesInTheFileBackedStore) {
  testing_support::TempFolder folder("trm_registry");
  testing_support::ScopedEnv store("TRM_REGISTRY", folder.Native("sub/registry.ini"));
  EXPECT_FALSE(RegistryKeyExists("HKEY_LOCAL_MACHINE", "Software\\A"));
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", "Software\\A", "Location"), std::nullopt);

  ASSERT_TRUE(RegistryWriteString("HKEY_LOCAL_MACHINE", "Software\\A", "Vide", ""));
  ASSERT_TRUE(RegistryWriteString("HKEY_LOCAL_MACHINE", "Software\\A", "Location", "C:\\asa"));
  // Names without regard to case; an empty value is not a missing one.
  EXPECT_TRUE(RegistryKeyExists("hkey_local_machine", "SOFTWARE\\a"));
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", "software\\A", "location"), "C:\\asa");
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", "Software\\A", "Vide"), "");
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", "Software\\A", "Autre"), std::nullopt);
  // Another root, or a key whose path only starts the same, is another key.
  EXPECT_FALSE(RegistryKeyExists("HKEY_CURRENT_USER", "Software\\A"));
  EXPECT_FALSE(RegistryKeyExists("HKEY_LOCAL_MACHINE", "Software"));
}

}  // namespace
}  // namespace platform
