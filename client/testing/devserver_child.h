#pragma once
// trm_devserver in another process on a folder of its own: the
// trm_devserver.ini it reads ([Server] ListenUrls, then the caller's lines)
// and the address its first line reports ("listening URL").
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_program.h"
#include "testing/temp_folder.h"

namespace testing_support {

struct StartedDevServer {
  std::unique_ptr<ChildProgram> program;
  std::string url;  // empty: the first line is not "listening URL"
};

// Writes `folder`'s trm_devserver.ini, ListenUrls=`listenUrl` then
// `settings` ("Key=value\n" lines of [Server]), and starts the server on it.
inline StartedDevServer StartDevServer(const TempFolder& folder, const std::string& listenUrl,
                                       const std::string& settings) {
  std::ofstream(folder.Native("trm_devserver.ini")) << "[Server]\nListenUrls=" << listenUrl << "\n" << settings;
  StartedDevServer server;
  server.program = std::make_unique<ChildProgram>(TRM_DEVSERVER_PATH, std::vector<std::string>{folder.Path()});
  const std::string line = server.program->ReadLine();
  if (line.rfind("listening ", 0) == 0) server.url = line.substr(10);
  return server;
}

}  // namespace testing_support
