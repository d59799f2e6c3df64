// The PostgreSQL connector's parts that need no server: the console
// capture, the dump splitter, the local server's detection over a service
// table of our own, the restore's drive check and the dialog's rules.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/frames.h"
#include "connectors/postgres_archive.h"
#include "connectors/postgres_console.h"
#include "connectors/postgres_install.h"
#include "connectors/postgres_dump.h"
#include "connectors/postgres_local.h"
#include "connectors/postgres_restore.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "platform/message_queue.h"
#include "platform/msgbox.h"
#include "platform/service_table.h"
#include "platform/text_literal.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"
#include "testing/zip_writer.h"

namespace dabrel {
namespace {
using namespace importtool;
using namespace platform::literals;
using ::testing::HasSubstr;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

std::string Lire(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Ecrire(const std::string& chemin, const std::string& octets) {
  std::ofstream(chemin, std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));
}

void EcrireGzip(const std::string& chemin, const std::string& octets) {
  gzFile f = gzopen(chemin.c_str(), "wb");
  gzwrite(f, octets.data(), static_cast<unsigned>(octets.size()));
  gzclose(f);
}

void Executable(const std::string& chemin, const std::string& script) {
  Ecrire(chemin, "#!/bin/sh\n" + script + "\n");
  ::chmod(chemin.c_str(), 0755);
}

// Console capture.
TEST(CaptureConsole, EveryByteIncludingTheTailAfterExit) {
  std::string sortie;
  // The shell prints 3000 numbered lines, then "fin" on standard error, then exits with 3.
  // Counting 3001 newlines shows that no line was lost or doubled, and "fin" right after the last
  // number shows that both streams arrive in one order.
  int statut = CaptureConsoleOutput(
      {{"/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo ligne$i; i=$((i+1)); done; echo fin >&2; exit 3"}, {}},
      [&](std::string_view t) { sortie += t; });
  EXPECT_EQ(statut, 3);
  EXPECT_THAT(sortie, HasSubstr("ligne0\nligne1\n"));
  EXPECT_THAT(sortie, HasSubstr("ligne2999\nfin\n"));
  EXPECT_EQ(std::count(sortie.begin(), sortie.end(), '\n'), 3001);
}

TEST(CaptureConsole, ChunksAreBoundedAndWindowMessagesRunMeanwhile) {
  int recus = 0;
  platform::WindowParams params;
  params.procedure = [&](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == 0x8001) ++recus;
    return 0;
  };
  platform::WindowHandle fenetre = platform::CreateWindowObject(std::move(params));
  // Posted before the capture starts, and the test itself never handles messages; so the count of
  // 1 at the first output proves that the capture did so during the 0.3 s of silence.
  platform::PostMessage(fenetre, 0x8001, 0, 0);
  size_t plusGrand = 0, total = 0;
  int appels = 0;
  int statut = CaptureConsoleOutput({{"/bin/sh", "-c", "sleep 0.3; head -c 100000 /dev/zero"}, {}},
                                    [&](std::string_view t) {
                                      if (appels++ == 0) {
                                        EXPECT_EQ(recus, 1);   // it ran during the quiet spell
                                      }
                                      plusGrand = std::max(plusGrand, t.size());
                                      total += t.size();
                                    });
  EXPECT_EQ(statut, 0);
  EXPECT_EQ(total, 100000u);
  EXPECT_LE(plusGrand, 2400u);
  platform::DestroyWindow(fenetre);
}

TEST(CaptureConsole, OutputAfterAQuietSpellIsKept) {
  std::string sortie;
  // Two pauses of 0.3 s: a silent pipe must not be taken for the end of the output.
  int statut = CaptureConsoleOutput({{"/bin/sh", "-c", "echo un; sleep 0.3; echo deux; sleep 0.3; echo trois"}, {}},
                                    [&](std::string_view t) { sortie += t; });
  EXPECT_EQ(statut, 0);
  EXPECT_EQ(sortie, "un\ndeux\ntrois\n");
}

TEST(CaptureConsole, ABackgroundSleeperHoldingThePipeDoesNotHangIt) {
  auto debut = std::chrono::steady_clock::now();
  std::string sortie;
  // The sleep started in the background inherits the pipe and holds it open for 30 s after the
  // shell has gone. The capture must therefore follow the shell's end and not wait for the pipe to
  // close; the 10 s limit lies well below 30.
  int statut = CaptureConsoleOutput({{"/bin/sh", "-c", "sleep 30 & echo parti"}, {}},
                                    [&](std::string_view t) { sortie += t; });
  EXPECT_EQ(statut, 0);
  EXPECT_EQ(sortie, "parti\n");
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(10));
}

TEST(CaptureConsole, StandardInputIsAtEndOfFileAndTheEnvironmentIsAdded) {
  std::string sortie;
  // cat ends at once because its input is at the end; an open input would block the test. The
  // variable in the second list reaches the child's environment.
  int statut = CaptureConsoleOutput({{"/bin/sh", "-c", "cat; echo \"[$TRM_ESSAI]\""}, {"TRM_ESSAI=ok"}},
                                    [&](std::string_view t) { sortie += t; });
  EXPECT_EQ(statut, 0);
  EXPECT_EQ(sortie, "[ok]\n");
  // A program that cannot be started gives -1, and a null callback is accepted with it.
  EXPECT_EQ(CaptureConsoleOutput({{"/nonexistent/program"}, {}}, nullptr), -1);
}

// The dump splitter.
struct CasDump {
  const char* nom;
  size_t positionMarque;   // npos: no marker
  bool gzip;
  const char* extension;
};

std::string Contenu(size_t positionMarque, size_t taille) {
  std::string octets;
  // Numbered lines make the blocks differ, so a lost, doubled or swapped block changes the result.
  for (size_t i = 0; octets.size() < taille; ++i) octets += "-- ligne " + std::to_string(i) + "\n";
  octets.resize(taille);
  // Overwrites as many bytes as the marker has (sizeof less its closing NUL), so the total stays
  // at taille and the offsets hold.
  if (positionMarque != std::string::npos) octets.replace(positionMarque, sizeof(kMarqueDump) - 1, kMarqueDump);
  return octets;
}

class DecoupageDump : public ::testing::TestWithParam<CasDump> {};

TEST_P(DecoupageDump, WritesFromTheMarkerOnAndReadsToTheEnd) {
  const CasDump& cas = GetParam();
  TempFolder dossier;
  // Three whole blocks and 1234 bytes more, so that the data does not end on a block boundary.
  const std::string contenu = Contenu(cas.positionMarque, 3 * kBlocDump + 1234);
  const std::string dump = dossier.Native(std::string("dump") + cas.extension);
  cas.gzip ? EcrireGzip(dump, contenu) : Ecrire(dump, contenu);
  std::vector<int> progression;
  ResultatDump r = EcrireDumpSQL(dump, dossier.Native("out.sql"), [&](int p) { progression.push_back(p); });
  ASSERT_TRUE(r.ok) << r.erreur;
  EXPECT_EQ(r.marqueTrouvee, cas.positionMarque != std::string::npos);
  const std::string attendu =
      cas.positionMarque == std::string::npos ? contenu : contenu.substr(cas.positionMarque);
  EXPECT_EQ(Lire(dossier.Native("out.sql")), attendu);
  ASSERT_FALSE(progression.empty());
  EXPECT_EQ(progression.back(), 100);
}

// The marker is tried well inside the first block, at 300, and at kBlocDump - 10, where a marker
// of more than 10 bytes runs over into the second block. The gzip cases with ".GZ" and ".dump"
// show that compression is not told by a lower-case ".gz" ending.
INSTANTIATE_TEST_SUITE_P(
    Cas, DecoupageDump,
    ::testing::Values(CasDump{"MarqueA300", 300, false, ".sql"}, CasDump{"MarqueA300Gzip", 300, true, ".gz"},
                      CasDump{"MarqueACheval", kBlocDump - 10, false, ".sql"},
                      CasDump{"MarqueAChevalGzip", kBlocDump - 10, true, ".gz"},
                      CasDump{"GzipMajuscules", 300, true, ".GZ"}, CasDump{"GzipSansExtension", 300, true, ".dump"},
                      CasDump{"SansMarque", std::string::npos, false, ".sql"},
                      CasDump{"SansMarqueGzip", std::string::npos, true, ".gz"}),
    [](const auto& info) { return std::string(info.param.nom); });

TEST(DecoupageDumpErreurs, AShortReadIsNotTheEnd) {
  TempFolder dossier;
  const std::string fifo = dossier.Native("dump.sql");
  // A FIFO hands over what has been written so far, so the pauses of 200 ms make reads come back
  // short in the middle of the dump. The writer needs its own thread, as opening one end waits for
  // the other.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread ecrivain([&] {
    std::ofstream f(fifo, std::ios::binary);
    f << "avant " << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f << kMarqueDump << " apres" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f << " la fin";
  });
  ResultatDump r = EcrireDumpSQL(fifo, dossier.Native("out.sql"), nullptr);
  // Joined before ASSERT_TRUE: a failing ASSERT returns from the test, and destroying a thread
  // still joinable ends the process.
  ecrivain.join();
  ASSERT_TRUE(r.ok) << r.erreur;
  EXPECT_EQ(Lire(dossier.Native("out.sql")), std::string(kMarqueDump) + " apres la fin");
}

TEST(DecoupageDumpErreurs, ATruncatedGzipFailsAndLeavesNoOutput) {
  TempFolder dossier;
  EcrireGzip(dossier.Native("plein.gz"), Contenu(300, 4 * kBlocDump));
  std::string gz = Lire(dossier.Native("plein.gz"));
  // Half of the compressed bytes: the stream opens normally and breaks off later, when output may
  // have been started. The file must be gone afterwards all the same.
  Ecrire(dossier.Native("tronque.gz"), gz.substr(0, gz.size() / 2));
  ResultatDump r = EcrireDumpSQL(dossier.Native("tronque.gz"), dossier.Native("out.sql"), nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(std::filesystem::exists(dossier.Native("out.sql")));
  EXPECT_FALSE(EcrireDumpSQL(dossier.Native("absent.gz"), dossier.Native("out.sql"), nullptr).ok);
}

// Detection of the local server.
TEST(ServeurLocal, ProgramFolderOfTheServiceCommand) {
  // The cases cover quoted and bare commands, both separators, pg_ctl with and without ".exe",
  // another program and an empty command. The expected folder keeps its last separator, since the
  // restore appends a program's name straight to it.
  struct {
    const char* commande;
    const char* dossier;
  } cas[] = {
      {R"("C:\Program Files\PostgreSQL\9.6\bin\pg_ctl.exe" runservice -N "postgresql-9.6" -D "C:\data")",
       R"(C:\Program Files\PostgreSQL\9.6\bin\)"},
      {R"(C:\opt\pgsql (x86)\bin\pg_ctl.exe runservice)", ""},   // unquoted: the first word only
      {R"(C:\opt\pgsql.12\bin\pg_ctl.exe runservice -D C:\opt\data)", R"(C:\opt\pgsql.12\bin\)"},
      {R"("/usr/lib/postgresql/15/bin/pg_ctl" runservice -D "/srv/data")", "/usr/lib/postgresql/15/bin/"},
      {R"("C:\x\bin\postgres.exe" -D C:\data)", ""},
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(DossierPgCtl(c.commande), c.dossier) << c.commande;
}

TEST(ServeurLocal, VersionAndListingSize) {
  EXPECT_EQ(VersionPsql("psql (PostgreSQL) 15.10 (Debian 15.10-0+deb12u1)\n"), "15.10");
  EXPECT_EQ(VersionPsql("psql (PostgreSQL) 9.6.24"), "9.6");
  // No dot follows "1" or "12", so the match starts at the 2.
  EXPECT_EQ(VersionPsql("version 123.4"), "23.4");
  EXPECT_EQ(VersionPsql(""), "N/A");
  EXPECT_EQ(VersionPsql("psql 15"), "N/A");
  EXPECT_EQ(TailleListage("-rw-r--r-- 1 ftp ftp 73421987 Jan 01 12:00 postgresql.zip"), 73421987);
  // 1234 and 2024 have four digits each, one short of a size, so the fallback value comes back.
  EXPECT_EQ(TailleListage("-rw-r--r-- 1 ftp ftp 1234 Jan 01 2024 postgresql.zip"), 2147483647);
  EXPECT_EQ(TailleListage("size 99999999999999999999"), 2147483647);
}

// A fake installation: bin/pg_ctl, bin/psql printing `version`, data/postmaster.pid naming `pid`.
struct FauxServeur {
  FauxServeur(const TempFolder& racine, const std::string& nom, const std::string& version, long pid) {
    dossier = racine.Native(nom);
    std::filesystem::create_directories(dossier + "/bin");
    std::filesystem::create_directories(dossier + "/data");
    Executable(dossier + "/bin/pg_ctl", "exit 0");
    // version stands between single quotes in the script, so it must not hold one. An empty
    // version makes a psql that prints nothing yet succeeds.
    Executable(dossier + "/bin/psql", version.empty() ? "exit 0" : "echo '" + version + "'");
    // The first line is the process id; the detection test gives a live or a dead one to make the
    // service count as running or stopped.
    Ecrire(dossier + "/data/postmaster.pid", std::to_string(pid) + "\n" + dossier + "/data\n");
  }
  std::string Commande() const { return "\"" + dossier + "/bin/pg_ctl\" runservice -D \"" + dossier + "/data\""; }
  std::string dossier;
};

TEST(ServeurLocal, DetectionOverTheServiceTable) {
  TempFolder racine;
  // Moves the service table into the temporary folder, so that the test works on a table of its
  // own.
  ScopedEnv table("TRM_SERVICE_TABLE", racine.Native("services").c_str());
  // The test's own process is surely alive; 0x3ffffff0 lies above the highest process id Linux
  // hands out, so no process can have it.
  const long vivant = ::getpid(), mort = 0x3ffffff0;
  FauxServeur majuscules(racine, "maj", "psql (PostgreSQL) 11.2", vivant);
  FauxServeur arrete(racine, "arrete", "psql (PostgreSQL) 12.3", mort);
  FauxServeur pointe(racine, "pgsql.13 (x64)", "psql (PostgreSQL) 13.4", vivant);
  FauxServeur muet(racine, "muet", "", vivant);

  auto dialogue = [] {
    // A new dialog on each call, so that nothing of an earlier detection is carried over; the
    // tuple holds what SetPGPath left in it.
    TfrmPostgreSQLConnexionServeur d(nullptr);
    bool trouve = d.SetPGPath();
    return std::tuple(trouve, d.pgVersion.Caption, d.sBinPath, d.btnInstallPg.Visible, d.pgVersion.Couleur);
  };
  auto [trouve, texte, dossier, installer, couleur] = dialogue();
  EXPECT_FALSE(trouve);
  EXPECT_EQ(texte, "Aucun serveur PostgreSQL détécté"_w1252);
  EXPECT_TRUE(installer);
  EXPECT_EQ(couleur, platform::Rgb(255, 0, 0));

  ASSERT_TRUE(platform::RegisterService({"pgmaj", "PostgreSQL 11", majuscules.Commande()}));
  ASSERT_TRUE(platform::RegisterService({"pgarrete", "postgresql-12", arrete.Commande()}));
  EXPECT_FALSE(std::get<0>(dialogue()));   // only in capitals, and stopped

  // The third entry is found although two unfit ones come before it. Its folder has a dot, a blank
  // and parentheses, which the quoted command must bring through unchanged.
  ASSERT_TRUE(platform::RegisterService({"pgpointe", "postgresql-13", pointe.Commande()}));
  std::tie(trouve, texte, dossier, installer, couleur) = dialogue();
  EXPECT_TRUE(trouve);
  EXPECT_EQ(texte, "PostgreSQL version 13.4");
  EXPECT_EQ(dossier, pointe.dossier + "/bin/");
  EXPECT_FALSE(installer);
  EXPECT_EQ(couleur, platform::Rgb(0, 128, 0));

  // Replacing the entry of the same name: psql prints nothing.
  ASSERT_TRUE(platform::RegisterService({"PGPOINTE", "postgresql-x", muet.Commande()}));
  // Still three: "PGPOINTE" took the place of "pgpointe", so service names are matched without
  // regard to case.
  EXPECT_EQ(platform::ListServices()->size(), 3u);
  struct stat st {};
  ASSERT_EQ(::stat(racine.Native("services").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::get<1>(dialogue()), "PostgreSQL version N/A");
}

TEST(Installation, ArchiveMembersThatWouldEscapeTheFolder) {
  TempFolder dossier;
  // Refused are an absolute path, a leading backslash, a drive letter, a ".." component with
  // either separator, and a symbolic link (mode 0120777). "a..b" passes: two dots inside a longer
  // name do not lead to the parent folder.
  struct {
    testing_support::ZipMember membre;
    bool refuse;
  } cas[] = {{{"pgsql/bin/psql", "x"}, false},          {{"pgsql/share/a..b", "x"}, false},
             {{"/etc/passwd", "x"}, true},              {{"\\evade", "x"}, true},
             {{"C:evade", "x"}, true},                  {{"pgsql/../../evade", "x"}, true},
             {{"pgsql\\..\\evade", "x"}, true},         {{"..", "x"}, true},
             {{"pgsql/lien", "/etc", 0120777}, true}};
  for (const auto& c : cas) {
    // The good member comes first, so a check that stopped at the first entry would let the bad
    // one through.
    testing_support::WriteZip(dossier.Native("a.zip"), {{"pgsql/bin/initdb", "#!"}, c.membre});
    EXPECT_EQ(RefusArchive(dossier.Native("a.zip")).has_value(), c.refuse) << c.membre.name;
  }
  Ecrire(dossier.Native("pas.zip"), "PK pas une archive");
  EXPECT_TRUE(RefusArchive(dossier.Native("pas.zip")));
  Ecrire(dossier.Native("abc"), "abc");
  EXPECT_EQ(Sha256Fichier(dossier.Native("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Installation, UpdateServerOfTheParametersDocument) {
  auto lire = [](const char* xml) {
    pugi::xml_document d;
    d.load_string(xml);
    return ServeurMAJ(d.document_element());
  };
  auto ftp = lire(R"(<p><ServeursMAJ><ServeurMAJ serveur="h" port="2121" utilisateur="u" mot_de_passe="m"/></ServeursMAJ></p>)");
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->hote, "h");
  EXPECT_EQ(ftp->port, 2121);
  EXPECT_EQ(ftp->utilisateur, "u");
  EXPECT_EQ(ftp->motDePasse, "m");
  // A port that is not a number falls back to 21, while 70000, a number beyond the last port
  // 65535, voids the whole entry.
  EXPECT_EQ(lire(R"(<p><ServeursMAJ><ServeurMAJ serveur="h" port="abc"/></ServeursMAJ></p>)")->port, 21);
  EXPECT_FALSE(lire(R"(<p><ServeursMAJ><ServeurMAJ serveur="h" port="70000"/></ServeursMAJ></p>)"));
  EXPECT_FALSE(lire("<p/>"));
  // A host that would change the address is never contacted.
  EXPECT_FALSE(TelechargerArchive({"h/../x@y", "u", "m", 21}, "/nonexistent/x", {}));
}

TEST(ServiceTable, TextRoundTripAndMalformedFiles) {
  std::vector<platform::ServiceEntry> e = {{"a", "A b", "\"x y\" -D z", platform::ServiceStartMode::kAutomatic},
                                           {"b", "", "", platform::ServiceStartMode::kDemand}};
  EXPECT_EQ(platform::ParseServiceTable(platform::FormatServiceTable(e)), e);
  for (const char* faux : {"zz - - 3\n", "61 - - 9\n", "61 - -\n", "- - - 3\n", "61 - - 3 extra\n"})
    EXPECT_FALSE(platform::ParseServiceTable(faux)) << faux;
  EXPECT_FALSE(platform::ParseServiceTable(std::string(platform::kMaxServiceTable + 1, '\n')));
  EXPECT_EQ(platform::SplitCommandLine(R"("a b" c  "d")"), (std::vector<std::string>{"a b", "c", "d"}));
}

TEST(Disques, FixedMountsOfBlockDevices) {
  // /proc has no block device behind it and 8:17 is singled out by the callback, so both are left
  // out. \040 is the mount table's octal form of a blank, and the bind mount stays although it
  // shares device 8:1 with the root.
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 8:17 / /media/cle rw - vfat /dev/sdb1 rw\n"
      "25 22 8:2 / /srv/mon\\040disque rw shared:1 - ext4 /dev/sda2 rw\n"
      "26 22 8:1 /x /bind rw - ext4 /dev/sda1 rw\n";
  auto mounts = platform::FixedMounts(mountinfo, [](const std::string& d) { return d == "8:17"; });
  EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/srv/mon disque/", "/bind/"}));
  // "/" holds this folder too, but the longer root wins.
  EXPECT_EQ(platform::DriveHolding(mounts, "/srv/mon disque/dumps"), "/srv/mon disque/");
  EXPECT_EQ(platform::DriveHolding(mounts, "/srv/autre"), "/");
}

TEST(Disques, ByteCountsAsText) {
  EXPECT_EQ(TexteOctets(1023), "1023 bytes");
  EXPECT_EQ(TexteOctets(1536), "1,5 KB");
  EXPECT_EQ(TexteOctets(int64_t{5} << 20), "5,0 MB");
  EXPECT_EQ(TexteOctets(int64_t{1000} << 30), "1 000,0 GB");
  EXPECT_EQ(TexteOctets(int64_t{3} << 40), "3,0 TB");
}

// The restore dialog's drive check, with drives a test provider gives.
struct DisquesDeTest {
  // Takes the place of the real drives until the destructor puts the former provider back. The
  // lambdas read the map through this, so a test can change disques while the dialog lives, but
  // the object must not be moved. The map sorts by root, which fixes the order of the drives.
  explicit DisquesDeTest(std::map<std::string, platform::DriveSpace> d) : disques(std::move(d)) {
    precedent = platform::SetDriveProvider(
        {[this] {
           std::vector<std::string> r;
           for (auto& [racine, _] : disques) r.push_back(racine);
           return r;
         },
         [this](const std::string& racine) -> std::optional<platform::DriveSpace> { return disques.at(racine); }});
  }
  ~DisquesDeTest() { platform::SetDriveProvider(precedent); }
  std::map<std::string, platform::DriveSpace> disques;
  platform::DriveProvider precedent;
};

struct Pilote {
  // Answers modal forms instead of a user. Each object saves its predecessor, so nested ones work
  // as a stack with the innermost answering; they must be destroyed in reverse order, as local
  // variables are.
  explicit Pilote(std::function<int(TForm&)> f) : precedent(SetPiloteModal(std::move(f))) {}
  ~Pilote() { SetPiloteModal(precedent); }
  TPiloteModal precedent;
};

struct Boites {
  // Gives the same answer to each message box and keeps the texts, so a test can count the boxes
  // and check the words.
  explicit Boites(int32_t reponse)
      : precedent(platform::SetMessageBoxSink([this, reponse](std::string_view, std::string_view t, uint32_t) {
          textes.emplace_back(t);
          return reponse;
        })) {}
  ~Boites() { platform::SetMessageBoxSink(precedent); }
  std::vector<std::string> textes;
  platform::MessageBoxSink precedent;
};

TEST(RestaurationEspace, ExactlyTwentyTimesIsNotEnoughAndAbandonRestoresNothing) {
  TempFolder dossier;
  dossier.Write("base.sql", std::string(1000, 'x'));
  DisquesDeTest disques({{"/", {100000, 20000}}, {dossier.Path() + "/", {100000, 20001}}});
  std::vector<std::string> proposes;
  std::string libelle;
  Pilote pilote([&](TForm& f) {
    auto& choix = dynamic_cast<TfDriveChoice&>(f);
    proposes = choix.cbDrives.Items;
    libelle = choix.lblPasAssez.Caption;
    EXPECT_EQ(choix.cbDrives.Text, "/");   // none is enough: the first
    return 3;
  });
  // 20 times the 1000 bytes is 20000, and the check wants more. The map gave this drive 20001,
  // which would do; now neither drive has enough.
  disques.disques[dossier.Path() + "/"].free = 20000;
  TfDumpAllCut f;
  f.gzIn = platform::FromNativePath(dossier.Native("base.sql"));
  f.DB = "essai";
  f.user = "postgres";
  f.sPgBinPath = "/nonexistent/";
  EXPECT_EQ(f.ShowModal(), mrCancel);
  EXPECT_EQ(f.pInputFile.fDriveOut, dossier.Path() + "/");
  EXPECT_EQ(proposes, (std::vector<std::string>{"/", dossier.Path() + "/"}));
  EXPECT_EQ(libelle, "Pas assez de place sur " + dossier.Path() + "/ pour la décompression"_w1252);
  EXPECT_TRUE(f.Memo1.Text.empty());   // nothing ran
  EXPECT_TRUE(f.sqlOut.empty());
}

TEST(RestaurationEspace, AnotherDriveChosenReceivesTheSqlFile) {
  TempFolder dossier, autre;
  std::filesystem::create_directories(dossier.Native("sous"));
  dossier.Write("sous/base.sql", std::string(1000, 'x'));
  DisquesDeTest disques({{dossier.Path() + "/", {100000, 20000}}, {autre.Path() + "/", {100000, 20001}}});
  int montre = 0;
  Pilote pilote([&](TForm& f) {
    auto& choix = dynamic_cast<TfDriveChoice&>(f);
    EXPECT_EQ(choix.cbDrives.Text, autre.Path() + "/");   // the last one with room
    ++montre;
    return 1;
  });
  TfDumpAllCut f;
  f.gzIn = dossier.Native("sous/base.sql");
  f.DB = "essai";
  f.autostart = false;
  // With autostart off, ShowModal settles the input's drive and folder and hands over to the
  // ordinary modal form, which this pilot closes with 2 at once. start is not run.
  Pilote sansDialogue([](TForm&) { return 2; });
  f.ShowModal();   // builds the input file's drive and folder
  {
    // Replaces the pilot above for this block. It answers the drive question with OK and leaves
    // the proposed drive; the loop then tests that one, finds 20001 > 20000 and does not ask
    // again, which is why montre is 1.
    Pilote choix([&](TForm& form) {
      auto& c = dynamic_cast<TfDriveChoice&>(form);
      EXPECT_EQ(c.cbDrives.Text, autre.Path() + "/");
      ++montre;
      return 1;
    });
    EXPECT_EQ(f.EspaceEtSortie(), 1);
  }
  EXPECT_EQ(montre, 1);
  EXPECT_EQ(f.sqlOut, autre.Path() + "/sous/essai.dump.sql");
  EXPECT_TRUE(std::filesystem::is_directory(autre.Native("sous")));
}

TEST(Restauration, DatabaseNamesThatAreNotOneSafeArgument) {
  for (const char* nom : {"", "-T", "a/b", "a\\b", "..", "x..y"}) EXPECT_FALSE(NomBaseValide(nom)) << nom;
  // Quotes and blanks are allowed, as the name goes to the programs as one argument with no shell
  // in between.
  for (const char* nom : {"carobent", "it's", "base 2"}) EXPECT_TRUE(NomBaseValide(nom)) << nom;
  Boites boites(platform::kIdOk);
  TfDumpAllCut f;
  f.DB = "--help";
  // The refusal comes before the drive check and the connection, so one message box, one log line
  // and an empty output path are what remain.
  f.start();
  ASSERT_EQ(boites.textes.size(), 1u);
  EXPECT_THAT(f.Memo1.Text, HasSubstr("[--help]"));
  EXPECT_TRUE(f.sqlOut.empty());
}

TEST(Restauration, FreeSpaceCellIsDrawnInItsColour) {
  struct {
    int64_t libre;
    platform::ColorRef couleur;
    const char* texte;
  } cas[] = {{15, platform::Rgb(255, 0, 0), "15 %"},
             {16, platform::Rgb(255, 128, 0), "16 %"},
             {49, platform::Rgb(255, 128, 0), "49 %"},
             {50, platform::Rgb(0, 128, 0), "50 %"}};
  for (const auto& c : cas) {
    platform::DeviceContext dc(216, 24);
    DessinerEspaceLibre(dc, {0, 0, 216, 24}, c.libre, 100);
    EXPECT_EQ(dc.GetPixel(1, 1), c.couleur) << c.texte;
    // At 16 % the bar is 34.56 pixels wide and is drawn as 35, while this division gives 34; the 2
    // extra pixels step over such rounding into the white part.
    int32_t bord = static_cast<int32_t>(216 * c.libre / 100);
    EXPECT_EQ(dc.GetPixel(bord + 2, 1), platform::Rgb(255, 255, 255)) << c.texte;
    ASSERT_FALSE(dc.TextRuns().empty());
    EXPECT_EQ(dc.TextRuns().back().text, c.texte);
  }
}

TEST(Restauration, TheDriveGridListsAndDrawsEachFixedDrive) {
  DisquesDeTest disques({{"/a/", {1000, 100}}, {"/b/", {1 << 20, 1 << 19}}});
  TfDumpAllCut f;
  ASSERT_EQ(f.sgDrives.Cells.size(), 2u);   // the grid's empty first row is reused
  EXPECT_EQ(f.sgDrives.Cells[0], (std::vector<std::string>{"/a/", "1000 bytes", "100 bytes", ""}));
  EXPECT_EQ(f.sgDrives.Cells[1], (std::vector<std::string>{"/b/", "1,0 MB", "512,0 KB", ""}));
  platform::DeviceContext dc(442, 48);
  f.pDrives.Dessiner(dc);
  EXPECT_EQ(dc.GetPixel(29 + 97 + 100 + 1, 1), platform::Rgb(255, 0, 0));    // 10 %
  EXPECT_EQ(dc.GetPixel(29 + 97 + 100 + 1, 25), platform::Rgb(0, 128, 0));   // 50 %

  // A change shows only when the rounded percentage moves.
  disques.disques["/a/"].free = 104;
  // 104 of 1000 is 10.4 % and still rounds to 10; 200 gives 20, so the grid text is written again.
  EXPECT_FALSE(f.pDrives.Relire());
  disques.disques["/a/"].free = 200;
  EXPECT_TRUE(f.pDrives.Relire());
  EXPECT_EQ(f.sgDrives.Cells[0][2], "200 bytes");
}

// The dialog's rules.
TEST(DialoguePostgreSQL, EncodingCaptionAndWriteBackOnCancel) {
  // The match is exact: "SmartRX" is not "SMARTRX" and gives no encoding, just as an unknown name
  // does.
  EXPECT_EQ(EncodageDump("SMARTRX"), "UTF-8");
  EXPECT_EQ(EncodageDump("LGO2"), "WIN1252");
  EXPECT_EQ(EncodageDump("SmartRX"), "");
  EXPECT_EQ(EncodageDump("AUTRE"), "");

  TfrmPostgreSQLConnexionServeur d(nullptr);
  // ".gz" counts in any letter case and also in the middle of a name, as "/x/a.Gz.sql" shows.
  for (const char* gz : {"c:\\d\\dump.gz", "/x/DUMP.GZ", "/x/a.Gz.sql"}) {
    d.edtDumpSQL.Text = gz;
    d.edtDumpSQLChange();
    EXPECT_EQ(d.btExtract.Caption, "Extraire le Dump") << gz;
  }
  d.edtDumpSQL.Text = "/x/dump.sql";
  d.edtDumpSQLChange();
  EXPECT_EQ(d.btExtract.Caption, "Restaurer le Dump");

  TempFolder racine;
  ScopedEnv table("TRM_SERVICE_TABLE", racine.Native("services").c_str());
  TStringList parametres{"serveur=h", "bd=b", "utilisateur=u", "mot_de_passe=p", "dump_postgres=/d.gz"};
  // Plays the user: checks that the fields were filled from the list, changes two of them and
  // cancels. The changes must still come back in the list, and the user name, left alone, must
  // keep its value.
  Pilote pilote([](TForm& f) {
    auto& dlg = dynamic_cast<TfrmPostgreSQLConnexionServeur&>(f);
    EXPECT_EQ(dlg.edtDumpSQL.Text, "/d.gz");
    EXPECT_EQ(dlg.btExtract.Caption, "Extraire le Dump");
    dlg.edtBD.Text = "nouvelle";
    dlg.edtDumpSQL.Text = "/e.sql";
    return mrCancel;
  });
  EXPECT_EQ(d.ShowModal(parametres), mrCancel);
  EXPECT_EQ(parametres.Value("bd"), "nouvelle");
  EXPECT_EQ(parametres.Value("dump_postgres"), "/e.sql");
  EXPECT_EQ(parametres.Value("utilisateur"), "u");
}

TEST(FramePostgreSQL, ParametersNeedAdministratorRights) {
  // The rights are feigned through this hook, so the test does not depend on the account that runs
  // it.
  auto precedent = SetProcessusAdministrateur([] { return false; });
  Boites boites(platform::kIdOk);
  int ouverts = 0;
  Pilote pilote([&](TForm&) {
    ++ouverts;
    return mrCancel;
  });
  TempFolder dossier;
  TProjet projet(dossier.Write("projet.xml", "<projet><modules><import nom=\"m\"/></modules></projet>"));
  TModule& module = *projet.Modules.at(0);
  TdmVarnelPHA dm(nullptr, &module);
  module.DataModule = &dm;
  TfrMIPostgreSQL frame(nullptr, &module);
  frame.actAccesBDParametresExecute(nullptr);
  EXPECT_EQ(ouverts, 0);
  ASSERT_EQ(boites.textes.size(), 1u);
  EXPECT_EQ(boites.textes[0],
            "Vous devez démarrer relavo en mode 'Administrateur' pour avoir accès aux paramètres"_w1252);
  SetProcessusAdministrateur([] { return true; });
  const TempFolder& racine = dossier;
  ScopedEnv table("TRM_SERVICE_TABLE", racine.Native("services").c_str());
  // The rights are asked for again at each call: now that they are granted, the same frame opens
  // the form.
  frame.actAccesBDParametresExecute(nullptr);
  EXPECT_EQ(ouverts, 1);
  SetProcessusAdministrateur(precedent);
}

}  // namespace
}  // namespace dabrel
