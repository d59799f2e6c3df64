#include "testing/postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace testing_support {
namespace {
using ::testing::HasSubstr;

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(PostgresServerTest, OnlyThePasswordOpensIt) {
  PostgresServer server;
  EXPECT_EQ(server.Psql("SELECT 1"), "1\n");
  std::vector<std::string> argv = server.PsqlArgv("postgres");
  argv.insert(argv.end(), {"-c", "SELECT 1"});
  RunResult wrong = RunProgram(argv, {"PGPASSWORD=" + server.Password() + "x"});
  EXPECT_NE(wrong.status, 0);
  EXPECT_THAT(wrong.output, HasSubstr("password authentication failed"));
  EXPECT_EQ(server.Psql("SHOW listen_addresses"), "127.0.0.1\n");
}

TEST(PostgresServerTest, StopsWhenItsProcessDiesWithoutCleaningUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    int port = 0;
    try {
      auto* server = new PostgresServer;   // never destroyed: the process ends abruptly
      port = server->Port();
    } catch (...) {
    }
    if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  int port = 0;
  ASSERT_EQ(::read(fds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(fds[0]);
  ASSERT_NE(port, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Accepts(port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Accepts(port));
}

}  // namespace
}  // namespace testing_support
