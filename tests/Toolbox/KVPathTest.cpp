/*
 * Tests the path helpers. They cover simplifying and completing relative paths against the working
 * directory, splitting, joining and re-extending names, and building unique temporary names. They
 * also cover reading the home folder and rewriting paths under SMB mounts from a mount table file.
 * Fixture tests each run with a fresh temporary folder as the working directory, so relative
 * inputs have a known result. The pure tests need no folder. Expected values sit in case tables
 * walked in loops, with SCOPED_TRACE naming the failing input.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "Toolbox/KVPath.h"
#include "Toolbox/KVPlatform.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Lowercase hex groups of 8-4-4-4-12, 36 characters in all; the buffer-length test below counts on
// that length.
const char kGuid[] = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// Each test runs inside a fresh folder of its own as the working directory.
class KVPathTest : public ::testing::Test {
 protected:
  // Clears the mount-table override set by the UNC test so it does not outlast that test's folder.
  void TearDown() override { KVPlatform::SetMountTableFile(""); }

  // Members initialise in declaration order: the folder reference needs m_Temp built first, and
  // m_InFolder needs the folder, so these three must stay in this order.
  TempFolder m_Temp{"kvpath"};
  const fs::path& m_Folder = m_Temp.Path();
  WorkingDirectory m_InFolder{m_Folder};
};

TEST_F(KVPathTest, SimplifyPathResolvesAgainstWorkingDirectory) {
  const std::string cwd = m_Folder.string();
  const std::string parent = m_Folder.parent_path().string();
  struct Case {
    std::string path;
    std::optional<std::string> expected;  // none: the call fails
  };
  // Results are absolute and lose any trailing separator. Climbing above the root, as with '/..'
  // or ten '..' steps from the temporary folder, fails rather than stopping at '/'.
  const Case cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/..", std::nullopt},
      {"/", "/"},
      {"x", cwd + "/x"},
      {".", cwd},
      {"./x/../y/", cwd + "/y"},
      {"..", parent},
      {"../../../../../../../../../..", std::nullopt},
      {"/a/b/", "/a/b"},
      {"/a/..", "/"},
      // The character after a separator always starts a component, so a
      // double separator survives and hides a following "..".
      {"/a//b", "/a//b"},
      {"/a//..", "/a//.."},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string result = "untouched";
    const bool ok = KVSimplifyPath(c.path, result);
    EXPECT_EQ(ok, c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(result, *c.expected);
    }
  }
}

TEST_F(KVPathTest, SimplifyPathHandlesLongWorkingDirectory) {
  const std::string component(100, 'd');
  // Fifteen nested 100-character folders push the working directory past 1500 characters, and both
  // calls must still return the whole path.
  for (int depth = 0; depth < 15; ++depth) {
    fs::create_directory(component);
    fs::current_path(component);
  }
  const std::string cwd = fs::current_path().string();
  ASSERT_GT(cwd.size(), 1500u);

  std::string result;
  ASSERT_TRUE(KVSimplifyPath("x/../y", result));
  EXPECT_EQ(result, cwd + "/y");
  CKVStr<char> full;
  ASSERT_TRUE(KVGetFullPathName("z", full));
  EXPECT_EQ(std::string(full.c_str()), cwd + "/z");
}

TEST_F(KVPathTest, GetFullPathNameOfEmptyPathFails) {
  std::string result = "stale";
  EXPECT_FALSE(KVGetFullPathName("", result));
  // Unlike KVParseFilePath, a failed KVGetFullPathName clears its output.
  EXPECT_EQ(result, "");
  ASSERT_TRUE(KVGetFullPathName("a/./b", result));
  EXPECT_EQ(result, m_Folder.string() + "/a/b");
}

TEST(KVPathPureTest, ParseFilePath) {
  struct Case {
    std::string path, folder, name;
    bool expected;
  };
  // The folder keeps its trailing separator, and a trailing separator on the input is not part of
  // the name. A false result means no folder was taken, and then the whole input, even 'a/',
  // becomes the name.
  const Case cases[] = {
      {"/", "/", "", true},    {"/a/b/", "/a/", "b", true}, {"/a/b", "/a/", "b", true}, {"file", "", "file", false},
      {"a/", "", "a/", false}, {"a//b", "a//", "b", true},  {"///", "/", "", true},     {"/x", "/", "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string folder = "stale";
    std::string name = "stale";
    EXPECT_EQ(KVParseFilePath(c.path, folder, name), c.expected);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
  std::string folder = "kept";
  std::string name = "kept";
  // On an empty path both outputs keep their old contents.
  EXPECT_FALSE(KVParseFilePath("", folder, name));
  EXPECT_EQ(folder + name, "keptkept");
}

TEST(KVPathPureTest, JoinPathsPutsExactlyOneSeparatorBetween) {
  struct Case {
    std::string first, second;
    char separator;
    std::string expected;
  };
  // Separators at the junction collapse to one of the chosen kind, and a zero separator means '/'.
  // Only that kind collapses, so with a backslash the '/' of 'a/' stays. An empty side still gets
  // the separator, so '' plus 'x' gives '/x'.
  const Case cases[] = {
      {"a//", "//b", 0, "a/b"},       {"", "x", 0, "/x"},         {"a", "", 0, "a/"}, {"/a", "b/c", 0, "/a/b/c"},
      {"a\\\\", "\\b", '\\', "a\\b"}, {"a/", "b", '\\', "a/\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " + " + c.second);
    EXPECT_EQ(KVJoinPaths(c.first, c.second, c.separator), c.expected);
    EXPECT_EQ(KVJoinPaths(c.first, c.second.c_str(), c.separator), c.expected);
  }
  EXPECT_TRUE(KVIsAbsolutePath("/x"));
  EXPECT_FALSE(KVIsAbsolutePath("x/"));
  EXPECT_FALSE(KVIsAbsolutePath(""));
}

TEST(KVPathPureTest, ReplaceFilenameExtension) {
  struct Case {
    std::string path;
    const char* newExtension;
    std::string expected;
    bool hadExtension;
    std::string oldExtension;
  };
  // The extension starts at the last dot after the last '/' or '\\', so a dot in a folder name is
  // ignored and '.hidden' counts as one. A null or empty new extension only removes the old one.
  // The old extension is written out only when there was one, which is why 'none' survives
  // elsewhere.
  const Case cases[] = {
      {"a.b/c", ".d", "a.b/c.d", false, "none"},        {"a.b\\c", ".d", "a.b\\c.d", false, "none"},
      {"movie.mov", ".mp4", "movie.mp4", true, ".mov"}, {"movie.mov", nullptr, "movie", true, ".mov"},
      {"a.tar.gz", "", "a.tar", true, ".gz"},           {"movie", ".x", "movie.x", false, "none"},
      {"dir/.hidden", ".x", "dir/.x", true, ".hidden"}, {"", ".x", "", false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " -> " + (c.newExtension ? c.newExtension : "(null)"));
    std::string path = c.path;
    std::string old = "none";
    EXPECT_EQ(KVReplaceFilenameExtension(path, c.newExtension, &old), c.hadExtension);
    EXPECT_EQ(path, c.expected);
    EXPECT_EQ(old, c.oldExtension);
  }
  std::string path = "/x/clip.MXF";
  EXPECT_TRUE(KVRemoveFilenameExtension(path));
  EXPECT_EQ(path, "/x/clip");
}

TEST(KVPathPureTest, FileNameParts) {
  const std::pair<std::string, std::string> withExtension[] = {
      {"a/b\\c.txt", "c.txt"}, {"a\\b/c", "c"}, {"name", "name"}, {"dir/", ""}};
  for (const auto& [path, expected] : withExtension) {
    SCOPED_TRACE(path);
    EXPECT_EQ(KVGetFileNameWithExtension(path), expected);
  }
  // Both separator kinds end the folder part; this form keeps the folder and drops only the last
  // extension.
  const std::pair<std::string, std::string> noExtension[] = {
      {"a/b.c", "a/b"}, {"a.b/c", "a.b/c"}, {"a.b\\c", "a.b\\c"}, {"x", "x"}, {"x.y.z", "x.y"}};
  for (const auto& [path, expected] : noExtension) {
    SCOPED_TRACE(path);
    EXPECT_EQ(KVGetPathFileNameNoExtension(path), expected);
  }
  // Extension comparison ignores case, and a name with no dot never matches.
  EXPECT_TRUE(KVFilenameExtensionMatches("Movie.MOV", ".mov"));
  EXPECT_TRUE(KVFilenameExtensionMatches("a.mov", ".MoV"));
  EXPECT_FALSE(KVFilenameExtensionMatches("v", ".mov"));
  EXPECT_FALSE(KVFilenameExtensionMatches("a.mp4", ".mov"));
}

TEST(KVPathPureTest, TempFilenameLiesInThePathsFolder) {
  // The result is the given path's folder, up to and including its last separator, then the
  // prefix, a fresh GUID and the suffix. A path with no separator gives a bare name.
  const std::pair<std::string, std::string> cases[] = {
      {"/some/dir/file.txt", "/some/dir/"}, {"/some/dir/", "/some/dir/"}, {"file", ""}, {"/f", "/"}};
  for (const auto& [path, folder] : cases) {
    SCOPED_TRACE(path);
    const std::string name = KVGetTempFilename(path, "pre-", ".tmp");
    EXPECT_TRUE(std::regex_match(name, std::regex(folder + "pre-" + kGuid + "\\.tmp"))) << name;
  }
  EXPECT_NE(KVGetTempFilename("/d/", "", ""), KVGetTempFilename("/d/", "", ""));
}

TEST(KVPathPureTest, TempFilenameBufferAlwaysTerminated) {
  // '/d/' and 'p', a 36-character GUID and '.e' make 42 characters, so only buffers of 43 or more
  // leave room for the terminator and succeed.
  const size_t nameLength = std::strlen("/d/p") + 36 + std::strlen(".e");
  for (const size_t bufferLength : {nameLength - 1, nameLength, nameLength + 1, nameLength + 10}) {
    SCOPED_TRACE(bufferLength);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    const bool fits = bufferLength > nameLength;
    EXPECT_EQ(KVGetTempFilename(buffer, "p", ".e", std::string("/d/"), bufferLength), fits);
    // Nothing may be written beyond the given length, and the text ends inside it.
    EXPECT_EQ(buffer[bufferLength], '#');
    const size_t length = strnlen(buffer, bufferLength);
    ASSERT_LT(length, bufferLength);
    // A buffer too small receives an empty string, never a truncated name.
    EXPECT_EQ(length, fits ? nameLength : 0u);
  }
  char buffer[64];
  ASSERT_TRUE(KVGetTempFilename(buffer, nullptr, nullptr, "/d/", sizeof buffer));
  EXPECT_TRUE(std::regex_match(buffer, std::regex(std::string("/d/") + kGuid)));
  EXPECT_FALSE(KVGetTempFilename(nullptr, "p", ".e", "/d/", 64));
}

TEST(KVPathPureTest, HomeDirComesFromEnvironment) {
  const char* saved = std::getenv("HOME");
  // HOME is saved and restored so other tests in the process see it unchanged.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("HOME", "/home/somebody", 1);
  EXPECT_EQ(KVGetCurrentUserHomeDir(), "/home/somebody");
  unsetenv("HOME");
  EXPECT_EQ(KVGetCurrentUserHomeDir(), "");
  if (saved != nullptr) setenv("HOME", previous.c_str(), 1);
}

TEST_F(KVPathTest, ConvertMacPathToUncRewritesSmbShares) {
  const std::string table = (m_Folder / "mounts").string();
  // Each line gives device, mount point and type. Only the cifs, smbfs and smb3 entries rewrite
  // paths; ext4 and nfs paths pass through.
  std::ofstream(table) << "/dev/sda1 /data ext4 rw 0 0\n"
                          "//fileserver/media /mnt/media cifs rw 0 0\n"
                          "//alice@nas._smb._tcp.local/share /Volumes/share smbfs rw 0 0\n"
                          "//srv/x /mnt/with\\040space smb3 rw 0 0\n"
                          "srv:/export /mnt/nfs nfs rw 0 0\n"
                          "//first/a /mnt/twice cifs rw 0 0\n"
                          "//second/b /mnt/twice cifs rw 0 0\n";
  KVPlatform::SetMountTableFile(table);
  // The '\\040' escape in the table reads as a space. Of two entries for one mount point, the
  // first wins. A match must end at a component boundary, and the bare mount point or a relative
  // path is left alone. For the smbfs entry, the part before '@' and everything after the host's
  // first dot are dropped, and no leading '//' remains.
  const std::pair<std::string, std::string> cases[] = {
      {"/mnt/media/a/b.mov", "//fileserver/media/a/b.mov"},
      {"/Volumes/share/f.mov", "nas/share/f.mov"},
      {"/mnt/with space/f", "//srv/x/f"},
      {"/mnt/twice/f", "//first/a/f"},
      {"/data/f", "/data/f"},
      {"/mnt/nfs/f", "/mnt/nfs/f"},
      {"/mnt/mediaX/f", "/mnt/mediaX/f"},
      {"/mnt/media", "/mnt/media"},
      {"relative/mnt/media/f", "relative/mnt/media/f"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ConvertMacPathToUnc(path), expected);
  }

  // A table file that cannot be opened leaves every path unchanged.
  KVPlatform::SetMountTableFile((m_Folder / "no-such-table").string());
  EXPECT_EQ(ConvertMacPathToUnc("/mnt/media/a"), "/mnt/media/a");
}

}  // namespace
