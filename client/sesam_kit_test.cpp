/*
 * Exercises the kit's ini installation, placeholder expansion and file check against real files in
 * the folders that KitFolders supplies. The fixture diverts message boxes into a list and points
 * the administrator program at a path that does not exist, so the tests can inspect both the texts
 * shown and the commands left in the batch. File ages are set explicitly, because the code under
 * test decides by comparing last write times. Each test builds its own starting state before
 * calling CheckSesamIni or CheckSesamDLLs.
 */
#include "client/sesam_kit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/access_rights.h"
#include "base/admin_batch.h"
#include "base/elevation.h"
#include "base/file_util.h"
#include "client/file_locations.h"
#include "client/program_catalogue.h"
#include "client/testing/kit_folders.h"
#include "platform/msgbox.h"
#include "platform/text_literal.h"

namespace {

using namespace platform::literals;
using testing_support::KitFolders;

std::string Name(int32_t row) { return GetCatalogue()[row].name; }

// Sets a file's last write `secondsAgo` before now.
void Age(const std::string& native, int64_t secondsAgo) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  // utimensat takes the access time first and the write time second; both get the same value.
  times[1] = times[0];
  utimensat(AT_FDCWD, native.c_str(), times, 0);
}

// Replaces process-wide hooks for the length of one test and keeps the previous ones to put back.
class Kit : public ::testing::Test {
 protected:
  Kit() {
    // Answers OK at once, so a box never waits for a user, and keeps its text and flags for the
    // assertions.
    previousSink_ = platform::SetMessageBoxSink([this](std::string_view, std::string_view text, uint32_t flags) {
      boxes_.push_back(std::string(text));
      flags_ = flags;
      return platform::kIdOk;
    });
    previousProgram_ = SetAdminProgram("/nonexistent/galvor_u");  // the batch never runs elevated here
  }
  ~Kit() override {
    // Restoring here rather than in the tests covers those that stop early at a failed ASSERT. The
    // access probe is reset too, although only one test sets it.
    platform::SetMessageBoxSink(previousSink_);
    SetAdminProgram(previousProgram_);
    SetAccessProbe({});
  }
  // Every checked file of the kit, each `content` long.
  void InstallKit(const std::string& content = "kit") {
    // 19 files go to the Windows folder and 14 to the kit data folder, which makes the 33 that
    // CheckSesamDLLs looks for.
    for (int32_t row = 20; row <= 38; ++row) kit_.Write("win", Name(row), content);
    for (int32_t row = 39; row <= 52; ++row) kit_.Write("fsv", Name(row), content);
  }

  KitFolders kit_;
  std::vector<std::string> boxes_;
  uint32_t flags_ = 0;
  platform::MessageBoxSink previousSink_;
  std::string previousProgram_;
};

TEST_F(Kit, StaleCopiesDeletedAndLogged) {
  InstallKit("kit");
  // Row 45 lies in the kit data group and the others in the Windows group, so copies of both kinds
  // are compared.
  const std::string lib = Name(20), other = Name(21), table = Name(45), resized = Name(22);
  kit_.Write("host", lib, "kit");
  Age(kit_.Native("host", lib), 3 * 3600);  // 3 h off: deleted
  kit_.Write("sys", other, "kit");
  Age(kit_.Native("sys", other), 3600);     // 1 h off: kept
  kit_.Write("sys", table, "kit");          // same size and time: kept
  // 10 bytes against the installed 3; its time is nearly the same, so the size alone condemns it.
  kit_.Write("host", resized, "kit, older");  // another size: deleted
  kit_.Write("host", "CPSW32.DLL", "x");    // checked with no size
  kit_.Write("host", "tablebin.ssv", "kit");  // an older kit's name: always deleted
  // The list of old names has this one in lower case, so its deletion shows that case does not
  // matter.
  kit_.Write("sys", "GALSVW32.EXE", "kit");
  CheckSesamDLLs();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(kit_.Exists("host", lib));
  EXPECT_TRUE(kit_.Exists("sys", other));
  EXPECT_TRUE(kit_.Exists("sys", table));
  EXPECT_FALSE(kit_.Exists("host", resized));
  EXPECT_FALSE(kit_.Exists("host", "CPSW32.DLL"));
  EXPECT_FALSE(kit_.Exists("host", "tablebin.ssv"));
  EXPECT_FALSE(kit_.Exists("sys", "GALSVW32.EXE"));
  const std::string log = kit_.Log();
  const std::string line = "Ancien fichier SESAM API a été supprimé - "_w1252;
  EXPECT_NE(log.find(line + kit_.Windows("host", lib)), std::string::npos) << log;
  EXPECT_NE(log.find(line + kit_.Windows("host", resized)), std::string::npos) << log;
  // A copy that is kept must leave no line in the log either.
  EXPECT_EQ(log.find(other), std::string::npos);
  EXPECT_EQ(log.find("tablebin"), std::string::npos);  // the old names go unlogged
  for (int32_t row = 20; row <= 38; ++row) EXPECT_TRUE(kit_.Exists("win", Name(row))) << row;
}

// Rebuilds the whole message and compares it exactly, so the order of the groups and the blank
// lines between them count as well.
TEST_F(Kit, MissingFilesListedPerGroup) {
  const std::string intro = "Votre kit d'installation SESAM-Vitale est incomplet.\n";
  const std::string outro = "\nRecopiez les fichiers manquant dans ce dossier ou appellez le service après-vente."_w1252;
  auto group = [&](const std::string& folder, const std::vector<std::string>& names) {
    std::string text = "Le(s) fichier(s) suivants, qui doivent se trouver dans le dossier " + folder +
                       "\\, y manquent : \n\n";
    for (const std::string& name : names) text += name + "\n";
    return text;
  };
  // The final separator is cut off because the expected text adds its own.
  const std::string win = ResolveFolder('W').substr(0, ResolveFolder('W').size() - 1);
  const std::string fsv = ResolveFolder('Z').substr(0, ResolveFolder('Z').size() - 1);
  struct Case {
    std::vector<std::string> windowsMissing, kitMissing;
  } cases[] = {
      {{Name(20), Name(38)}, {}},
      {{}, {Name(52)}},
      {{Name(25)}, {Name(39), Name(40)}},
  };
  for (const Case& c : cases) {
    // Puts back the files that the previous case removed, so each case lacks only its own.
    InstallKit();
    kit_.Write("host", Name(20), "other");  // a copy: kept while the kit is incomplete
    kit_.Write("host", "ssvw32.dll", "old");
    for (const auto& name : c.windowsMissing) std::filesystem::remove(kit_.Native("win", name));
    for (const auto& name : c.kitMissing) std::filesystem::remove(kit_.Native("fsv", name));
    boxes_.clear();
    CheckSesamDLLs();
    std::string expected = intro;
    if (!c.windowsMissing.empty()) expected += group(win, c.windowsMissing);
    // The two extra line breaks appear only when both groups are listed.
    if (!c.kitMissing.empty()) expected += (c.windowsMissing.empty() ? "" : "\n\n") + group(fsv, c.kitMissing);
    expected += outro;
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], expected);
    // The mask keeps only the icon bits of the flags.
    EXPECT_EQ(flags_ & 0xF0, platform::kMbIconExclamation);
    EXPECT_TRUE(kit_.Exists("host", Name(20)));
    EXPECT_FALSE(kit_.Exists("host", "ssvw32.dll"));
  }
}

TEST(KitPlaceholders, FolderLetters) {
  // Must exist before the table below, whose initialisers already call ResolveFolder.
  KitFolders kit;
  struct Case {
    std::string text, expanded;
  } cases[] = {
      {"Path=%B\\fsv.dll", "Path=" + ResolveFolder('B') + "fsv.dll"},
      {"%W\\a;%Z\\b", ResolveFolder('W') + "a;" + ResolveFolder('Z') + "b"},
      {"100%x sure", "100%x sure"},          // no "\" after the letter: kept
      {"%%B\\x", "%" + ResolveFolder('B') + "x"},
      {"tail %B", "tail %B"},                // too short for the form
      {"tail %", "tail %"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandKitPlaceholders(c.text), c.expanded) << c.text;
}

TEST_F(Kit, IniCopiedExpandedUnlessTheTargetIsNewer) {
  const std::string ini = Name(53);
  EXPECT_FALSE(CheckSesamIni());  // no shipped ini
  kit_.Write("host", ini, "[Kit]\r\nDir=%Z\\tables\r\n");
  // The shipped ini is now present, so only the missing folder can cause the next refusal.
  std::filesystem::remove_all(kit_.Native("fsv"));
  EXPECT_FALSE(CheckSesamIni());  // no kit data folder
  std::filesystem::create_directories(kit_.Native("fsv"));
  EXPECT_TRUE(CheckSesamIni());
  EXPECT_EQ(kit_.Read(kit_.Native("win", ini)), "[Kit]\r\nDir=" + ResolveFolder('Z') + "tables\r\n");
  EXPECT_TRUE(IsDirectory(kit_.Windows("fsv", "adm").c_str()));
  EXPECT_TRUE(IsDirectory(kit_.Windows("fsv", "log").c_str()));

  // The target has just been written and the source is then aged by 600 s, so the target is newer
  // and must survive.
  kit_.Write("win", ini, "newer");
  Age(kit_.Native("host", ini), 600);
  EXPECT_TRUE(CheckSesamIni());
  EXPECT_EQ(kit_.Read(kit_.Native("win", ini)), "newer");
  // With the target 1200 s old and the source 600 s old, the source is newer again and replaces
  // it.
  Age(kit_.Native("win", ini), 1200);  // now older than the source
  EXPECT_TRUE(CheckSesamIni());
  EXPECT_EQ(kit_.Read(kit_.Native("win", ini)).substr(0, 5), "[Kit]");
}

TEST_F(Kit, UnwritableTargetGoesThroughTheBatch) {
  const std::string ini = Name(53);
  kit_.Write("host", ini, "[Kit]\r\n");
  // The target is a link to a file that does not exist, so writing through it would create that
  // file and be noticed below.
  symlink(kit_.Native("sys", "elsewhere").c_str(), kit_.Native("win", ini).c_str());  // never written through
  char batch[260];
  // Uses the same batch name as CheckSesamIni in order to learn the path to read afterwards.
  CreateAdminBatch(batch, "GalvoSesam.adm");
  EXPECT_FALSE(CheckSesamIni());  // the batch is left for the elevated program
  EXPECT_FALSE(std::filesystem::exists(kit_.Native("sys", "elsewhere")));
  EXPECT_EQ(kit_.Read(kit_.Native("host", ini + ".tmp")), "[Kit]\r\n");
  const std::string tmp = kit_.Windows("host", ini) + ".tmp";
  const std::string target = kit_.Windows("win", ini);
  // The comparison covers the whole batch, so it also shows that creating the folders queued
  // nothing.
  EXPECT_EQ(kit_.Read(batch), "MoveFile|" + tmp + "|" + target + "\r\nAllowReadAccess|" + target + "\r\n");
  // Removes the pending commands so that a later test does not find them.
  unlink(batch);
}

TEST_F(Kit, NothingLeftWritableByOthers) {
  const std::string ini = Name(53);
  kit_.Write("host", ini, "[Kit]\r\n");
  InstallKit();
  // adm starts closed to group and others while log is absent, so both an existing and a newly
  // created folder are covered.
  mkdir(kit_.Native("fsv", "adm").c_str(), 0700);
  kit_.Write("fsv", "adm/state", "x");
  for (int32_t row = 16; row <= 38; ++row) {
    kit_.Write("win", Name(row), "kit");
    // Odd rows start executable by their owner and even rows do not, which the last check in the
    // loop below relies on.
    chmod(kit_.Native("win", Name(row)).c_str(), row % 2 ? 0700 : 0600);
  }
  // Every file and folder asks for access; the commands run at once.
  SetAccessProbe({[](const std::string&) { return false; }, [](const std::string&) { return false; }});
  CheckSesamIni();
  SetAccessProbe({});
  size_t opened = 0;
  // Starts from the parent of the kit data folder, so its sibling folders are walked too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kit_.Native("fsv") + "/..")) {
    struct stat st;
    lstat(entry.path().c_str(), &st);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << entry.path();
  }
  for (int32_t row = 16; row <= 38; ++row) {
    struct stat st;
    stat(kit_.Native("win", Name(row)).c_str(), &st);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << row;
    opened += (st.st_mode & S_IWGRP) != 0;
    EXPECT_EQ((st.st_mode & S_IXOTH) != 0, row % 2 == 1) << row;  // programs stay runnable
  }
  // The files start without write access for others, so the checks above would pass even if
  // nothing had been opened; this one proves that something was.
  EXPECT_GT(opened, 0u);
}

}  // namespace
