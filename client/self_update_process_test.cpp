// The self-update as a login meets it, against trm_devserver in another
// process: this process logs in as the main program beside the update
// library's place, or a host program copied there does, and the server
// hands out the library from its folder, sealed with its key when it has
// one. The server's trace tells which requests came.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/app_kind.h"
#include "client/library_state.h"
#include "client/login.h"
#include "client/testing/devserver_process.h"
#include "testing/code_keys.h"
#include "testing/scoped_env.h"

namespace {

using testing_support::ChildProgram;
using testing_support::CodeKeys;
using testing_support::ScopedEnv;

constexpr char kCannotLoad[] = "Erreur de chargement de dll dadazeru.dll pour la maj";

class SelfUpdateProcess : public testing_support::DevServerProcess {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DevServerProcess::SetUp());
    ASSERT_TRUE(keys_.Made());
    std::filesystem::create_directory(update_);
    SetHostProgramPath(client_folder_.Windows("HOST.EXE"));
    Trace();  // each request is traced from here on
  }
  void TearDown() override {
    SetHostProgramPath("");
    DevServerProcess::TearDown();
  }
  // The server's update library, sealed with `signingKey` (a private key
  // file; empty: sent as it is).
  void Serve(const std::string& library, const std::string& signingKey) {
    std::ofstream(update_ + "/dadazeru.dll", std::ios::binary) << library;
    std::filesystem::remove(update_ + "/signing_key.pem");
    if (!signingKey.empty()) std::filesystem::copy_file(signingKey, update_ + "/signing_key.pem");
  }
  std::string Sealed(const std::string& content) const {
    const std::vector<unsigned char> image = keys_.Seal(content);
    return {image.begin(), image.end()};
  }
  std::string Library() { return ReadAll(client_folder_.Native("dadazeru.dll")); }
  std::string Record() { return ReadAll(client_folder_.Native("record.txt")); }
  // The client folder's file names but the log's.
  std::set<std::string> ClientFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(client_folder_.Path()))
      if (entry.path().filename() != "HOST.log") names.insert(entry.path().filename().string());
    return names;
  }
  // The self-update and login requests the server received since the last call.
  std::pair<size_t, size_t> Requests() {
    const std::vector<std::string> lines = Trace();
    return {CountCode(lines, "20000"), CountCode(lines, "0")};
  }
  // What the stand-in records of a run in a login with `flags`, the
  // connected server's address in it.
  std::string RunRecord(uint32_t flags) const {
    return "kind=" + std::to_string(kAppMain) + "\nflags=" + std::to_string(flags) + "\nversion=8.1.78\nurl=" + url_ +
           "\nchannel=GV17\nerrorsize=1024\nerrorzero=1\nexitbyte=0\nbox=1\nfatalclose=1\n";
  }

  CodeKeys keys_;
  const std::string update_ = server_folder_.Native("update");
  const std::string standin_ = ReadAll(TRM_UPDATE_LIBRARY_STANDIN_PATH);
  ScopedEnv record_{"TRM_UPDATE_STANDIN_RECORD", client_folder_.Native("record.txt")};
};

TEST_F(SelfUpdateProcess, ARefusedLibraryFailsEachLoginUntilATrustedOneIsServed) {
  const std::string sealed = Sealed(standin_);
  std::string changed = sealed;
  changed[100] ^= 1;
  CodeKeys other;
  ScopedEnv ours("TRM_UPDATE_KEY_FILE", keys_.PublicKey());
  const struct {
    const char* name;
    std::string library;
    std::string signingKey;  // empty: none, the library sent as it is
    const char* keyFile;     // the workstation's TRM_UPDATE_KEY_FILE; null: ours
    const char* script;      // a server command before the login, or null
    const char* reason;      // the trust check's text in the client's log, or null
  } cases[] = {
      {"unsigned", standin_, "", nullptr, nullptr, "bloc de signature absent"},
      {"signed with another key", standin_, other.PrivateKey(), nullptr, nullptr, "signature incorrecte"},
      {"content changed after sealing", changed, "", nullptr, nullptr, "empreinte incorrecte"},
      {"first byte lost", sealed.substr(1), "", nullptr, nullptr, "longueur incorrecte"},
      {"last byte lost", sealed.substr(0, sealed.size() - 1), "", nullptr, nullptr, "bloc de signature absent"},
      {"no key on the workstation", standin_, keys_.PrivateKey(), "", nullptr, "aucune clé de vérification"},
      {"answer shorter than announced", standin_, keys_.PrivateKey(), nullptr, "script 20000 result=FFFF text=abc",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.library, c.signingKey);
    std::optional<ScopedEnv> key;
    if (c.keyFile) key.emplace("TRM_UPDATE_KEY_FILE", c.keyFile);
    if (c.script) Command(c.script);
    client_folder_.Write("dadazeru.dll", "previous library");
    const std::set<std::string> files = ClientFiles();
    boxes_.clear();
    const size_t logged = ClientLog().size();
    EXPECT_EQ(NetCallConnect(0), kLoginFailed);
    EXPECT_EQ(Requests(), (std::pair<size_t, size_t>{1, 0})) << "asked again, and no login request";
    EXPECT_EQ(Library(), "previous library");
    EXPECT_EQ(ClientFiles(), files) << "no temporary file left";
    EXPECT_EQ(boxes_, std::vector<std::string>{kCannotLoad});
    const std::string log = ClientLog().substr(logged);
    if (c.reason) {
      EXPECT_NE(log.find(std::string("dadazeru.dll : ") + c.reason), std::string::npos) << log;
    }
    EXPECT_FALSE(std::filesystem::exists(client_folder_.Native("record.txt"))) << "never run";
  }

  Serve(standin_, keys_.PrivateKey());
  boxes_.clear();
  EXPECT_EQ(NetCallConnect(kConnectQuiet), kLoginOk);
  EXPECT_EQ(Requests(), (std::pair<size_t, size_t>{1, 1}));
  EXPECT_EQ(Library(), sealed);
  EXPECT_EQ(Record(), RunRecord(kConnectQuiet));
  EXPECT_EQ(boxes_, std::vector<std::string>{"update standin box"});
  EXPECT_NE(ClientLog().find("update standin log"), std::string::npos);
  // Passed: the next login on this connection does not ask again.
  EXPECT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(Requests(), (std::pair<size_t, size_t>{0, 1}));
  // A new connection asks again; the copy is current, run where it is.
  NetCallQuit();
  EXPECT_EQ(NetCallConnect(0), kLoginOk);
  EXPECT_EQ(Requests(), (std::pair<size_t, size_t>{1, 1}));
  EXPECT_EQ(Library(), sealed);
  EXPECT_EQ(Record(), RunRecord(kConnectQuiet) + RunRecord(0));
}

TEST_F(SelfUpdateProcess, NothingToUpdateLetsTheLoginGoOnAndTouchesNothing) {
  const struct {
    const char* name;
    bool folder;  // the server has its update folder, with a key but no library
  } cases[] = {{"no update folder", false}, {"no library in the folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(update_);
    if (c.folder) {
      std::filesystem::create_directory(update_);
      std::filesystem::copy_file(keys_.PrivateKey(), update_ + "/signing_key.pem");
    }
    const std::string local = Sealed(standin_ + "older");
    client_folder_.Write("dadazeru.dll", local);
    const auto written = std::filesystem::last_write_time(client_folder_.Native("dadazeru.dll"));
    const std::set<std::string> files = ClientFiles();
    boxes_.clear();
    EXPECT_EQ(NetCallConnect(0), kLoginOk);
    EXPECT_EQ(Requests(), (std::pair<size_t, size_t>{1, 1}));
    EXPECT_EQ(Library(), local);
    EXPECT_EQ(std::filesystem::last_write_time(client_folder_.Native("dadazeru.dll")), written);
    EXPECT_EQ(ClientFiles(), files);
    EXPECT_FALSE(std::filesystem::exists(client_folder_.Native("record.txt"))) << "the local copy is not run";
    EXPECT_TRUE(boxes_.empty());
    NetCallQuit();
  }
}

TEST_F(SelfUpdateProcess, KindsWithoutAUserLogInWithoutAsking) {
  Serve(standin_, keys_.PrivateKey());
  for (const char* kind : {"CPROG", "DPROG"}) {
    SCOPED_TRACE(kind);
    NetCallInit(kind);
    EXPECT_EQ(NetCallConnect(kConnectQuiet), kLoginOk);
    EXPECT_EQ(Requests(), (std::pair<size_t, size_t>{0, 1}));
    NetCallQuit();
  }
  EXPECT_FALSE(std::filesystem::exists(client_folder_.Native("dadazeru.dll")));
}

// A host program of the library, copied beside the update library's place:
// the library's exit byte ends it with exit code 1 before its login request
// leaves; without it the login goes on.
TEST_F(SelfUpdateProcess, TheLibrarysExitByteEndsTheHostBeforeItsLoginRequest) {
  Serve(standin_, keys_.PrivateKey());
  std::filesystem::copy_file(TRM_UPDATE_LOGIN_HOST_PATH, client_folder_.Native("HOST.EXE"));
  const struct {
    const char* mode;
    std::vector<std::string> lines;  // the host's output
    int exitCode;
    size_t logins;  // login requests the server received
  } cases[] = {
      {"", {"box update standin box", "fatal close", "login 0"}, 0, 1},
      {"exit", {"box update standin box", "fatal close"}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(client_folder_.Native("record.txt"));
    ScopedEnv mode("TRM_UPDATE_STANDIN_MODE", c.mode);
    ChildProgram host(client_folder_.Native("HOST.EXE").c_str(), {client_folder_.Windows("HOST.INI")});
    ASSERT_TRUE(host.Started());
    std::vector<std::string> lines;
    for (std::string line = host.ReadLine(); !line.empty() && lines.size() < 10; line = host.ReadLine())
      lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(host.Wait(), c.exitCode);
    EXPECT_EQ(Requests(), (std::pair<size_t, size_t>{1, c.logins}));
    EXPECT_EQ(Library(), Sealed(standin_));
    EXPECT_NE(Record().find("version=8.1.78\n"), std::string::npos) << "the library ran";
  }
}

}  // namespace
