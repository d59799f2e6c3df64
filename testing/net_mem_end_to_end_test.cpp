// The client end and the server end between processes over "mem": the echo
// programs against each other, a listener killed and started again on its
// address, and a session that resumes after the server's channels were
// closed under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "Network/testing/operations.h"
#include "Network/unique_names.h"
#include "platform/text.h"
#include "testing/net_end_to_end_support.h"

namespace {

std::string FreshAddress() { return "mem://E" + platform::Utf16ToUtf8(MakeUniqueName()); }

// The files of the channels that a process holds, opened here (so that they
// stay while the process lets them go): the mappings of a channel's size and
// the semaphores.
class ChannelFiles {
 public:
  explicit ChannelFiles(pid_t pid) {
    const off_t channelSize = sysconf(_SC_PAGESIZE) + 65536;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
      if (target.find("/trm-global/") == std::string::npos) continue;
      const int fd = open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info;
      if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == channelSize)
        mappings_.push_back(fd);
      else if (S_ISFIFO(info.st_mode) && target.find("MemoryChannel") != std::string::npos)
        semaphores_.push_back(fd);
      else
        close(fd);
    }
  }
  ~ChannelFiles() {
    for (const int fd : mappings_) close(fd);
    for (const int fd : semaphores_) close(fd);
  }
  ChannelFiles(const ChannelFiles&) = delete;
  ChannelFiles& operator=(const ChannelFiles&) = delete;

  size_t Mappings() const { return mappings_.size(); }

  // Closes every channel from outside, as its own close would do: the closed
  // word of each mapping set, then a signal in each semaphore. The number of
  // mappings closed.
  size_t CloseAll() {
    size_t closed = 0;
    for (const int fd : mappings_) {
      void* view = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED) continue;
      std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(view)).store(1);
      munmap(view, 4);
      ++closed;
    }
    for (const int fd : semaphores_) {
      const char signal = 0;
      if (write(fd, &signal, 1) != 1) {
      }
    }
    return closed;
  }

 private:
  std::vector<int> mappings_;
  std::vector<int> semaphores_;
};

TEST(NetMemEndToEnd, TheEchoProgramsTalkOverMem) {
  testing_support::ExpectEchoProgramsTalk(FreshAddress(), {{"400", "100"}, {"20", "200000"}});
}

class NetMemEndToEndRace : public testing_support::EchoClientTest {
 protected:
  NetMemEndToEndRace() { random_.seed(5); }
};

TEST_F(NetMemEndToEndRace, AKilledListenersAddressServesAgainAndTheClientReconnects) {
  ASSERT_NO_FATAL_FAILURE(ConnectToNewServer(FreshAddress()));
  const uint32_t connections = client_->Connections();
  // Its objects stay, but nothing holds them any more.
  ASSERT_NO_FATAL_FAILURE(ReplaceServer());
  ASSERT_NO_FATAL_FAILURE(ExpectReconnectedAndServing(connections, 10, 1000));
  EXPECT_EQ(testing_support::StopEchoServer(*server_), 10);
}

TEST_F(NetMemEndToEndRace, TheSessionResumesAfterTheServerSideChannelsClose) {
  ExpectResumesAfter(FreshAddress(), [](testing_support::ChildProgram& server) {
    // The session's pair, and the pair the next accept offers once the
    // server has made it.
    ASSERT_TRUE(optest::Eventually([&] { return ChannelFiles(server.Pid()).Mappings() == 4; }));
    ChannelFiles channels(server.Pid());
    ASSERT_EQ(channels.Mappings(), 4u);
    ASSERT_EQ(channels.CloseAll(), 4u);
  });
}

}  // namespace
