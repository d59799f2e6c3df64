// Free SQL texts reach the store's connection: nothing they do may change
// the store, the connection's settings or its files, or take memory beyond
// the reply's bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devserver/answers.h"
#include "devserver/seed.h"

namespace devserver {
namespace {

Bytes Text(const std::string& sql) { return Bytes(sql.c_str(), sql.c_str() + sql.size() + 1); }

TEST(SqlAnswers, OnlyPlainReadsAreRun) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "trm_sql_answers";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::string error;
  const std::unique_ptr<Store> store = Store::Open((folder / "store.sqlite").string(), error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(SeedIfFresh(*store));
  Answers answers(*store, nullptr);
  const auto caller = std::make_shared<int>(1);
  const auto ask = [&](const std::string& sql) {
    const Bytes input = Text(sql);
    return answers.Answer(caller, 0x170010, input.data(), input.size());
  };

  const std::string attached = (folder / "other.sqlite").string();
  const std::vector<std::string> refused = {
      "PRAGMA query_only = 1", "PRAGMA journal_mode = DELETE", "PRAGMA busy_timeout = 0",
      "PRAGMA table_info(PRODUIT)", "ATTACH '" + attached + "' AS other", "BEGIN", "SAVEPOINT s",
      "SELECT length(zeroblob(100000000))", "SELECT length(randomblob(100000000))", "SELECT load_extension('x')"};
  for (const std::string& sql : refused)
    EXPECT_LT(ask(sql).result, 0) << sql;
  EXPECT_FALSE(std::filesystem::exists(attached));

  // Reads still answer, and writes of the other requests still go through.
  EXPECT_EQ(ask("SELECT COUNT(*) FROM PRODUIT").result, 1);
  EXPECT_EQ(ask("SELECT name FROM sqlite_master WHERE 0").result, 0);
  const Bytes blob{0, 0, 0, 0, 0, 0, 0, 0, 'x'};
  EXPECT_GT(answers.Answer(caller, 0x110000, blob.data(), blob.size()).result, 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace devserver
