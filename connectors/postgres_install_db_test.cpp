// The local server's installation end to end: the archive served by a
// private FTP server on 127.0.0.1, verified, unpacked, a cluster created
// from Debian's programs (the archive's bin holds wrappers around them),
// entered in the service table, started with its roles and detected.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/frames.h"
#include "connectors/postgres_archive.h"
#include "connectors/postgres_client.h"
#include "connectors/postgres_install.h"
#include "importtool/errors.h"
#include "platform/text_literal.h"
#include "testing/ftp_server.h"
#include "testing/postgres_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"
#include "testing/zip_writer.h"

namespace dabrel {
namespace {
using namespace platform::literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::FtpServer;
using testing_support::PostgresServer;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::ZipMember;
namespace fs = std::filesystem;

// Port 0 lets the kernel pick a free port, read back with getsockname. The socket is closed at
// once, so the port is free, though not reserved, when the server binds it.
int PortLibre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The vendor's archive: pgsql/bin with wrappers running Debian's programs, and some bulk.
std::vector<ZipMember> Archive(size_t volume = 100'000) {
  std::vector<ZipMember> m;
  // The installation runs these scripts from the unpacked bin, so no real binaries are packed.
  // 0100755 marks a regular, executable file; without the execute bits the programs could not be
  // started.
  for (const char* p : {"initdb", "pg_ctl", "createuser", "psql"})
    m.push_back({std::string("pgsql/bin/") + p, "#!/bin/sh\nexec " + PostgresServer::BinDir() + "/" + p + " \"$@\"\n",
                 0100755});
  m.push_back({"pgsql/share/lisezmoi.txt", std::string(volume, 'x')});
  return m;
}

// Sets up one temporary tree per test: ftp/pgInstall for what the FTP server publishes, courant
// for the archive folder, opt for the installation. The callbacks record what InstallerServeur
// reports. t_ is declared before table_ because table_'s initial value comes from it.
class InstallationTest : public ::testing::Test {
 protected:
  InstallationTest() : table_("TRM_SERVICE_TABLE", t_.Native("services").c_str()) {
    ::chmod(t_.Path().c_str(), 0755);   // the server's account goes through it
    fs::create_directories(t_.Native("ftp/pgInstall"));
    fs::create_directories(t_.Native("courant"));
    r_.dossierArchive = t_.Native("courant");
    r_.racine = t_.Native("opt");
    r_.motDePasse = "mot-de-passe-installe";
    r_.root = ::geteuid() == 0;
    // PostgreSQL won't run as root, so a root test run uses nobody.
    r_.compte = r_.root ? "nobody" : "";
    r_.port = PortLibre();
    suivi_.statut = [this](const std::string& s) { statuts_.push_back(s); };
    suivi_.debutReception = [this](int64_t m) { maximum_ = m; };
    suivi_.reception = [this](int64_t n) { recus_ = n; };
  }
  ~InstallationTest() override {
    // The installed server stops with the test, however it ended.
    const std::string data = r_.racine + "/pgsql/data";
    // postmaster.pid is there while a server runs on that data folder, so tests that installed
    // nothing skip the stop. The members are still alive in this body, so the folder is not yet
    // removed.
    if (fs::exists(data + "/postmaster.pid")) {
      std::vector<std::string> stop = {PostgresServer::BinDir() + "/pg_ctl", "stop", "-D", data, "-m", "immediate", "-w"};
      if (r_.root) stop.insert(stop.begin(), {"/usr/sbin/runuser", "-u", r_.compte, "--"});
      testing_support::RunProgram(stop);
    }
  }
  // Takes the digest of the file just written, so the installation that follows accepts it; a test
  // that wants a refusal changes r_.empreinte afterwards.
  std::string Publier(const std::vector<ZipMember>& membres) {
    const std::string chemin = t_.Native("ftp/pgInstall/postgresql.zip");
    testing_support::WriteZip(chemin, membres);
    r_.empreinte = Sha256Fichier(chemin);
    return chemin;
  }
  std::optional<ServeurFTP> Ftp(const FtpServer& serveur, const std::string& motDePasse = "ftp-secret") {
    return ServeurFTP{"127.0.0.1", "maj", motDePasse, serveur.Port()};
  }

  TempFolder t_{"dabrel_install"};
  ScopedEnv table_;
  ReglagesInstallation r_;
  SuiviInstallation suivi_;
  std::vector<std::string> statuts_;
  // -1 tells "debutReception was not called" from a real size.
  int64_t maximum_ = -1, recus_ = 0;
};

TEST_F(InstallationTest, DownloadedVerifiedInstalledStartedAndDetected) {
  const std::string publie = Publier(Archive());
  FtpServer ftp(t_.Native("ftp"), "maj", "ftp-secret");
  ASSERT_TRUE(InstallerServeur(r_, Ftp(ftp), suivi_)) << (statuts_.empty() ? "" : statuts_.back());
  EXPECT_THAT(statuts_, ::testing::ElementsAre("Téléchargement ......"_w1252, "Décompression ......"_w1252,
                                               "Installation ......", "Create Users ......"));
  // The size announced from the listing and the last count received must both equal the published
  // file.
  EXPECT_EQ(maximum_, static_cast<int64_t>(fs::file_size(publie)));
  EXPECT_EQ(recus_, maximum_);
  EXPECT_TRUE(fs::exists(t_.Native("courant/postgresql.zip")));
  EXPECT_FALSE(fs::exists(t_.Native("courant/postgresql.zip.part")));

  ScopedEnv ini("DABREL_INI", nullptr);
  TfrmPostgreSQLConnexionServeur d(nullptr);
  ASSERT_TRUE(d.SetPGPath());
  EXPECT_THAT(d.pgVersion.Caption, StartsWith("PostgreSQL version 15."));
  EXPECT_EQ(d.sBinPath, r_.racine + "/pgsql/bin/");

  TPgConnexion c;
  c.Port = r_.port;
  c.Database = "postgres";
  c.User = "postgres";
  c.Password = "faux";
  // The wrong password has to be refused first: a server accepting any local connection would pass
  // the second Connect too.
  EXPECT_THROW(c.Connect(), importtool::EDatabaseError);
  c.Password = r_.motDePasse;
  c.Connect();
  TPgRequete roles;
  roles.Connection = &c;
  // Counts the three roles only if they are superusers, which covers createuser's -s as well.
  roles.SetSQL("SELECT count(*) FROM pg_roles WHERE rolsuper AND rolname IN ('postgres', 'doz', 'vadizira')");
  roles.Open();
  EXPECT_EQ(std::get<int64_t>(roles.Field(0)), 3);
}

// No FTP server is passed, as the archive is already in place. racine must not exist afterwards
// because it is created after the digest check.
TEST_F(InstallationTest, ADigestMismatchOrNoDigestStopsBeforeUnpacking) {
  const std::string publie = Publier(Archive(10));
  fs::copy_file(publie, t_.Native("courant/postgresql.zip"));
  for (const std::string& empreinte : {std::string(64, '0'), std::string()}) {
    r_.empreinte = empreinte;
    statuts_.clear();
    EXPECT_FALSE(InstallerServeur(r_, std::nullopt, suivi_));
    ASSERT_FALSE(statuts_.empty());
    // Both texts, for a digest that differs and for none, contain this word.
    EXPECT_THAT(statuts_.back(), HasSubstr("empreinte"));
    EXPECT_FALSE(fs::exists(r_.racine));
  }
}

TEST_F(InstallationTest, AnAbortedTransferLeavesNoArchive) {
  Publier(Archive(2'000'000));
  FtpServer ftp(t_.Native("ftp"), "maj", "ftp-secret", 100'000);
  // The first callback with bytes stops the server in mid-transfer, which the large archive leaves
  // time for.
  suivi_.reception = [&](int64_t n) {
    if (n > 0) ftp.Stop();
  };
  EXPECT_FALSE(InstallerServeur(r_, Ftp(ftp), suivi_));
  EXPECT_THAT(statuts_.back(), HasSubstr("introuvable"));
  // Checks that the .part is gone too, not just that the final name is absent.
  EXPECT_TRUE(fs::is_empty(t_.Native("courant")));
  EXPECT_FALSE(fs::exists(r_.racine));
}

TEST_F(InstallationTest, AWrongFtpLoginDownloadsNothing) {
  Publier(Archive(10));
  FtpServer ftp(t_.Native("ftp"), "maj", "ftp-secret");
  EXPECT_FALSE(InstallerServeur(r_, Ftp(ftp, "mauvais"), suivi_));
  // The listing is refused before the .part is opened, so the folder stays empty.
  EXPECT_TRUE(fs::is_empty(t_.Native("courant")));
}

TEST_F(InstallationTest, AnArchiveWithAnEscapingMemberWritesNothingAndAPresentOneNeedsNoFtp) {
  FtpServer ftp(t_.Native("ftp"), "maj", "ftp-secret");
  // One path climbs out with slashes, one with backslashes, and the last is a symbolic link (mode
  // 0120777) to /etc.
  for (const ZipMember& mauvais : {ZipMember{"pgsql/../../evade", "x"}, ZipMember{"pgsql\\..\\evade", "x"},
                                   ZipMember{"pgsql/bin/lien", "/etc", 0120777}}) {
    std::vector<ZipMember> membres = Archive(10);
    membres.push_back(mauvais);
    testing_support::WriteZip(t_.Native("courant/postgresql.zip"), membres);
    // The digest is right, so the refusal can only come from the check of the members.
    r_.empreinte = Sha256Fichier(t_.Native("courant/postgresql.zip"));
    statuts_.clear();
    maximum_ = -1;
    EXPECT_FALSE(InstallerServeur(r_, Ftp(ftp), suivi_)) << mauvais.name;
    EXPECT_THAT(statuts_, Not(Contains("Téléchargement ......"_w1252)));
    EXPECT_EQ(maximum_, -1);   // the FTP server was not asked
    EXPECT_THAT(statuts_.back(), HasSubstr("refus"));
    EXPECT_FALSE(fs::exists(r_.racine));
    EXPECT_FALSE(fs::exists(t_.Native("evade")));
  }
}

// The dialog's button, with the archive already in the current folder and the settings of Dabrel.ini.
TEST_F(InstallationTest, TheInstallButtonInstallsFromThePresentArchiveAndDetectsTheServer) {
  testing_support::WriteZip(t_.Native("courant/postgresql.zip"), Archive(10));
  const std::string ini = t_.Native("Dabrel.ini");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // dialog reads it.
  std::ofstream(ini) << "[Defauts]\r\nPostgreSQLPort=" << r_.port << "\r\nPostgreSQLRacine=" << r_.racine
                     << "\r\nPostgreSQLArchiveSHA256=" << Sha256Fichier(t_.Native("courant/postgresql.zip"))
                     << "\r\nPostgreSQLCompte=" << r_.compte << "\r\nPostgreSQLMotDePasse=" << r_.motDePasse
                     << "\r\n";
  ScopedEnv reglages("DABREL_INI", ini.c_str());
  const fs::path precedent = fs::current_path();
  // ReglagesParDefaut looks for the archive in the current folder, so the test moves there; retour
  // moves back even if the test leaves early, before t_ is deleted.
  fs::current_path(t_.Native("courant"));
  struct Retour {
    fs::path dossier;
    ~Retour() { fs::current_path(dossier); }
  } retour{precedent};

  TfrmPostgreSQLConnexionServeur d(nullptr);
  // Before the installation no server is found and the button shows; afterwards both are reversed.
  EXPECT_FALSE(d.SetPGPath());
  EXPECT_TRUE(d.btnInstallPg.Visible);
  d.edtUtilisateur.Text = "postgres";
  d.edtMotDePasse.Text = r_.motDePasse;
  d.edtBD.Text = "postgres";
  d.btnInstallPgClick();
  EXPECT_THAT(d.pgVersion.Caption, StartsWith("PostgreSQL version 15."));
  EXPECT_FALSE(d.btnInstallPg.Visible);
  EXPECT_FALSE(d.pgDownload.Visible);
  EXPECT_EQ(d.sBinPath, r_.racine + "/pgsql/bin/");
  EXPECT_TRUE(d.lStatusDB.Visible);   // the existing-database check ran on the new server
}

}  // namespace
}  // namespace dabrel
