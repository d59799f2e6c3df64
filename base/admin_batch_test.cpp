/*
 * Drives administrator commands, single lines whose fields are joined by "|", against a temporary
 * folder, a registry placed inside it and a recording service manager, then checks the effects on
 * disk and in the records. Most lines go in through Run; one that fails is expected to land in the
 * batch file with a CR LF end, so the batch doubles as the list of failures. Batches queued with
 * AppendAdminCommand are replayed by ProcessAdminBatch, which keeps what failed and removes the
 * file once nothing is left. The tree tests install an access probe, which stays in force until
 * SetAccessProbe({}) resets it.
 */
#include "base/admin_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/access_rights.h"
#include "base/admin_registry.h"
#include "base/service_manager.h"
#include "base/testing/recorded_services.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::RecordedServices;

// Binary mode keeps "\r\n" as it is, which the batch comparisons depend on. A file that cannot be
// opened also reads as "", so use Exists to tell a missing file from an empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. For a link these
// are the link's own bits, not its target's.
mode_t Mode(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class AdminBatchTest : public ::testing::Test {
 protected:
  AdminBatchTest() {
    auto services = std::make_unique<RecordedServices>();
    // The raw pointer has to be taken before the move: ownership goes to the service manager, and
    // the tests still need to reach the recorder to set it up and read its log.
    services_ = services.get();
    SetServiceManager(std::move(services));
  }
  // Takes the recorder out of the global service manager, so services_ must not be used after this
  // point.
  ~AdminBatchTest() override { SetServiceManager(nullptr); }

  std::string Path(const std::string& name) const { return folder_.Native(name); }
  bool Run(const std::string& line) { return ProcessAdminCommand(batch_.c_str(), line.c_str()); }

  // folder_ has to stay the first member: the initialisers of registry_ and batch_ call it, and
  // members are built in declaration order and destroyed in reverse.
  testing_support::TempFolder folder_{"trm_admin"};
  testing_support::ScopedEnv registry_{"TRM_REGISTRY", folder_.Native("registry")};
  std::string batch_ = folder_.Native("batch.txt");
  RecordedServices* services_;
};

TEST_F(AdminBatchTest, ALineRunsOnlyWithItsExactNameAndFieldCount) {
  folder_.Write("a", "x");
  const std::vector<std::string> failing = {
      "DeleteFile|" + Path("a") + "|" + Path("b"),  // one field too many
      "deletefile|" + Path("a"),                    // names are case-sensitive
      "",                                           // one empty field
      "Unknown|x",
      "CreateDirectory|" + Path("d") + "|",  // a trailing "|" is an empty field
      "StopService",                         // too few
  };
  // Collects the expected batch: each refused line in the order it was run, the empty one leaving
  // a bare "\r\n".
  std::string queued;
  for (const std::string& line : failing) {
    EXPECT_FALSE(Run(line)) << line;
    queued += line + "\r\n";
  }
  EXPECT_EQ(ReadAll(batch_), queued);
  // The first two lines both named this file, so its survival shows that a wrong field count or a
  // wrong case stops the command before it acts.
  EXPECT_TRUE(Exists(Path("a")));
  EXPECT_FALSE(Exists(Path("d")));
  EXPECT_EQ(Mode(batch_), 0600u);

  EXPECT_EQ(SplitAdminLine("a||b|"), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_FALSE(ProcessAdminCommand(nullptr, "Unknown"));  // no batch: nothing is queued
}

TEST_F(AdminBatchTest, FileCommandsCopyMoveDeleteAndMakeFolders) {
  folder_.Write("src", "content");
  folder_.Write("dst", "old");
  chmod(Path("dst").c_str(), 0444);  // read-only: cleared first
  EXPECT_TRUE(Run("CopyFile|" + Path("src") + "|" + Path("dst")));
  EXPECT_EQ(ReadAll(Path("dst")), "content");

  EXPECT_TRUE(Run("MoveFile|" + Path("src") + "|" + Path("moved")));
  EXPECT_FALSE(Exists(Path("src")));
  EXPECT_EQ(ReadAll(Path("moved")), "content");
  // The source is already gone, so this move fails and becomes the one line found in the batch at
  // the end.
  EXPECT_FALSE(Run("MoveFile|" + Path("src") + "|" + Path("again")));

  // On POSIX, deleting depends on the permissions of the folder and not of the file, and the
  // command must not be put off by the read-only mode.
  chmod(Path("moved").c_str(), 0444);
  EXPECT_TRUE(Run("DeleteFile|" + Path("moved")));
  EXPECT_FALSE(Exists(Path("moved")));

  // None of the three levels exists yet; one command makes them all. The removal below is just as
  // deep and has to cope with a read-only file inside.
  EXPECT_TRUE(Run("CreateDirectory|" + Path("x/y/z")));
  folder_.Write("x/y/z/f", "1");
  chmod(Path("x/y/z/f").c_str(), 0444);
  EXPECT_TRUE(Run("RemoveDirectory|" + Path("x")));
  EXPECT_FALSE(Exists(Path("x")));
  EXPECT_EQ(ReadAll(batch_), "MoveFile|" + Path("src") + "|" + Path("again") + "\r\n");  // the one failure
}

TEST_F(AdminBatchTest, WriteIniStringSetsOrDeletesKeysAndSections) {
  const std::string ini = folder_.Write("s.ini", "[A]\r\nk=1\r\nj=2\r\n[B]\r\nm=3\r\n");
  EXPECT_TRUE(Run("WriteIniString|A|k|9|" + ini));
  // The last argument is the fallback for a missing key, so "-" later in the test means that the
  // key is gone, not that it is empty.
  EXPECT_EQ(platform::ReadProfileString(ini, "A", "k", "-"), "9");
  // "A|j||" still splits into section, key and an empty value before the path, so the field count
  // is right and emptiness alone selects the deletion.
  EXPECT_TRUE(Run("WriteIniString|A|j||" + ini));  // empty value: the key goes
  EXPECT_EQ(platform::ReadProfileString(ini, "A", "j", "-"), "-");
  EXPECT_EQ(platform::ReadProfileString(ini, "A", "k", "-"), "9");
  EXPECT_TRUE(Run("WriteIniString|A|||" + ini));  // empty key: the section goes
  // Comparing the raw bytes shows that the other section and its line ends were left alone.
  EXPECT_EQ(ReadAll(Path("s.ini")), "[B]\r\nm=3\r\n");
}

TEST_F(AdminBatchTest, AccessLinkClassAndStillImageCommands) {
  mkdir(Path("shared").c_str(), 0700);
  folder_.Write("data", "x");
  chmod(Path("data").c_str(), 0600);
  EXPECT_TRUE(Run("AllowFullAccess|" + Path("shared")));
  EXPECT_EQ(Mode(Path("shared")), 0775u);  // write for owner and group, never others
  EXPECT_TRUE(Run("AllowReadAccess|" + Path("data")));
  EXPECT_EQ(Mode(Path("data")), 0604u);  // no execute for a file its owner cannot run
  EXPECT_FALSE(Run("AllowReadAccess|" + Path("missing")));

  EXPECT_TRUE(Run("ShellLinkSave|" + Path("link") + "|" + Path("data")));
  // readlink writes no terminator. The zero-filled buffer and the byte held back by "sizeof target
  // - 1" keep the result a valid C string.
  char target[256] = {};
  ASSERT_GT(readlink(Path("link").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(target, Path("data"));

  EXPECT_TRUE(Run("RegisterClassID|Galvorn.Scan|{0A1B}"));
  using platform::RegistryRoot;
  // The empty value name addresses the key's default value.
  EXPECT_EQ(platform::AsText(*platform::RegistryGetValue(RegistryRoot::kClassesRoot, "Galvorn.Scan", "")),
            "Galvorn.Scan");
  EXPECT_EQ(platform::AsText(*platform::RegistryGetValue(RegistryRoot::kClassesRoot, "Galvorn.Scan\\CLSID", "")),
            "{0A1B}");

  // The order of the two runs matters: the registry starts without the device store key, which
  // gives 2, and the key is created before the second run, which gives 1. The enable field differs
  // between them and has no influence.
  EXPECT_FALSE(Run("EnableSTIServer|1|Galvorn|/opt/scan|" + Path("sti.txt")));
  EXPECT_EQ(ReadAll(Path("sti.txt")), "0x2");  // no device store
  platform::RegistryCreateKey(RegistryRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\StillImage\\DeviceNameStore");
  EXPECT_FALSE(Run("EnableSTIServer|0|Galvorn|/opt/scan|" + Path("sti.txt")));
  EXPECT_EQ(ReadAll(Path("sti.txt")), "0x1");  // no still-image service
}

TEST_F(AdminBatchTest, ServiceCommandsGoToTheServiceManager) {
  EXPECT_TRUE(Run("InstallService|GalvornSrv|Galvorn|Le serveur|/opt/galvorn/srv|86400|3|60000"));
  const ServiceDefinition& d = services_->services.at("GalvornSrv").definition;
  EXPECT_EQ(d.displayName, "Galvorn");
  EXPECT_EQ(d.description, "Le serveur");
  EXPECT_EQ(d.programPath, "/opt/galvorn/srv");
  EXPECT_EQ(d.resetPeriodSeconds, 86400u);
  // The count 3 and the delay 60000 from the command line expand into three equal delays.
  EXPECT_EQ(d.restartDelaysMs, (std::vector<uint32_t>{60000, 60000, 60000}));
  EXPECT_FALSE(Run("InstallService|GalvornSrv|Galvorn|x|/opt/galvorn/srv|0|0|0"));  // exists

  EXPECT_TRUE(Run("StartService|GalvornSrv"));
  EXPECT_TRUE(Run("StartService|GalvornSrv|-debug"));
  EXPECT_FALSE(Run("StartService|Missing"));
  // The log also holds the create that was refused, while the start of "Missing" leaves no entry.
  // When arguments are given, the service's own name is passed ahead of them, hence "GalvornSrv"
  // twice in the last entry.
  EXPECT_EQ(services_->calls, (std::vector<std::string>{"Create GalvornSrv", "Create GalvornSrv",
                                                       "Start GalvornSrv", "Start GalvornSrv GalvornSrv -debug"}));

  services_->calls.clear();
  EXPECT_TRUE(Run("StopService|Missing|5000"));  // counts as stopped, at once
  // Makes the stop take a while. The log expected below has one query before the stop request and
  // three after it, so the command polls the state instead of relying on the request alone.
  services_->services.at("GalvornSrv").stopsToFinish = 2;
  EXPECT_TRUE(Run("StopService|GalvornSrv|1000"));
  EXPECT_EQ(services_->calls, (std::vector<std::string>{"Query GalvornSrv", "Stop GalvornSrv", "Query GalvornSrv",
                                                       "Query GalvornSrv", "Query GalvornSrv"}));
  // The previous stop succeeded, so the service must be put back to running before a refused stop
  // can be tried.
  services_->services.at("GalvornSrv").state = ServiceState::kRunning;
  services_->refuseStop = true;
  EXPECT_FALSE(Run("StopService|GalvornSrv|0"));
  services_->refuseStop = false;

  EXPECT_TRUE(Run("UninstallService|GalvornSrv|0"));
  EXPECT_FALSE(services_->Exists("GalvornSrv"));
  EXPECT_TRUE(Run("UninstallService|GalvornSrv|0"));  // gone already
  // The line has the right field count and a new name, so the unavailable manager is what makes it
  // fail.
  services_->available = false;
  EXPECT_FALSE(Run("InstallService|S|S|S|/bin/x|0|0|0"));
}

TEST_F(AdminBatchTest, CreateProcessRunsInItsFolderAndWaits) {
  mkdir(Path("work").c_str(), 0700);
  // The fields are program, command line, working folder and wait flag. out.txt is a relative
  // name, so it lands in "work" only if the folder was applied, and the flag 1 is needed because
  // the file is read straight afterwards.
  EXPECT_TRUE(Run("CreateProcess|/bin/sh|sh -c \"echo done > out.txt\"|" + Path("work") + "|1"));
  EXPECT_EQ(ReadAll(Path("work/out.txt")), "done\n");
  EXPECT_FALSE(Run("CreateProcess|/nonexistent/program|x||1"));
  // Splits into four arguments, three of them empty, so the field count is right and the command
  // itself has to refuse.
  EXPECT_FALSE(Run("CreateProcess||||0"));
}

TEST_F(AdminBatchTest, ABatchKeepsOnlyItsFailingLines) {
  folder_.Write("a", "x");
  // One field too many makes this line fail. It is queued between two good lines, so the folder
  // created by the third shows that a failure does not end the run.
  const std::string failing = "DeleteFile|" + Path("missing") + "|extra";
  AppendAdminCommand(batch_.c_str(), ("DeleteFile|" + Path("a")).c_str());
  AppendAdminCommand(batch_.c_str(), failing.c_str());
  AppendAdminCommand(batch_.c_str(), ("CreateDirectory|" + Path("d")).c_str());
  EXPECT_FALSE(ProcessAdminBatch(batch_.c_str()));
  EXPECT_EQ(ReadAll(batch_), failing + "\r\n");
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_TRUE(Exists(Path("d")));

  // The failing line is still in the batch; without this the next run could not succeed.
  unlink(batch_.c_str());
  AppendAdminCommand(batch_.c_str(), ("RemoveDirectory|" + Path("d")).c_str());
  EXPECT_TRUE(ProcessAdminBatch(batch_.c_str()));
  EXPECT_FALSE(Exists(batch_));
  EXPECT_FALSE(ProcessAdminBatch(batch_.c_str()));  // missing
  folder_.Write("batch.txt", "");
  // Sets a mode that the permission check accepts, so that emptiness is the reason for the
  // refusal.
  chmod(batch_.c_str(), 0600);
  EXPECT_FALSE(ProcessAdminBatch(batch_.c_str()));  // empty
}

// The access commands never leave anything writable by others: write goes
// to the owner and the owning group.
TEST_F(AdminBatchTest, AccessCommandsNeverOpenWriteToOthers) {
  // Start mode and expected mode of one run. For example, 0606 under AllowFullAccess becomes 0664:
  // others lose write and keep read, the group gains read and write. With 0700 the owner's execute
  // bit spreads as well, giving 0775.
  struct Case {
    const char* command;
    bool folder;
    mode_t before, after;
  } cases[] = {
      {"AllowFullAccess", true, 0700, 0775},  {"AllowFullAccess", false, 0600, 0664},
      {"AllowFullAccess", false, 0700, 0775}, {"AllowFullAccess", false, 0606, 0664},
      {"AllowReadAccess", false, 0666, 0664}, {"AllowReadAccess", false, 0700, 0705},
      {"AllowReadAccess", true, 0777, 0775},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Path("access" + std::to_string(n++));
    if (c.folder)
      mkdir(path.c_str(), 0700);
    else
      folder_.Write(path.substr(path.rfind('/') + 1), "x");
    // chmod is not filtered by the umask, so the start mode is exactly the one in the table.
    chmod(path.c_str(), c.before);
    EXPECT_TRUE(Run(std::string(c.command) + "|" + path)) << path;
    EXPECT_EQ(Mode(path), c.after) << c.command << " " << std::oct << c.before;
  }
}

TEST_F(AdminBatchTest, ALineEndCannotSmuggleASecondCommand) {
  // Written to the batch as it stands, this text would read back as two commands. It is refused
  // whole, so not even its first half is queued and no batch file appears.
  EXPECT_FALSE(AppendAdminCommand(batch_.c_str(), "DeleteFile|x\r\nCreateProcess|/bin/sh|sh||0"));
  EXPECT_FALSE(Exists(batch_));
  // A file whose name holds a line end or "|" is passed over by the tree walk.
  mkdir(Path("tree").c_str(), 0700);
  for (const char* name : {"tree/bad\r\nname", "tree/bad|name", "tree/ok"}) {
    folder_.Write(name, "x");
    chmod(Path(name).c_str(), 0600);
  }
  // The first function answers for files and the second for folders. Here every file is refused
  // and every folder accepted, so only the names decide which files are changed.
  SetAccessProbe({[](const std::string&) { return false; }, [](const std::string&) { return true; }});
  AllowFullDirTreeAccess(batch_.c_str(), Path("tree").c_str());
  SetAccessProbe({});
  EXPECT_EQ(Mode(Path("tree/ok")), 0664u);
  EXPECT_EQ(Mode(Path("tree/bad\r\nname")), 0600u);
  EXPECT_EQ(Mode(Path("tree/bad|name")), 0600u);
  EXPECT_FALSE(Exists(batch_));
}

// The elevated side refuses a batch that someone else could have written.
TEST_F(AdminBatchTest, FileChecksRefuseForeignWritableOrLinkedBatches) {
  folder_.Write("a", "x");
  const std::string line = "DeleteFile|" + Path("a");
  // The batch starts out acceptable, and each check below alters one thing about it, so a refusal
  // can be put down to that change.
  AppendAdminCommand(batch_.c_str(), line.c_str());

  chmod(batch_.c_str(), 0622);  // writable by others
  EXPECT_EQ(OpenTrustedBatch(batch_.c_str()), -1);
  EXPECT_FALSE(ProcessAdminBatch(batch_.c_str()));
  chmod(batch_.c_str(), 0620);  // by the group
  EXPECT_FALSE(ProcessAdminBatch(batch_.c_str()));
  chmod(batch_.c_str(), 0600);

  // The target has its good mode again, which leaves the link itself as the reason for the
  // refusal.
  symlink(batch_.c_str(), Path("link.txt").c_str());
  EXPECT_FALSE(ProcessAdminBatch(Path("link.txt").c_str()));
  EXPECT_TRUE(Exists(Path("a")));  // nothing ran

  // Only root can give a file to another user, so the ownership cases split here.
  if (geteuid() == 0) {
    // A group of -1 leaves the group unchanged.
    ASSERT_EQ(chown(batch_.c_str(), 4242, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(ProcessAdminBatch(batch_.c_str()));  // not the invoking user's (root's)
    EXPECT_TRUE(Exists(Path("a")));
    // Run elevated on behalf of user 4242: the batch is theirs, and what is
    // written back stays theirs.
    testing_support::ScopedEnv invoker("PKEXEC_UID", "4242");
    EXPECT_EQ(InvokingUser(), 4242u);
    AppendAdminCommand(batch_.c_str(), "Unknown");
    // The result is false because of "Unknown", yet the first line has run and deleted "a", and
    // only the failing line is written back.
    EXPECT_FALSE(ProcessAdminBatch(batch_.c_str()));
    EXPECT_FALSE(Exists(Path("a")));
    EXPECT_EQ(ReadAll(batch_), "Unknown\r\n");
    struct stat st {};
    ASSERT_EQ(stat(batch_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  } else {
    EXPECT_EQ(OpenTrustedBatch("/etc/passwd"), -1);  // root's
    // The same batch is accepted once its mode is restored, so the refusals above did not alter
    // it.
    EXPECT_TRUE(ProcessAdminBatch(batch_.c_str()));
  }
}

TEST_F(AdminBatchTest, TheBatchIsCreatedEmptyInAPrivateFolder) {
  mkdir(Path("run").c_str(), 0700);
  testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", Path("run"));
  char buffer[260];
  const std::string expected = Path("run") + "/TRMCall/admin.txt";
  mkdir(Path("run/TRMCall").c_str(), 0700);
  // A file from an earlier run. The call below returns the same path but removes the file, so old
  // commands cannot be replayed.
  std::ofstream(expected) << "left over\r\n";
  EXPECT_EQ(std::string(CreateAdminBatch(buffer, "admin.txt")), expected);
  EXPECT_FALSE(Exists(expected));
  EXPECT_EQ(Mode(Path("run/TRMCall")), 0700u);
  // The name must not lead out of the private folder; the refusal is an empty string.
  EXPECT_EQ(std::string(CreateAdminBatch(buffer, "../admin.txt")), "");

  // A folder that others may enter is not private.
  chmod(Path("run/TRMCall").c_str(), 0755);
  EXPECT_EQ(std::string(CreateAdminBatch(buffer, "admin.txt")), "");
  // Nor is a link put in its place.
  rmdir(Path("run/TRMCall").c_str());
  // The link's target is private itself, so only the link can cause the refusal.
  mkdir(Path("elsewhere").c_str(), 0700);
  symlink(Path("elsewhere").c_str(), Path("run/TRMCall").c_str());
  EXPECT_EQ(std::string(CreateAdminBatch(buffer, "admin.txt")), "");
}

// What is queued runs at once (and succeeds here): its effect on the modes
// shows what was queued.
TEST(AccessTree, RefusedFilesAndTheirFoldersAreQueued) {
  testing_support::TempFolder folder{"trm_tree"};
  for (const char* dir : {"sub", "full"}) mkdir(folder.Native(dir).c_str(), 0700);
  for (const char* file : {"sub/locked", "sub/open", "top", "full/f"}) {
    folder.Write(file, "x");
    chmod(folder.Native(file).c_str(), 0600);
  }
  // Gives the top folder a known start mode, so that 0775 at the end can only come from the tree
  // walk.
  chmod(folder.Path().c_str(), 0700);
  symlink("/etc", folder.Native("link").c_str());  // never entered
  // Two files are refused, and "full" is a folder where no file can be made. Everything else is
  // accepted and must keep its mode.
  SetAccessProbe({[](const std::string& file) { return !file.ends_with("/locked") && !file.ends_with("/top"); },
                  [](const std::string& dir) { return !dir.ends_with("/full"); }});
  const std::string batch = folder.Native("batch.txt");
  // The trailing backslash checks that a Windows-style ending on the folder is accepted.
  AllowFullDirTreeAccess(batch.c_str(), (folder.Path() + "\\").c_str());
  EXPECT_EQ(Mode(folder.Native("sub/locked")), 0664u);
  EXPECT_EQ(Mode(folder.Native("sub/open")), 0600u);
  EXPECT_EQ(Mode(folder.Native("sub")), 0775u);   // held a refused file
  EXPECT_EQ(Mode(folder.Native("full")), 0775u);  // no new file could be made there
  // The folder was the trouble, not this file, so the fix for "full" must not spread to its
  // contents.
  EXPECT_EQ(Mode(folder.Native("full/f")), 0600u);
  EXPECT_EQ(Mode(folder.Path()), 0775u);  // "top" was refused
  EXPECT_EQ(Mode("/etc") & 07, 05u);

  chmod(folder.Native("top").c_str(), 0600);
  AllowFullFileAccess(batch.c_str(), folder.Windows("top").c_str());
  EXPECT_EQ(Mode(folder.Native("top")), 0664u);
  chmod(folder.Native("sub/open").c_str(), 0600);
  // The probe accepts this file, so nothing is queued and the mode stays 0600, unlike "top" just
  // above.
  AllowFullFileAccess(batch.c_str(), folder.Windows("sub\\open").c_str());
  EXPECT_EQ(Mode(folder.Native("sub/open")), 0600u);
  SetAccessProbe({});
  EXPECT_FALSE(Exists(batch));
}

}  // namespace
