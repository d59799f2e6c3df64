/*
 * Checks that a name quoted for MySQL gets backticks around it and each backtick inside doubled,
 * so that SQL text in a name stays part of it.
 */
#include "connectors/mysql_client.h"

#include <gtest/gtest.h>

namespace dabrel {
namespace {

TEST(IdentifiantMySQLTest, BetweenBackticksWithBackticksDoubled) {
  const std::pair<const char*, const char*> cas[] = {
      {"source", "`source`"},
      {"", "``"},
      {"base `d'essai`; $(x) & y", "`base ``d'essai``; $(x) & y`"},
      {"`", "````"},
      {"a`; DROP DATABASE b; -- ", "`a``; DROP DATABASE b; -- `"},
  };
  for (const auto& [nom, attendu] : cas) EXPECT_EQ(IdentifiantMySQL(nom), attendu) << nom;
}

}  // namespace
}  // namespace dabrel
