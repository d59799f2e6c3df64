#include "devserver/dev_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_folder.h"

namespace devserver {
namespace {

// The log moves aside once it holds kMaxLogBytes: the folder keeps the
// current log and the one before, never more than about twice the bound.
TEST(DevServerLog, MovesAsideAtItsBound) {
  testing_support::TempFolder folder("trmdevlog");
  std::ofstream(folder.Native("trm_devserver.ini")) << "[Server]\nListenUrls=tcp://127.0.0.1:0\nDiscoveryPort=0\n";
  std::string error;
  auto server = DevServer::Open(folder.Path(), error);
  ASSERT_TRUE(server) << error;
  const std::string line(64 * 1024, 'x');
  const auto size = [&](const char* name) { return std::filesystem::file_size(folder.Native(name)); };
  const long lines = DevServer::kMaxLogBytes / static_cast<long>(line.size());
  for (long i = 0; i < 3 * lines; ++i) server->Log(line + std::to_string(i));
  const auto bound = static_cast<uintmax_t>(DevServer::kMaxLogBytes) + line.size() + 64;
  ASSERT_TRUE(std::filesystem::exists(folder.Native("trm_devserver.log.1")));
  EXPECT_LE(size("trm_devserver.log"), bound);
  EXPECT_GE(size("trm_devserver.log.1"), static_cast<uintmax_t>(DevServer::kMaxLogBytes));
  EXPECT_LE(size("trm_devserver.log.1"), bound);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    files += entry.path().filename().string().rfind("trm_devserver.log", 0) == 0;
  EXPECT_EQ(files, 2u);
  // The latest line is in the current log.
  server->Log("last");
  std::ifstream in(folder.Native("trm_devserver.log"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(" last\n"), std::string::npos);
}

}  // namespace
}  // namespace devserver
