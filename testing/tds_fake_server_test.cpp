// The fake SQL Server's own parsing: malformed peer bytes close that
// connection only, and the server keeps answering others.
#include "testing/tds_fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace testing_support {
namespace {

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// What the server sends back before closing or within 5 s; "closed" is set when it closed.
std::string Exchange(int port, const std::string& bytes, bool& closed) {
  int fd = Connect(port);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::string reply;
  closed = false;
  char buffer[4096];
  pollfd pfd{fd, POLLIN, 0};
  while (::poll(&pfd, 1, reply.empty() ? 5000 : 200) > 0) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string Packet(uint8_t type, const std::string& payload, size_t declared = 0) {
  size_t length = declared ? declared : payload.size() + 8;
  std::string p{static_cast<char>(type), '\x01', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                0, 0, 1, 0};
  return p + payload;
}

TEST(TdsFakeServerTest, MalformedBytesCloseOnlyTheirConnection) {
  TempFolder folder("tds_fake");
  folder.Write("vide.db", "");   // an empty file is an empty database
  TdsFakeServer server(folder.Native("vide.db"), "u", "p", "d");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length below the header", Packet(0x12, "", 4)},
      {"batch before login", Packet(0x01, std::string(12, 'x'))},
      {"login shorter than its fixed part", Packet(0x10, std::string(20, '\0'))},
      {"message beyond 1 MiB", [] {
         std::string s;
         std::string piece(32000, 'x');
         for (int i = 0; i < 40; ++i) {
           std::string packet = Packet(0x12, piece);
           packet[1] = '\0';  // status: not the last packet of the message
           s += packet;
         }
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    Exchange(server.Port(), c.bytes, closed);
    EXPECT_TRUE(closed);
  }
  // Still serving: a pre-login is answered with a reply packet.
  bool closed = false;
  std::string reply = Exchange(server.Port(), Packet(0x12, std::string("\xff", 1)), closed);
  ASSERT_GE(reply.size(), 8u);
  EXPECT_EQ(reply[0], '\x04');
  EXPECT_EQ(server.FailedLogins(), 0);
}

}  // namespace
}  // namespace testing_support
