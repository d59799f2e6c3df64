// trm_devserver as a child process on a temporary folder, over "tcp" and
// "mem", reached by a raw CClient sending NetCall messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Network/locator_udp.h"
#include "Network/testing/udp.h"
#include "Network/unique_names.h"
#include "base/little_endian.h"
#include "base/strprintf.h"
#include "datamodel/records.h"
#include "datamodel/schema.h"
#include "devserver/answers.h"
#include "devserver/dev_server.h"
#include "devserver/netcall_message.h"
#include "platform/text.h"
#include "devserver/testing/raw_call.h"
#include "testing/child_program.h"
#include "testing/net_test_programs.h"
#include "testing/temp_folder.h"

namespace devserver {
namespace {

using testing_support::EchoClient;

// Upper bound for the waits below, so that a missing event fails the test instead of hanging it.
constexpr uint32_t kTimeoutMs = 20'000;
// Table numbers, joined to the low bits of a request code: 0x44700 | kStProd is 0x44720.
constexpr int32_t kProduit = 0;
constexpr int32_t kStProd = 32;

Bytes U32(uint32_t value) {
  Bytes bytes(4);
  StoreLittle(bytes.data(), value);
  return bytes;
}

// A row that is zero except for its first four bytes, the number by which 0x44700 finds it again.
// The size comes from the schema, so the server gets a row of the length it expects.
Bytes StProd(int32_t cip) {
  Bytes row(SizeStruct(kStProd, 0), 0);
  StoreLittle(row.data(), static_cast<uint32_t>(cip));
  return row;
}

// Reads up to the first zero byte, so data that is not empty must contain one. Meant for the texts
// of refusals, not for blobs or rows.
std::string TextOf(const Call& call) {
  return call.data.empty() ? "" : std::string(reinterpret_cast<const char*>(call.data.data()));
}

// The server on a data folder, listening on one address of the test's
// transport; started again on the same folder by Restart.
class DevServerProcess : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Both addresses avoid clashes between runs: "mem" gets a unique name, and "tcp" asks for port
    // 0, for which the system picks a free port.
    const std::string url = std::string(GetParam()) == "mem"
                                ? "mem://trmdevtest" + platform::Utf16ToUtf8(MakeUniqueName())
                                : "tcp://127.0.0.1:0";
    // The stream is a temporary, destroyed at the end of the statement; the file is therefore
    // closed and complete before Start lets the child read it.
    std::ofstream(folder_.Native("trm_devserver.ini"))
        << "[Server]\nListenUrls=" << url << "\nDiscoveryPort=" << discoveryPort_
        << "\nChannel=TEST\nLastInvoiceNumber=77\n";
    Start();
  }
  // The child's first line tells the real address, which with port 0 is not known earlier. After a
  // restart it may differ, so clients have to connect anew through url_.
  void Start() {
    server_ = std::make_unique<testing_support::ChildProgram>(TRM_DEVSERVER_PATH, std::vector<std::string>{folder_.Path()});
    const std::string line = server_->ReadLine();
    ASSERT_EQ(line.rfind("listening ", 0), 0u) << "the server did not start: " << line;
    // "listening " has 10 characters; the address follows.
    url_ = line.substr(10);
  }
  // The end of its input makes the child finish by itself; exit code 0 shows that it stopped in
  // order and did not crash.
  void Stop() {
    server_->CloseInput();
    EXPECT_EQ(server_->Wait(), 0);
  }
  // A "mem" connect fails at once when another client took the pair on
  // offer: it is tried again, up to 100 times.
  std::unique_ptr<EchoClient> Connect() {
    std::string error;
    auto client = TryConnect(100, error);
    if (client) return client;
    ADD_FAILURE() << error;
    // An unconnected client instead of null: the failure is already recorded, and the callers can
    // go on without checking the pointer.
    return std::make_unique<EchoClient>(pool_);
  }
  // Null, with the last error, when `attempts` connects all failed.
  std::unique_ptr<EchoClient> TryConnect(int attempts, std::string& error) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      // Each attempt uses a new client, so nothing of a failed connect remains in the next one.
      auto client = std::make_unique<EchoClient>(pool_);
      error = client->Connect(CUrl(platform::Utf8ToUtf16(url_)), 2000);
      if (error.empty()) return client;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }
  // Works while the server runs too, as it flushes each line.
  std::string Log() {
    std::ifstream in(folder_.Native("trm_devserver.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Picked once per test and written to the ini, so that a discovery meets this test's server and
  // not another one.
  const uint16_t discoveryPort_ = nettest::FreeUdpPort();
  testing_support::TempFolder folder_{"trmdev"};
  std::shared_ptr<COperationPool> pool_ = std::make_shared<COperationPool>();
  // Declared after folder_ and therefore destroyed before it.
  std::unique_ptr<testing_support::ChildProgram> server_;
  std::string url_;
};

TEST_P(DevServerProcess, EchoesAndRefusesWhatItDoesNotServe) {
  auto client = Connect();
  for (size_t size : {0, 64, 4096, 65536}) {
    Bytes payload(size);
    // Byte i is i * 7 modulo 256, for example 3 for i = 37, so neighbouring bytes differ and a
    // shifted or cut payload does not compare equal.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    const Call echo = Send(*client, 0x20001, payload);
    ASSERT_EQ(echo.error, "");
    EXPECT_EQ(echo.result, 0);
    EXPECT_EQ(echo.data, payload);
  }
  const Call unknown = Send(*client, 0x123456, {1, 2});
  ASSERT_EQ(unknown.error, "");
  EXPECT_EQ(unknown.result, kUnknownRequest);
  // The text is in Windows-1252, where EA is the letter e with a circumflex. The "t" after it is
  // no hex digit and so ends the escape.
  EXPECT_THAT(TextOf(unknown), testing::StartsWith("Requ\xEAte 123456 inconnue"));
  const Call shortKey = Send(*client, 0x44700 | kProduit, {1, 2, 3});
  EXPECT_EQ(shortKey.result, kMalformedRequest);
  EXPECT_THAT(TextOf(shortKey), testing::HasSubstr("3 octets au lieu de 4"));
  // 31 bytes sent as they are, without a trailer: one fewer than the trailer alone needs, so there
  // is no code to read and the log shows 0.
  const Call bare = Send(*client, 0, Bytes(31, 1), true);
  ASSERT_EQ(bare.error, "");
  EXPECT_EQ(bare.result, kMalformedRequest);
  EXPECT_THAT(TextOf(bare), testing::HasSubstr("32 octets"));
  Stop();
  EXPECT_THAT(Log(), testing::HasSubstr("refused request 123456 (2 bytes)"));
  EXPECT_THAT(Log(), testing::HasSubstr("refused request 0 (31 bytes)"));
  EXPECT_THAT(Log(), testing::HasSubstr("refused request 44700 (3 bytes)"));
}

TEST_P(DevServerProcess, TracesEachRequest) {
  auto client = Connect();
  ASSERT_TRUE(server_->Write("trace on"));
  ASSERT_EQ(server_->ReadLine(), "ok trace");
  ASSERT_EQ(Send(*client, 0x20001, {1, 2, 3}).error, "");
  // 35 is the 3 bytes of payload and the 32 of the trailer. The request's number is not fixed, so
  // any digits match.
  EXPECT_THAT(server_->ReadLine(), testing::MatchesRegex("request 20001 [0-9]+ 35"));
}

// A scripted answer: its result and text in place of the request's own;
// a refused script or push gets no "ok", and the next command still does.
TEST_P(DevServerProcess, ScriptsShapeTheNextAnswerOfTheirCode) {
  auto client = Connect();
  // An unknown word refuses this script and a count of 0 the push after it. Neither prints on
  // standard output, so the first line read below belongs to the third command.
  ASSERT_TRUE(server_->Write("script 20001 colour=red"));
  ASSERT_TRUE(server_->Write("push 0 20001"));
  ASSERT_TRUE(server_->Write("script 20001 result=8003F001 text=Stock%20vide"));
  ASSERT_EQ(server_->ReadLine(), "ok script") << "the refused ones print nothing on standard output";
  // The top bit of the code does not matter to the match: a script for 20001 also takes 80020001.
  const Call scripted = Send(*client, 0x80020001, {1, 2});
  ASSERT_EQ(scripted.error, "");
  EXPECT_EQ(static_cast<uint32_t>(scripted.result), 0x8003F001u);
  // %20 has become a space, and the text ends with a zero byte.
  EXPECT_EQ(scripted.data, (Bytes{'S', 't', 'o', 'c', 'k', ' ', 'v', 'i', 'd', 'e', 0}));
  EXPECT_EQ(Send(*client, 0x20001, {1, 2}).data, (Bytes{1, 2})) << "once";
  EXPECT_EQ(Send(*client, 0xFFFFFFFF, {}).result, 0) << "the disconnection notice";
}

// A push reaches the DevServer::kMaxPeers clients that sent a request last:
// one more client is reached in place of the one silent for longest.
TEST_P(DevServerProcess, PushesReachTheClientsThatSentARequestLast) {
  std::vector<std::unique_ptr<EchoClient>> clients;
  // The bound is inclusive: 65 clients for 64 places.
  for (size_t i = 0; i <= DevServer::kMaxPeers; ++i) {
    clients.push_back(Connect());
    if (i == DevServer::kMaxPeers) {
      // Client 0 moves to the end of the server's list just before the 65th client speaks, which
      // leaves client 1 at the front, the one to be dropped.
      ASSERT_EQ(Send(*clients[0], 0x20001, {0}).error, "") << "the first again";
    }
    ASSERT_EQ(Send(*clients.back(), 0x20001, {1}).error, "") << i;
  }
  ASSERT_TRUE(server_->Write("push 1 20001"));
  ASSERT_EQ(server_->ReadLine(), "ok push");
  // Counts over all clients, since a push shows only in the client that answered it.
  const auto reached = [&] {
    uint64_t sum = 0;
    for (const auto& client : clients) sum += client->ServerRequestsAnswered();
    return sum;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (reached() < DevServer::kMaxPeers && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The sum is 64, and the checks below show who makes it up: the last and the first client are
  // in, the second is out.
  EXPECT_EQ(reached(), DevServer::kMaxPeers);
  EXPECT_EQ(clients.back()->ServerRequestsAnswered(), 1u) << "the latest client";
  EXPECT_EQ(clients[0]->ServerRequestsAnswered(), 1u) << "spoke again before the last one came";
  EXPECT_EQ(clients[1]->ServerRequestsAnswered(), 0u) << "silent for longest";
  EXPECT_THAT(Log(), testing::HasSubstr(StrPrintf("pushed 1 requests 20001 to %zu clients", DevServer::kMaxPeers)));
}

// Of the clients that left, the server keeps kMaxDisconnected: a push after
// more left reaches those and the one still there.
TEST_P(DevServerProcess, ForgetsTheClientsThatLeftFirst) {
  // 33 is less than 64: the list of remembered clients never fills here, so the number reached is
  // set by the limit on departed clients alone.
  static_assert(DevServer::kMaxDisconnected + 1 < DevServer::kMaxPeers);
  // 37 clients come and go one at a time, each leaving at the end of its turn, five more than the
  // server keeps.
  for (size_t i = 0; i < DevServer::kMaxDisconnected + 5; ++i) {
    auto gone = Connect();
    ASSERT_EQ(Send(*gone, 0x20001, {1}).error, "") << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server sees the last one leave
  auto client = Connect();  // its arrival forgets those beyond the limit
  ASSERT_EQ(Send(*client, 0x20001, {1}).error, "");
  ASSERT_TRUE(server_->Write("push 1 20001"));
  ASSERT_EQ(server_->ReadLine(), "ok push");
  // The 32 departed clients still known and the one connected make 33.
  EXPECT_THAT(Log(), testing::HasSubstr(StrPrintf("pushed 1 requests 20001 to %u clients", DevServer::kMaxDisconnected + 1)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  // Only the connected client can answer, so it alone is waited for.
  while (client->ServerRequestsAnswered() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(client->ServerRequestsAnswered(), 1u);
}

// One connection beyond kMaxConnections is turned away; once one closes, a
// new one is taken.
TEST_P(DevServerProcess, HoldsABoundedNumberOfConnections) {
  std::vector<std::unique_ptr<EchoClient>> clients;
  for (size_t i = 0; i < DevServer::kMaxConnections; ++i) {
    clients.push_back(Connect());
    // A session id other than 0 shows that the server took this connection, so all 256 places are
    // really in use before the next attempt.
    ASSERT_NE(clients.back()->SessionId(), 0u) << i;
  }
  std::string error;
  // Several attempts, so that the refusal is seen to last and is not one chance failure.
  EXPECT_EQ(TryConnect(3, error), nullptr);
  clients.pop_back();
  // The server may notice the closed connection a little later; the repeated attempts in Connect
  // cover that delay.
  auto later = Connect();
  EXPECT_EQ(Send(*later, 0x20001, {2}).data, Bytes{2});
  EXPECT_EQ(Send(*clients.front(), 0x20001, {3}).data, Bytes{3});
}

TEST_P(DevServerProcess, KeepsItsFilesToItsOwner) {
  Stop();
  for (const char* name : {"trm_devserver.log", "store.sqlite"}) {  // the test wrote the ini
    struct stat info {};
    ASSERT_EQ(stat(folder_.Native(name).c_str(), &info), 0) << name;
    // 077 selects the permissions of group and others: mode 0600 gives 0, while 0644 would give
    // 044 and fail.
    EXPECT_EQ(info.st_mode & 077, 0u) << name;
  }
}

TEST_P(DevServerProcess, RowsWrittenAreThereAfterARestart) {
  auto client = Connect();
  const Call first = Send(*client, 0x40000 | kProduit, {});
  ASSERT_EQ(first.result, 0);
  // The first four bytes of the row are its key, so the test needs to know nothing about the
  // seeded values.
  const Bytes key(first.data.begin(), first.data.begin() + 4);
  EXPECT_EQ(Send(*client, 0x44700 | kProduit, key).data, first.data);
  EXPECT_EQ(Send(*client, 0x44700 | kProduit, U32(99)).result, kNoRow);
  const Call inserted = Send(*client, 0x60000 | kStProd, StProd(4000001));
  // The result of an insert is its stamp, 1 for the first in this table.
  EXPECT_EQ(inserted.result, 1);
  // The client leaves before the server stops; it could not be used again, as the restarted server
  // may have another address.
  client.reset();
  Stop();

  Start();
  client = Connect();
  EXPECT_EQ(Send(*client, 0x44700 | kProduit, key).data, first.data);
  EXPECT_EQ(Send(*client, 0x44700 | kStProd, U32(4000001)).data, StProd(4000001));
  // A counter kept only in memory would give 1 again.
  EXPECT_EQ(Send(*client, 0x60000 | kStProd, StProd(4000002)).result, 2);  // the stamp went on
}

// Blobs and catalogue numbers are kept in the store's file; SQL texts read it.
TEST_P(DevServerProcess, BlobsAndCataloguesAreThereAfterARestart) {
  auto client = Connect();
  Bytes blob = U32(0);
  // A zero inside and a byte above 0x7F: handling the data as text would cut or change it.
  const Bytes flag = U32(1), data{'b', 0, 'l', 0x80};
  blob.insert(blob.end(), flag.begin(), flag.end());
  blob.insert(blob.end(), data.begin(), data.end());
  const Call written = Send(*client, 0x110000, blob);
  ASSERT_GT(written.result, 0);
  // Builds {11, 64} and then the closing pair {0, 64}, so type 64 holds the single number 11.
  Bytes pairs = U32(11);
  for (uint32_t v : {64u, 0u, 64u}) {
    const Bytes word = U32(v);
    pairs.insert(pairs.end(), word.begin(), word.end());
  }
  EXPECT_EQ(Send(*client, 0xF00C7, pairs).result, 0);
  client.reset();
  Stop();

  Start();
  client = Connect();
  const Bytes id = U32(static_cast<uint32_t>(written.result));
  // 4 is the size of the data alone; the eight bytes of id and flag sent before it are not
  // counted.
  EXPECT_EQ(Send(*client, 0x100000, id).result, 4);
  const Call read = Send(*client, 0x100001, id);
  EXPECT_EQ(read.result, 4);
  EXPECT_EQ(read.data, data);
  const std::string sql = "SELECT type, number FROM catalogue_types";
  // The terminating zero of the text is sent with it, hence the + 1.
  const Call rows = Send(*client, 0x170010, Bytes(sql.c_str(), sql.c_str() + sql.size() + 1));
  EXPECT_EQ(rows.result, 1);
  // One row, whose values come as text, each ended by a zero byte: type 64, then number 11.
  EXPECT_EQ(rows.data, (Bytes{2, 0, '6', '4', 0, '1', '1', 0}));
}

// Two client processes insert 1,000 rows each into one table at once:
// every row is there, every insert got its own stamp.
TEST_P(DevServerProcess, TwoClientProcessesInsertingAtOnceGetDistinctStamps) {
  constexpr int kRows = 1000;
  std::vector<std::unique_ptr<testing_support::ChildProgram>> clients;
  for (int c = 0; c < 2; ++c) {
    // The key ranges do not meet, 5000000 to 5000999 and 5001000 to 5001999, so no insert can fail
    // on another's row.
    clients.push_back(std::make_unique<testing_support::ChildProgram>(
        TRM_DEVSERVER_INSERT_CLIENT_PATH,
        std::vector<std::string>{url_, std::to_string(kStProd), std::to_string(5000000 + c * kRows),
                                 std::to_string(kRows)}));
    ASSERT_EQ(clients.back()->ReadLine(), "connected");
  }
  // Both clients are connected before either is told to go, which makes their inserts overlap.
  for (auto& client : clients) ASSERT_TRUE(client->Write("go"));
  std::set<int32_t> stamps;
  for (auto& client : clients) {
    for (int i = 0; i < kRows; ++i) {
      const std::string line = client->ReadLine();
      ASSERT_EQ(line.rfind("stamp ", 0), 0u) << line;
      // A set drops duplicates: a stamp given twice would leave fewer than 2,000 entries below.
      // The order in which the two outputs are read does not matter.
      stamps.insert(std::stoi(line.substr(6)));
    }
    EXPECT_EQ(client->Wait(), 0);
  }
  EXPECT_EQ(stamps.size(), 2u * kRows);
  auto client = Connect();
  // Rows are counted from 0 here: position 1999 is there and 2000 is not, so the table holds
  // exactly 2,000 rows.
  EXPECT_EQ(Send(*client, 0x40600 | kStProd, U32(2 * kRows - 1)).result, 0);
  EXPECT_EQ(Send(*client, 0x40600 | kStProd, U32(2 * kRows)).result, kNoRow);
  const Call last = Send(*client, 0x40300 | kStProd, {});
  const Call percent = Send(*client, 0x30000 | kStProd, [&] {
    // The last row with four zero bytes after it is the input of the percentage request.
    Bytes input = last.data;
    input.resize(input.size() + 4, 0);
    return input;
  }());
  // 1999 * 100 / 2000 is 99.95, cut down to 99.
  EXPECT_EQ(percent.data, U32(99));  // 1,999 of 2,000 rows before it
}

// A cut closes the connection and turns new ones away for its time; a cut
// of 0 ms ends the refusal.
TEST_P(DevServerProcess, ACutClosesConnectionsAndRefusesNewOnesForItsTime) {
  auto client = Connect();
  ASSERT_EQ(Send(*client, 0x20001, {1}).error, "");
  // Noted before the cut, so that the session's return can be recognised by a higher count.
  const uint32_t connections = client->Connections();
  ASSERT_TRUE(server_->Write("cut 60000"));
  ASSERT_EQ(server_->ReadLine(), "ok cut");
  std::string error;
  // The refusal has to outlast all ten attempts; one success would mean that it ended early.
  EXPECT_EQ(TryConnect(10, error), nullptr);
  ASSERT_TRUE(server_->Write("cut 0"));
  ASSERT_EQ(server_->ReadLine(), "ok cut");
  auto later = Connect();
  EXPECT_EQ(Send(*later, 0x20001, {2}).data, Bytes{2});
  // The first client's session came back on a new connection.
  EXPECT_TRUE(client->WaitConnectionsAbove(connections, kTimeoutMs));
  EXPECT_EQ(Send(*client, 0x20001, {3}).data, Bytes{3});
}

// A discovery of the channel from this machine finds the server with its
// address and its description.
TEST_P(DevServerProcess, IsFoundByItsChannelName) {
  auto locator = std::make_shared<CLocatorUdp>(pool_);
  locator->SetTarget({platform::kLoopbackAddress, discoveryPort_});
  CServerList found;
  std::vector<PeerInfo> servers;
  // The discovery socket may open a little after the child has printed its address, so the search
  // is repeated, up to 20 times.
  for (int attempt = 0; attempt < 20 && servers.empty(); ++attempt) {  // until it listens
    ASSERT_TRUE(RunOperationAndWait(kTimeoutMs, locator->Discover(300, u"TEST", &found, nullptr)));
    servers = found.GetServers();
  }
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(servers[0].urls.size(), 1u);
  // The advertised address has to be the one really listened on, with the port the system chose
  // and not the 0 from the ini.
  EXPECT_EQ(platform::Utf16ToUtf8(servers[0].urls[0].ToString()), url_);
  ServerDescription description;
  // 77 is the LastInvoiceNumber that SetUp wrote to the ini; the other fields keep their defaults.
  description.lastInvoiceNumber = 77;
  EXPECT_EQ(servers[0].appData, WriteServerDescription(description));
}

TEST_P(DevServerProcess, TheChecksAroundLoginWithSettingsChangedWhileItRuns) {
  auto client = Connect();
  ASSERT_TRUE(server_->Write("clock 3600"));
  ASSERT_EQ(server_->ReadLine(), "ok clock");
  ASSERT_TRUE(server_->Write("zone 300 -60 1"));
  ASSERT_EQ(server_->ReadLine(), "ok zone");
  // Prints nothing on standard output, so the next line read has to be the answer to "counters".
  ASSERT_TRUE(server_->Write("zone 300"));  // refused: no "ok"
  ASSERT_TRUE(server_->Write("counters 1005 1400000000"));
  ASSERT_EQ(server_->ReadLine(), "ok counters");
  const Call time = Send(*client, 0x20066, {});
  ASSERT_EQ(time.error, "");
  EXPECT_EQ(time.result, 0);
  ASSERT_EQ(time.data.size(), 192u);
  int64_t serverTime = 0;
  int32_t bias = 0;
  // The time is read as eight bytes at offset 8 and the bias as four at offset 16; copied out,
  // since the buffer need not be aligned for them.
  std::memcpy(&serverTime, time.data.data() + 8, 8);
  std::memcpy(&bias, time.data.data() + 16, 4);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The clock was moved on by 3600 seconds; the margin of 5 covers the time between the server's
  // reading and this one.
  EXPECT_NEAR(static_cast<double>(serverTime), static_cast<double>(now + 3600), 5);
  EXPECT_EQ(bias, 300);
  const std::string text = "Poste P1: Continue execution";
  EXPECT_EQ(Send(*client, 0x20033, Bytes(text.c_str(), text.c_str() + text.size() + 1)).result, 0);
  EXPECT_EQ(Send(*client, 0x20057, {}).result, 0);
  Stop();
  // Read after Stop, when the child has ended and its log is complete.
  EXPECT_THAT(Log(), testing::HasSubstr("poste: " + text));
  EXPECT_THAT(Log(), testing::HasSubstr("invoices lacking acknowledged (1)"));
}

// Each test above runs twice, with GetParam giving "tcp" and then "mem", so both transports have
// to behave alike.
INSTANTIATE_TEST_SUITE_P(Transports, DevServerProcess, ::testing::Values("tcp", "mem"));

}  // namespace
}  // namespace devserver
