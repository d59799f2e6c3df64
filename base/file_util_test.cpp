#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/dtime.h"
#include "base/find_data.h"
#include "base/file_tools.h"
#include "platform/errors.h"
#include "platform/msgbox.h"
#include "testing/fake_clock.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

bool IsReadOnly(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// A name path text cannot spell.
constexpr const char* kUnspellable = "\xE6\x97\xA5";

TEST(FileUtil, KindsOfPaths) {
  testing_support::TempFolder folder("kinds");
  folder.Write("file", "x");
  fs::create_directory(folder.Native("dir"));
  fs::create_directory_symlink(folder.Native("dir"), folder.Native("dirlink"));
  struct Case {
    std::string path;
    bool directory, file;
  } cases[] = {
      {folder.Windows("dir"), true, false},      {folder.Windows("dir") + "\\", true, false},
      {folder.Windows("dirlink"), true, false},  {folder.Windows("file"), false, true},
      {folder.Windows("missing"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDirectory(c.path.c_str()), c.directory) << c.path;
    EXPECT_EQ(IsExistingFile(c.path.c_str()), c.file) << c.path;
  }
  EXPECT_FALSE(IsDirectory(nullptr));
  EXPECT_FALSE(IsExistingFile(nullptr));
}

TEST(FileUtil, ReadOnlyFilesAreClearedAndDeleted) {
  testing_support::TempFolder folder("readonly");
  const std::string locked = folder.Write("locked", "x");
  chmod(folder.Native("locked").c_str(), 0444);
  EXPECT_TRUE(ClearReadOnly(locked.c_str()));
  EXPECT_FALSE(IsReadOnly(folder.Native("locked")));
  EXPECT_TRUE(ClearReadOnly(folder.Windows("missing").c_str()));

  chmod(folder.Native("locked").c_str(), 0444);
  EXPECT_TRUE(DeleteFileForce(locked.c_str()));
  EXPECT_FALSE(fs::exists(folder.Native("locked")));
  EXPECT_FALSE(DeleteFileForce(locked.c_str()));
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);

  // A read-only file is refused unless its attributes say so.
  const std::string other = folder.Write("other", "x");
  chmod(folder.Native("other").c_str(), 0444);
  EXPECT_FALSE(DeleteFileWithAttributes(other.c_str(), kFileAttributeNormal));
  EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(DeleteFileWithAttributes(other.c_str(), kFileAttributeReadOnly));
  EXPECT_FALSE(fs::exists(folder.Native("other")));
}

TEST(FileUtil, ALinkIsRemovedAndItsTargetKeepsItsMode) {
  testing_support::TempFolder folder("link"), outside("linkout");
  outside.Write("target", "keep");
  chmod(outside.Native("target").c_str(), 0444);
  fs::create_symlink(outside.Native("target"), folder.Native("link"));
  EXPECT_TRUE(DeleteFileForce(folder.Windows("link").c_str()));
  EXPECT_FALSE(fs::is_symlink(folder.Native("link")));
  EXPECT_TRUE(fs::exists(outside.Native("target")));
  EXPECT_TRUE(IsReadOnly(outside.Native("target")));
}

TEST(FileUtil, CreateDirectoryTreeSkipsEmptyPartsAndStopsAtAFailure) {
  testing_support::TempFolder folder("tree");
  const std::string path = folder.Path() + "\\a\\\\b/c";
  EXPECT_TRUE(CreateDirectoryTree(path.c_str()));
  EXPECT_TRUE(fs::is_directory(folder.Native("a/b/c")));
  EXPECT_TRUE(CreateDirectoryTree(path.c_str()));  // every level there already

  folder.Write("a/file", "x");
  const std::string blocked = folder.Path() + "\\a\\file\\x\\y";
  EXPECT_FALSE(CreateDirectoryTree(blocked.c_str()));
  EXPECT_FALSE(fs::exists(folder.Native("a/file/x")));
}

TEST(FileUtil, CreateFolderPathMakesTheFoldersOfAPath) {
  testing_support::TempFolder folder("folderpath");
  const std::string file = folder.Path() + "/x\\y/z.txt";
  EXPECT_TRUE(CreateFolderPath(file.c_str(), false));
  EXPECT_TRUE(fs::is_directory(folder.Native("x/y")));
  EXPECT_FALSE(fs::exists(folder.Native("x/y/z.txt")));
  EXPECT_TRUE(CreateFolderPath((folder.Path() + "/x").c_str(), true));  // exists already
  EXPECT_TRUE(CreateFolderPath((folder.Path() + "/p/q").c_str(), true));
  EXPECT_TRUE(fs::is_directory(folder.Native("p/q")));

  folder.Write("plain", "x");
  EXPECT_FALSE(CreateFolderPath((folder.Path() + "/plain").c_str(), true));
  EXPECT_FALSE(CreateFolderPath((folder.Path() + "/plain/sub").c_str(), true));
  EXPECT_FALSE(CreateFolderPath("name.txt", false));
}

TEST(FileUtil, CreateFolderPathRefusesAPathTooLongInsteadOfCuttingIt) {
  testing_support::TempFolder folder("longpath");
  // Cut at 259 characters this would name the folder "a...a" beside "long".
  const std::string path = folder.Path() + "/" + std::string(259 - folder.Path().size(), 'a') +
                           "/long";
  ASSERT_GE(path.size(), 260u);
  EXPECT_FALSE(CreateFolderPath(path.c_str(), true));
  EXPECT_EQ(platform::LastError(), platform::kErrorFilenameExcedRange);
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

class DeleteTreeTest : public ::testing::Test {
 protected:
  // top/tree: a read-only file, a sub-folder with a file, a link to a folder
  // outside (with content) and a link to a file outside.
  void SetUp() override {
    fs::create_directories(top.Native("tree/sub"));
    top.Write("tree/locked", "x");
    chmod(top.Native("tree/locked").c_str(), 0444);
    top.Write("tree/sub/file", "x");
    outside.Write("kept", "outside");
    fs::create_directory(outside.Native("dir"));
    outside.Write("dir/inner", "outside");
    fs::create_directory_symlink(outside.Native("dir"), top.Native("tree/dirlink"));
    fs::create_symlink(outside.Native("kept"), top.Native("tree/filelink"));
  }
  void ExpectOutsideIntact() {
    EXPECT_TRUE(fs::exists(outside.Native("kept")));
    EXPECT_TRUE(fs::exists(outside.Native("dir/inner")));
  }
  std::string Tree() const { return top.Windows("tree"); }

  testing_support::TempFolder top{"deltree"}, outside{"deltreeout"};
};

TEST_F(DeleteTreeTest, WholeTreeGoesAndLinkTargetsStay) {
  top.Write(std::string("tree/sub/") + kUnspellable, "x");  // gone too, whatever its name
  EXPECT_TRUE(DeleteDirectoryTree(Tree().c_str(), true));
  EXPECT_FALSE(fs::exists(top.Native("tree")));
  ExpectOutsideIntact();
}

TEST_F(DeleteTreeTest, ALinkGivenAsTheTreeIsRemovedAlone) {
  for (const char* end : {"", "\\", "/", "\\/"}) {
    fs::create_directory_symlink(outside.Native("dir"), top.Native("link"));
    const std::string link = top.Windows("link") + end;
    EXPECT_TRUE(DeleteDirectoryTree(link.c_str(), false)) << link;
    EXPECT_FALSE(fs::is_symlink(top.Native("link"))) << link;
    ExpectOutsideIntact();

    fs::create_directory_symlink(outside.Native("dir"), top.Native("link"));
    char buffer[300];
    std::strcpy(buffer, link.c_str());
    EXPECT_TRUE(DeletePathTree(buffer)) << link;
    EXPECT_FALSE(fs::is_symlink(top.Native("link"))) << link;
    ExpectOutsideIntact();
  }
}

TEST_F(DeleteTreeTest, NothingToDeleteIsSuccess) {
  EXPECT_TRUE(DeleteDirectoryTree(nullptr, true));
  EXPECT_TRUE(DeleteDirectoryTree("", true));
  EXPECT_TRUE(DeleteDirectoryTree(top.Windows("missing").c_str(), true));
  EXPECT_TRUE(DeleteDirectoryTree(top.Windows("tree/locked").c_str(), true));
  EXPECT_TRUE(fs::exists(top.Native("tree/locked")));  // a file is not a tree
}

TEST_F(DeleteTreeTest, WithoutForceReadOnlyFilesStayAndSoDoesTheirFolder) {
  fs::create_directories(top.Native("tree/sub/deeper"));
  top.Write("tree/sub/deeper/locked", "x");
  chmod(top.Native("tree/sub/deeper/locked").c_str(), 0444);
  EXPECT_FALSE(DeleteDirectoryTree(Tree().c_str(), false));
  EXPECT_TRUE(fs::exists(top.Native("tree/sub/deeper/locked")));
  EXPECT_TRUE(fs::exists(top.Native("tree/locked")));
  ExpectOutsideIntact();
  EXPECT_TRUE(DeleteDirectoryTree(Tree().c_str(), true));
  EXPECT_FALSE(fs::exists(top.Native("tree")));
}

TEST_F(DeleteTreeTest, OlderFormDeletesTreesAndFiles) {
  char path[300];
  std::strcpy(path, (Tree() + "\\").c_str());
  EXPECT_TRUE(DeletePathTree(path));
  EXPECT_EQ(std::string(path), Tree());  // the trailing backslash is gone
  EXPECT_FALSE(fs::exists(top.Native("tree")));
  ExpectOutsideIntact();

  std::strcpy(path, top.Write("single", "x").c_str());
  chmod(top.Native("single").c_str(), 0444);
  EXPECT_TRUE(DeletePathTree(path));
  EXPECT_FALSE(fs::exists(top.Native("single")));
  char empty[4] = "";
  EXPECT_FALSE(DeletePathTree(empty));
}

TEST_F(DeleteTreeTest, OlderFormSkipsNamesStartingWithTwoDots) {
  top.Write("tree/..hidden", "x");
  char path[300];
  std::strcpy(path, Tree().c_str());
  EXPECT_FALSE(DeletePathTree(path));
  EXPECT_TRUE(fs::exists(top.Native("tree/..hidden")));
  EXPECT_FALSE(fs::exists(top.Native("tree/sub")));
  ExpectOutsideIntact();
}

TEST(FileUtil, FileTimes) {
  testing_support::FakeClock clock;  // a fixed zone for the local times
  testing_support::TempFolder folder("times");
  const std::string file = folder.Write("f", "x");
  // 1 January 2001 00:00:10 UTC.
  const timeval times[2] = {{978307200, 0}, {978307210, 0}};
  utimes(folder.Native("f").c_str(), times);
  EXPECT_EQ(GetFileDTime(file.c_str()), FileDTime(FileTimeFromUnix(978307210, 0)));
  EXPECT_NE(GetFileDTime(file.c_str()), 0);
  EXPECT_EQ(GetFileDTime(folder.Windows("missing").c_str()), 0);
  // A FIFO without a writer is looked at, not waited on.
  ASSERT_EQ(mkfifo(folder.Native("pipe").c_str(), 0600), 0);
  utimes(folder.Native("pipe").c_str(), times);
  EXPECT_EQ(GetFileDTime(folder.Windows("pipe").c_str()), FileDTime(FileTimeFromUnix(978307210, 0)));

  const int fd = open(folder.Native("f").c_str(), O_RDONLY);
  EXPECT_EQ(GetFileModificationTimeAsUInt64(fd), 126227808100000000ull);
  close(fd);
}

TEST(FileUtil, ModificationTimeOfABadDescriptorIsReportedAsAnAssertion) {
  std::vector<std::string> boxes;
  const platform::MessageBoxSink previous = platform::SetMessageBoxSink(
      [&boxes](std::string_view, std::string_view text, uint32_t) {
        boxes.emplace_back(text);
        return platform::kIdIgnore;
      });
  EXPECT_EQ(GetFileModificationTimeAsUInt64(-1), 0u);
  platform::SetMessageBoxSink(previous);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Func: GetFileModificationTimeAsUInt64\n"), std::string::npos);
  EXPECT_NE(boxes[0].find("Expr: GetFileTime(a_File, NULL, NULL, &modificationTime)"),
            std::string::npos);
  EXPECT_EQ(platform::LastError(), platform::kErrorInvalidHandle);
}

}  // namespace
