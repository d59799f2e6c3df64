// Discovery between processes in network namespaces that the tests make: a
// hub namespace holds a bridge, and every member namespace is joined to it
// by a veth pair (10.199.0.N/24, a default route over it), so that the
// product's own discovery settings (broadcast to 255.255.255.255:39199) are
// used and nothing leaves this machine. The namespaces are named after the
// process and removed even when a test fails; those left by a process that
// died are removed by the next run. Needs root and iproute2 (CI runs as
// root): without them the tests fail, never skip.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Network/address_watcher.h"
#include "platform/socket.h"
#include "testing/child_program.h"

namespace {

using testing_support::ChildProgram;

std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

// Runs the ip tool with `arguments` (our own names and addresses only).
bool Ip(const std::string& arguments) {
  const std::string command = IpTool() + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

constexpr const char* kPrefix = "trmns-";

// Removes the namespaces that a process of these tests left when it died.
void RemoveStaleNamespaces() {
  FILE* list = popen((IpTool() + " netns list 2>/dev/null").c_str(), "r");
  if (!list) return;
  char line[256];
  std::vector<std::string> stale;
  while (std::fgets(line, sizeof line, list)) {
    std::string name(line);
    name = name.substr(0, name.find_first_of(" \n"));
    if (name.rfind(kPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
    if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0) stale.push_back(name);
  }
  pclose(list);
  for (const std::string& name : stale) Ip("netns del " + name);
}

// A hub with a bridge and `count` member namespaces on it; member i has
// 10.199.0.(i + 1) on its eth0.
class TestNetwork {
 public:
  explicit TestNetwork(int count) {
    static std::atomic<int> made{0};
    RemoveStaleNamespaces();
    const std::string base = kPrefix + std::to_string(getpid()) + "-" + std::to_string(made++) + "-";
    hub_ = base + "hub";
    ok_ = !IpTool().empty() && Add(hub_) && Ip("-n " + hub_ + " link add br0 type bridge") &&
          Ip("-n " + hub_ + " link set br0 up");
    for (int i = 0; ok_ && i < count; ++i) {
      const std::string member = base + std::to_string(i);
      const std::string port = std::string("p").append(std::to_string(i));
      ok_ = Add(member) && Ip("-n " + hub_ + " link add " + port + " type veth peer name eth0 netns " + member) &&
            Ip("-n " + hub_ + " link set " + port + " master br0") && Ip("-n " + hub_ + " link set " + port + " up") &&
            Ip("-n " + member + " link set lo up") &&
            Ip("-n " + member + " addr add " + Address(i) + "/24 broadcast + dev eth0") &&
            Ip("-n " + member + " link set eth0 up") && Ip("-n " + member + " route add default dev eth0");
      members_.push_back(member);
    }
  }
  ~TestNetwork() {
    for (const std::string& name : made_) Ip("netns del " + name);
  }
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Member(int i) const { return members_.at(i); }
  static std::string Address(int i) { return "10.199.0." + std::to_string(i + 1); }

  // The discovery peer, run in member `i`.
  std::unique_ptr<ChildProgram> Run(int i, const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = {"netns", "exec", Member(i), TRM_DISCOVERY_PEER_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProgram>(IpTool().c_str(), all);
  }

 private:
  bool Add(const std::string& name) {
    if (!Ip("netns add " + name)) return false;
    made_.push_back(name);
    return true;
  }

  bool ok_ = false;
  std::string hub_;
  std::vector<std::string> members_;
  std::vector<std::string> made_;
};

// Every line a peer printed until it ended.
std::vector<std::string> Lines(ChildProgram& program) {
  std::vector<std::string> lines;
  for (std::string line = program.ReadLine(); !line.empty(); line = program.ReadLine()) lines.push_back(line);
  return lines;
}

// The "server GUID URL..." lines of a peer's output, by instance id.
std::map<std::string, std::vector<std::string>> Servers(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> servers;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string word, id;
    if (!(words >> word >> id) || word != "server") continue;
    EXPECT_EQ(servers.count(id), 0u) << "listed twice: " << id;
    auto& urls = servers[id];
    while (words >> word) urls.push_back(word);
  }
  return servers;
}

struct Served {
  std::unique_ptr<ChildProgram> program;
  std::string instance;
};

Served Serve(const TestNetwork& network, int member, const std::string& name, int answers) {
  Served served{network.Run(member, {"serve", name, std::to_string(answers)}), {}};
  served.instance = served.program->ReadValue("instance");
  EXPECT_EQ(served.program->ReadLine(), "ready") << "server in " << network.Member(member);
  return served;
}

bool HasUrlOn(const std::vector<std::string>& urls, const std::string& address) {
  for (const std::string& url : urls)
    if (url.rfind("tcp://" + address + ":", 0) == 0) return true;
  return false;
}

TEST(DiscoveryNamespace, AClientFindsExactlyTheServersOfItsNameAndConnectsByName) {
  TestNetwork network(4);
  ASSERT_TRUE(network.Ok()) << "the test network could not be made (root and iproute2 are needed)";
  // Two servers of GV17, the second answering through two locators; one of
  // another name.
  const Served first = Serve(network, 0, "GV17", 1);
  const Served second = Serve(network, 1, "GV17", 2);
  const Served other = Serve(network, 2, "OTHER", 1);
  ASSERT_FALSE(first.instance.empty() || second.instance.empty() || other.instance.empty());

  auto find = network.Run(3, {"find", "GV17", "1500"});
  const std::vector<std::string> foundLines = Lines(*find);
  EXPECT_EQ(find->Wait(), 0);
  const auto found = Servers(foundLines);
  ASSERT_EQ(found.size(), 2u);
  ASSERT_TRUE(found.count(first.instance) && found.count(second.instance));
  EXPECT_TRUE(HasUrlOn(found.at(first.instance), TestNetwork::Address(0)));
  EXPECT_TRUE(HasUrlOn(found.at(second.instance), TestNetwork::Address(1)));
  EXPECT_EQ(foundLines.back(), "found 2");

  auto none = network.Run(3, {"find", "NOBODY", "500"});
  EXPECT_EQ(Lines(*none), std::vector<std::string>{"found 0"});

  auto connectOther = network.Run(3, {"connect", "OTHER", "1000"});
  EXPECT_EQ(Lines(*connectOther), std::vector<std::string>{"connected " + other.instance});

  auto connectTwo = network.Run(3, {"connect", "GV17", "1000"});
  const std::vector<std::string> twoLines = Lines(*connectTwo);
  ASSERT_FALSE(twoLines.empty());
  EXPECT_EQ(twoLines.front(), "error 9");
  const auto listed = Servers(twoLines);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed.count(first.instance) && listed.count(second.instance));
}

// Runs `body` on a thread of its own inside network namespace `name`.
template <class Body>
void InNamespace(const std::string& name, Body body) {
  std::thread thread([&] {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
    close(fd);
    body();
  });
  thread.join();
}

class RecordingWatcher final : public CAddressWatcher {
 public:
  std::vector<std::string> calls;

 protected:
  void OnAddressesChanged(const std::vector<uint32_t>& removed, const std::vector<uint32_t>& added) override {
    std::string text = "changed";
    for (uint32_t address : removed) text += " -" + AddressToText(address);
    for (uint32_t address : added) text += " +" + AddressToText(address);
    calls.push_back(text);
  }
  void OnConnectivityChanged(bool hasAddresses) override {
    calls.push_back(hasAddresses ? "connected" : "disconnected");
  }
};

TEST(AddressWatcherNamespace, SeesAnAddressAddedToAVethAndTheInterfaceGoingDown) {
  TestNetwork network(1);
  ASSERT_TRUE(network.Ok()) << "the test network could not be made (root and iproute2 are needed)";
  const std::string ns = network.Member(0);
  InNamespace(ns, [&] {
    RecordingWatcher watcher;
    watcher.Run();
    EXPECT_TRUE(Ip("-n " + ns + " addr add 10.199.0.77/24 dev eth0"));
    watcher.Run();
    EXPECT_TRUE(Ip("-n " + ns + " addr del 10.199.0.77/24 dev eth0"));
    watcher.Run();
    EXPECT_TRUE(Ip("-n " + ns + " link set eth0 down"));
    watcher.Run();
    EXPECT_EQ(watcher.calls, (std::vector<std::string>{"connected", "changed +10.199.0.77",
                                                       "changed -10.199.0.77", "changed -10.199.0.1",
                                                       "disconnected"}));
  });
}

}  // namespace
