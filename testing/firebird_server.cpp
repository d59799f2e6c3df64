#include "testing/firebird_server.h"

#include "testing/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support {
namespace {

const char* kRacineDebian = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const char* kSecuriteDebian = "/var/lib/firebird/3.0/system/security3.fdb";

std::string Temporaire(const char* prefixe) {
  std::string pattern = std::string("/tmp/") + prefixe + "_XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string IsqlAvec(const std::string& script, const std::string& password, const std::vector<std::string>& env) {
  std::string dossier = Temporaire("trm_isql");
  std::string fichier = dossier + "/script.sql";
  WritePrivateFile(fichier, script);
  std::vector<std::string> argv = {"/usr/bin/isql-fb", "-q", "-b", "-user", "SYSDBA", "-i", fichier};
  std::vector<std::string> environment(env);
  if (!password.empty()) environment.push_back("ISC_PASSWORD=" + password);
  RunResult r = RunProgram(argv, environment);
  std::filesystem::remove_all(dossier);
  if (r.status != 0) throw std::runtime_error("isql-fb failed: " + r.output);
  return r.output;
}

}  // namespace

const std::string& UseFirebirdFolder() {
  // The client reads these once: one folder per process, removed when it ends.
  static const TempFolder dossier("trm_fb_engine");
  ::setenv("FIREBIRD_LOCK", dossier.Path().c_str(), 1);
  ::setenv("FIREBIRD_TMP", dossier.Path().c_str(), 1);
  return dossier.Path();
}

std::string Isql(const std::string& script, const std::string& password) { return IsqlAvec(script, password, {}); }

FirebirdServer::FirebirdServer(const std::string& password) {
  root_ = Temporaire("trm_fb");
  try {
    namespace fs = std::filesystem;
    for (const char* partie : {"plugins", "lib", "UDF", "firebird.msg", "plugins.conf"})
      fs::create_symlink(std::string(kRacineDebian) + "/" + partie, root_ + "/" + partie);
    // The character sets' module is not loaded through a link to another root: a copy.
    fs::create_directories(root_ + "/intl");
    for (const char* partie : {"libfbintl.so", "fbintl.conf"})
      fs::copy_file(std::string(kRacineDebian) + "/intl/" + partie, root_ + "/intl/" + partie);
    fs::create_directories(root_ + "/lock");
    bases_ = root_ + "/bases";
    fs::create_directories(bases_);
    const std::string securite = root_ + "/security3.fdb";
    fs::copy_file(kSecuriteDebian, securite);
    WritePrivateFile(root_ + "/databases.conf", "security.db = " + securite + "\n");
    port_ = FreeLoopbackPort();
    WritePrivateFile(root_ + "/firebird.conf",
                     "SecurityDatabase = " + securite + "\nRemoteServicePort = " + std::to_string(port_) +
                         "\nRemoteBindAddress = 127.0.0.1\nDatabaseAccess = Restrict " + bases_ +
                         "\nUdfAccess = None\nIpcName = trm_fb_" + std::to_string(port_) + "\n");
    // SYSDBA's password, set on the security database through the built-in engine.
    IsqlAvec("CONNECT '" + securite + "';\nCREATE OR ALTER USER SYSDBA PASSWORD '" + password +
                 "' USING PLUGIN Srp;\nCOMMIT;\n",
             {}, {"FIREBIRD=" + root_, "FIREBIRD_LOCK=" + root_ + "/lock", "FIREBIRD_TMP=" + root_ + "/lock"});
    GiveToUnprivileged(root_);
    server_ = std::make_unique<ForegroundServer>(
        AsUnprivileged({"/usr/bin/env", "FIREBIRD=" + root_, "FIREBIRD_LOCK=" + root_ + "/lock",
                        "FIREBIRD_TMP=" + root_ + "/lock", "/usr/sbin/firebird"}),
        root_, root_ + "/server.log");
    server_->WaitForPort(port_);
  } catch (...) {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    throw;
  }
}

FirebirdServer::~FirebirdServer() = default;

}  // namespace testing_support
