/*
 * Exercises the file helpers on Linux against a small tree that SetUp builds afresh in a temporary
 * folder for each test: opening files and folders, entry types and existence, creating folder
 * chains, whole-file loads and saves, walking and counting files, copying with progress, removing,
 * matching names and recent-change checks. Failures are read through ErrorOf, which turns a thrown
 * runtime_error into its message, and several tests compare OpenDescriptorCount before and after a
 * failing call so a leaked handle shows. RecordingReporter sits over IKVProgressReporter,
 * recording each value passed in and each fraction reported, and can stop a copy at m_StopAt.
 * Snapshot reduces a tree to paths, sizes and content hashes so a copy can be compared with its
 * source.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Toolbox/KVFiles.h"
#include "Toolbox/KVPlatform.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// Binary mode returns bytes such as NUL and newline unchanged; a missing file reads as empty.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file; the temporary stream is closed, and its content flushed, at the
// end of the statement.
void Write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Counts the entries of /proc/self/fd; the descriptor the iterator itself holds is counted every
// time, so two counts still compare fairly.
size_t OpenDescriptorCount() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The message of the runtime_error that `action` throws, or "no exception".
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no exception";
}

// Every entry below `root` by relative path: a folder mark, or the size and a
// hash of the content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // Links to files are read through, so such a link records the same size and hash as its target.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_directory()) {
      entries[relative] = "<folder>";
    } else {
      const std::string content = Read(entry.path());
      entries[relative] = std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>()(content));
    }
  }
  return entries;
}

class RecordingReporter : public IKVProgressReporter {
 public:
  // total and precision go to the base; the default stopAt of 2.0 lies above every fraction these
  // tests see, so only a smaller value stops work.
  explicit RecordingReporter(unsigned int total = 1, double precision = 0.01, double stopAt = 2.0)
      : IKVProgressReporter(total, precision), m_StopAt(stopAt) {}

  // Records the raw value before the base turns it into fractions, which reach progressChanged.
  bool updateProgress(double progress) override {
    m_Updates.push_back(progress);
    return IKVProgressReporter::updateProgress(progress);
  }
  bool itemFinished() override {
    ++m_FinishedCalls;
    return IKVProgressReporter::itemFinished();
  }
  bool progressChanged(double fraction) override {
    m_Reports.push_back(fraction);
    // Returning false asks the caller to stop, which happens once a reported fraction reaches
    // m_StopAt.
    return fraction < m_StopAt;
  }
  // Exposes the base's m_Precision so a test can see how it is clamped.
  double precision() const { return m_Precision; }

  double m_StopAt;
  std::vector<double> m_Updates;
  std::vector<double> m_Reports;
  int m_FinishedCalls = 0;
};

// A fresh folder per test holding a small tree:
//   a.txt, link-to-a -> a.txt, sub/b.bin (20000 bytes), sub/deeper/c.txt
class KVFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Tree = m_Folder / "tree";
    fs::create_directories(m_Tree / "sub" / "deeper");
    Write(m_Tree / "a.txt", "alpha");
    std::string bytes(20000, '\0');
    // i * 7 + i / 256 keeps the bytes from repeating every 256 positions, so a block copied to the
    // wrong offset shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
    Write(m_Tree / "sub" / "b.bin", bytes);
    Write(m_Tree / "sub" / "deeper" / "c.txt", "c");
    // The target is relative, so it resolves to the a.txt beside the link.
    fs::create_symlink("a.txt", m_Tree / "link-to-a");
  }

  std::string At(const std::string& relative) const { return (m_Folder / relative).string(); }

  TempFolder m_Temp{"kvfiles"};
  // Bound to the path m_Temp owns, which is why m_Temp is declared first.
  const fs::path& m_Folder = m_Temp.Path();
  fs::path m_Tree;
};

TEST_F(KVFilesTest, HandlesReportFailuresWithQuotedPaths) {
  const std::string missing = At("missing");
  EXPECT_EQ(ErrorOf([&] { TKVOpenFile file(missing, "rb"); }),
            "failed to open \"" + missing + "\", check read/write privileges.");
  EXPECT_EQ(ErrorOf([] { TKVOpenFolder folder(""); }), "invalid (empty) folder path specified");
  EXPECT_EQ(ErrorOf([&] { TKVOpenFolder folder(missing); }), "opendir failed for \"" + missing + "\"");
  EXPECT_EQ(ErrorOf([&] { TKVOpenFolder folder(At("tree/a.txt")); }),
            "opendir failed for \"" + At("tree/a.txt") + "\"");
}

TEST_F(KVFilesTest, OpenFolderWalksEntriesWithTypes) {
  // "sub/./../" is normalized back to the tree folder without a trailing slash, and the
  // constructor already holds the first entry, hence the do-while.
  TKVOpenFolder folder(m_Tree.string() + "/sub/./../");
  EXPECT_EQ(folder.folderPath(), m_Tree.string());
  std::map<std::string, bool> seen;
  do {
    EXPECT_EQ(folder.itemPath(), m_Tree.string() + "/" + folder.itemName());
    seen[folder.itemName()] = folder.itemIsFolder();
  } while (folder.parseNextItem());
  // The walk is flat and includes "." and ".."; the link to a file is not a folder, and nothing
  // below sub is listed.
  const std::map<std::string, bool> expected = {
      {".", true}, {"..", true}, {"a.txt", false}, {"link-to-a", false}, {"sub", true}};
  EXPECT_EQ(seen, expected);
  // Once the end is reached, further calls keep returning false.
  EXPECT_FALSE(folder.parseNextItem());
}

TEST_F(KVFilesTest, EntryTypeCompletionDescribesTheItemItself) {
  fs::create_directory_symlink(m_Tree / "sub", m_Folder / "link-to-sub");
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  // Types describe the entry itself: links report DT_LNK even when they point at a folder, and a
  // missing path reports DT_UNKNOWN.
  const std::pair<std::string, unsigned char> cases[] = {
      {m_Tree.string(), DT_DIR},      {At("tree/a.txt"), DT_REG}, {At("link-to-sub"), DT_LNK},
      {At("tree/link-to-a"), DT_LNK}, {At("fifo"), DT_FIFO},      {"/dev/null", DT_CHR},
      {At("missing"), DT_UNKNOWN},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(KVPlatform::GetEntryType(path), type);
  }
}

TEST_F(KVFilesTest, ExistenceTests) {
  fs::create_symlink("missing", m_Folder / "dangling");
  struct Case {
    std::string path;
    bool isFile, isFolder, exists;
  };
  // The file and folder checks follow links, so link-to-a is a file while a dangling link is
  // neither and does not exist; a trailing slash still names the folder, and the empty path
  // matches nothing.
  const Case cases[] = {
      {At("tree/a.txt"), true, false, true},
      {At("tree/link-to-a"), true, false, true},
      {m_Tree.string(), false, true, true},
      {m_Tree.string() + "/sub/", false, true, true},
      {At("missing"), false, false, false},
      {At("dangling"), false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(KVIsPathToFile(c.path), c.isFile);
    EXPECT_EQ(KVIsPathToFolder(c.path), c.isFolder);
    EXPECT_EQ(KVPathExists(c.path), c.exists);
  }
}

TEST_F(KVFilesTest, EnsureDirectoryPathCreatesEveryLevel) {
  const std::string nested = At("new/a/b/c");
  ASSERT_TRUE(KVEnsureDirectoryPathExists(nested));
  for (const char* level : {"new", "new/a", "new/a/b", "new/a/b/c"}) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(fs::is_directory(At(level)));
    // Each created level gets exactly owner read, write and execute; masking with perms::all drops
    // any other bits.
    EXPECT_EQ(fs::status(At(level)).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // Calling again on an existing chain succeeds, and a trailing slash is accepted.
  EXPECT_TRUE(KVEnsureDirectoryPathExists(nested));
  EXPECT_TRUE(KVEnsureDirectoryPathExists(nested + "/d/"));
  EXPECT_TRUE(fs::is_directory(nested + "/d"));

  // A file in the middle of the path fails the call and nothing is created below it.
  EXPECT_FALSE(KVEnsureDirectoryPathExists(At("tree/a.txt/x/y")));
  EXPECT_FALSE(fs::exists(At("tree/a.txt/x")));
  EXPECT_FALSE(KVEnsureDirectoryPathExists(""));
  // A string holding one NUL character is rejected like the empty path.
  EXPECT_FALSE(KVEnsureDirectoryPathExists(std::string(1, '\0')));
}

TEST_F(KVFilesTest, LoadAndSaveWholeFiles) {
  // The explicit length 12 keeps the embedded NUL that a C-string constructor would cut off.
  const std::string content("bin\0ary\ndata", 12);
  const std::string path = At("data.bin");
  {
    TKVOpenFile out(path, "wb");
    ASSERT_TRUE(KVSaveFile(out.m_File, content));
  }
  EXPECT_EQ(Read(path), content);
  EXPECT_EQ(KVFileSize(path), 12);
  {
    TKVOpenFile in(path, "rb");
    // Starting at offset 3 shows that KVLoadFile reads from the start, replaces the old string and
    // puts the position back to 3; kv_fileSize64 then leaves the position at the end.
    ASSERT_EQ(kv_fseek64(in.m_File, 3, SEEK_SET), 0);
    std::string loaded = "stale";
    ASSERT_TRUE(KVLoadFile(in.m_File, loaded));
    EXPECT_EQ(loaded, content);
    EXPECT_EQ(kv_ftell64(in.m_File), 3);
    EXPECT_EQ(kv_fileSize64(in.m_File), 12);
    EXPECT_EQ(kv_ftell64(in.m_File), 12);
  }
  std::string loaded;
  // A null FILE pointer gives false, and a missing path has size 0.
  EXPECT_FALSE(KVLoadFile(nullptr, loaded));
  EXPECT_EQ(KVFileSize(At("missing")), 0);

  ASSERT_TRUE(KVWriteFile(path, "short"));
  EXPECT_EQ(Read(path), "short");
  // The text never reaches the device: that must not count as written.
  EXPECT_FALSE(KVWriteFile("/dev/full", "short"));
  // A missing parent folder also gives false, without an exception.
  EXPECT_FALSE(KVWriteFile(At("missing/x"), "short"));
}

class CollectingTask : public IKVSomeFileTask {
 public:
  // Stops the walk by returning false once stopAfter distinct paths are held; the default SIZE_MAX
  // never stops it.
  explicit CollectingTask(size_t stopAfter = SIZE_MAX) : m_StopAfter(stopAfter) {}
  bool processFile(const std::string& path) override {
    m_Paths.insert(path);
    return m_Paths.size() < m_StopAfter;
  }
  size_t m_StopAfter;
  std::set<std::string> m_Paths;
};

TEST_F(KVFilesTest, ForEachFileVisitsEveryNonFolderEntry) {
  fs::create_symlink("missing", m_Tree / "dangling");
  CollectingTask all;
  // Every non-folder entry is passed, links included even when dangling; folders themselves are
  // not.
  EXPECT_TRUE(KVForEachFile(m_Tree.string(), all));
  const std::string root = m_Tree.string();
  const std::set<std::string> expected = {root + "/a.txt", root + "/link-to-a", root + "/dangling", root + "/sub/b.bin",
                                          root + "/sub/deeper/c.txt"};
  EXPECT_EQ(all.m_Paths, expected);

  CollectingTask stopping(2);
  // When the task returns false the walk ends and KVForEachFile returns false; which two files
  // were seen depends on directory order.
  EXPECT_FALSE(KVForEachFile(m_Tree.string(), stopping));
  EXPECT_EQ(stopping.m_Paths.size(), 2u);

  CollectingTask single;
  // A path to a file visits just that file.
  EXPECT_TRUE(KVForEachFile(At("tree/a.txt"), single));
  EXPECT_EQ(single.m_Paths, std::set<std::string>{At("tree/a.txt")});
}

TEST_F(KVFilesTest, CountFilesOpensEveryFile) {
  // Four files, a.txt, link-to-a, sub/b.bin and sub/deeper/c.txt, and each is opened, so one that
  // cannot be opened throws.
  EXPECT_EQ(KVCountFiles(m_Tree.string()), 4u);
  EXPECT_EQ(KVCountFiles(At("tree/sub/b.bin")), 1u);
  EXPECT_EQ(ErrorOf([&] { KVCountFiles(At("missing")); }),
            "failed to open \"" + At("missing") + "\", check read/write privileges.");

  // An entry that cannot be opened stops the count; nothing stays open.
  fs::create_symlink("missing", m_Tree / "sub" / "deeper" / "dangling");
  const size_t descriptors = OpenDescriptorCount();
  EXPECT_EQ(ErrorOf([&] { KVCountFiles(m_Tree.string()); }),
            "failed to open \"" + m_Tree.string() + "/sub/deeper/dangling\", check read/write privileges.");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(KVProgressReporterTest, ReportsEachStepOnce) {
  RecordingReporter reporter(1, 0.01);
  // 1001 steps at precision 0.01 give one report per hundredth, 0.00 to 1.00, each once and in
  // order.
  for (int i = 0; i <= 1000; ++i) reporter.updateProgress(i / 1000.0);
  ASSERT_EQ(reporter.m_Reports.size(), 101u);
  EXPECT_DOUBLE_EQ(reporter.m_Reports.front(), 0.0);
  EXPECT_DOUBLE_EQ(reporter.m_Reports.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(reporter.m_Reports.begin(), reporter.m_Reports.end()));

  // With two items, finishing the first reports 0.5, then 0.5 of the second is 0.75, and 3.0 is
  // clamped to 1.0.
  reporter.reset(2);
  reporter.itemFinished();
  reporter.updateProgress(0.5);
  reporter.updateProgress(3.0);
  EXPECT_EQ(std::vector<double>(reporter.m_Reports.begin() + 101, reporter.m_Reports.end()),
            (std::vector<double>{0.5, 0.75, 1.0}));
}

TEST(KVProgressReporterTest, FinestPrecisionStillReportsToTheEnd) {
  // Precision 0, and later a negative one, are both raised to 1e-10.
  RecordingReporter reporter(1, 0.0);
  EXPECT_DOUBLE_EQ(reporter.precision(), 1e-10);
  reporter.setPrecision(-1.0);
  EXPECT_DOUBLE_EQ(reporter.precision(), 1e-10);
  // Past about a fifth, 1e-10 steps no longer fit 32 bits.
  for (double p : {0.1, 0.5, 0.9, 1.0}) reporter.updateProgress(p);
  EXPECT_EQ(reporter.m_Reports, (std::vector<double>{0.1, 0.5, 0.9, 1.0}));

  // With zero items, updates and item ends return true and report nothing.
  RecordingReporter empty(0, 0.01);
  EXPECT_TRUE(empty.updateProgress(0.5));
  EXPECT_TRUE(empty.itemFinished());
  EXPECT_TRUE(empty.m_Reports.empty());
}

TEST_F(KVFilesTest, CopyFileReportsProgressPerBlock) {
  RecordingReporter reporter;
  ASSERT_TRUE(KVCopyFile(At("tree/sub/b.bin"), At("copy.bin"), &reporter));
  EXPECT_EQ(Read(At("copy.bin")), Read(At("tree/sub/b.bin")));
  // Blocks of 8192 bytes: 8192 and 16384 of 20000 give 0.4096 and 0.8192, the short last block
  // gives 1.0, and the trailing 0.0 comes from the itemFinished call after the copy.
  EXPECT_EQ(reporter.m_Updates, (std::vector<double>{8192 / 20000.0, 16384 / 20000.0, 1.0, 0.0}));
  EXPECT_EQ(reporter.m_FinishedCalls, 1);

  Write(At("empty"), "");
  RecordingReporter emptyReporter;
  ASSERT_TRUE(KVCopyFile(At("empty"), At("empty-copy"), &emptyReporter));
  EXPECT_TRUE(fs::exists(At("empty-copy")));
  EXPECT_EQ(fs::file_size(At("empty-copy")), 0u);
  EXPECT_EQ(emptyReporter.m_Updates, std::vector<double>{0.0});  // only through itemFinished
  EXPECT_EQ(emptyReporter.m_FinishedCalls, 1);

  // A null reporter is allowed.
  EXPECT_TRUE(KVCopyFile(At("tree/a.txt"), At("no-reporter"), nullptr));
  EXPECT_EQ(Read(At("no-reporter")), "alpha");
}

TEST_F(KVFilesTest, CopyStoppedByReporterKeepsPartialDestination) {
  const size_t descriptors = OpenDescriptorCount();
  // Stops at 0.5: the first block's 0.4096 passes, the second's 0.8192 stops the copy after 16384
  // bytes are written, which stay in the destination, and the item is never finished.
  RecordingReporter reporter(1, 0.01, 0.5);
  EXPECT_FALSE(KVCopyFile(At("tree/sub/b.bin"), At("partial.bin"), &reporter));
  EXPECT_EQ(Read(At("partial.bin")), Read(At("tree/sub/b.bin")).substr(0, 16384));
  EXPECT_EQ(reporter.m_FinishedCalls, 0);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(KVFilesTest, CopyFileFailuresThrowAndCloseEverything) {
  const size_t descriptors = OpenDescriptorCount();
  EXPECT_EQ(ErrorOf([&] { KVCopyFile(At("tree/a.txt"), At("missing/x"), nullptr); }),
            "failed to open \"" + At("missing/x") + "\", check read/write privileges.");
  // A short text fails only when the last buffer is flushed.
  EXPECT_EQ(ErrorOf([&] { KVCopyFile(At("tree/a.txt"), "/dev/full", nullptr); }), "failed to write to \"/dev/full\"");
  EXPECT_EQ(ErrorOf([&] { KVCopyFile(At("tree/sub/b.bin"), "/dev/full", nullptr); }),
            "failed to write to \"/dev/full\"");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(KVFilesTest, CopyChoosesTargetByWhatExists) {
  const auto tree = Snapshot(m_Tree);

  // When the destination does not exist, the tree is copied under that name.
  ASSERT_TRUE(KVCopy(m_Tree.string(), At("fresh"), nullptr));
  EXPECT_EQ(Snapshot(At("fresh")), tree);
  // A link is copied as the file it names.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(At("fresh/link-to-a"))));

  fs::create_directory(At("existing"));
  // An existing folder receives the copy inside it, named after the source even when the source
  // path ends in a slash.
  ASSERT_TRUE(KVCopy(m_Tree.string() + "/", At("existing"), nullptr));
  EXPECT_EQ(Snapshot(At("existing/tree")), tree);

  ASSERT_TRUE(KVCopy(At("tree/a.txt"), At("existing"), nullptr));
  EXPECT_EQ(Read(At("existing/a.txt")), "alpha");
  // A file copied to a missing path takes that path as its name; the "./" in the source does not
  // matter.
  ASSERT_TRUE(KVCopy(At("tree/sub/./deeper/c.txt"), At("renamed.txt"), nullptr));
  EXPECT_EQ(Read(At("renamed.txt")), "c");

  // The source tree is left unchanged.
  EXPECT_EQ(Snapshot(m_Tree), tree);
}

TEST_F(KVFilesTest, CopyReportsBadPathsAndClosesWhatItOpened) {
  // Empty paths and paths climbing above the root are rejected before anything is copied; a
  // missing source has its own message, without quotes.
  EXPECT_EQ(ErrorOf([&] { KVCopy("", At("x"), nullptr); }), "copy failed, invalid source path: \"\"");
  EXPECT_EQ(ErrorOf([&] { KVCopy("/..", At("x"), nullptr); }), "copy failed, invalid source path: \"/..\"");
  EXPECT_EQ(ErrorOf([&] { KVCopy(At("tree"), "/../x", nullptr); }), "copy failed, invalid destination path: \"/../x\"");
  EXPECT_EQ(ErrorOf([&] { KVCopy(At("missing"), At("x"), nullptr); }), At("missing") + " doesn't exist");

  // KVCopyFolderContents returns false for an empty path instead of throwing, but a missing
  // destination throws from opendir.
  EXPECT_FALSE(KVCopyFolderContents("", At("x"), nullptr));
  EXPECT_FALSE(KVCopyFolderContents(At("tree"), "", nullptr));
  EXPECT_EQ(ErrorOf([&] { KVCopyFolderContents(At("tree"), At("missing"), nullptr); }),
            "opendir failed for \"" + At("missing") + "\"");

  // The dangling link deep in the tree fails the copy part way; every folder and file opened so
  // far must be closed again.
  fs::create_symlink("missing", m_Tree / "sub" / "deeper" / "dangling");
  const size_t descriptors = OpenDescriptorCount();
  EXPECT_NE(ErrorOf([&] { KVCopy(At("tree"), At("out"), nullptr); }), "no exception");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(KVFilesTest, RemoveRecursivelyDoesNotFollowLinks) {
  fs::create_directory(At("outside"));
  Write(At("outside/keep.txt"), "keep");
  // The link points outside the tree; removing the tree must delete the link, not what it points
  // to.
  fs::create_directory_symlink(At("outside"), m_Tree / "sub" / "link-to-outside");
  fs::create_symlink("missing", m_Tree / "dangling");

  ASSERT_TRUE(kv_remove_dir_recursively_UTF8(m_Tree.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_Tree)));
  EXPECT_EQ(Read(At("outside/keep.txt")), "keep");

  // An empty path counts as success, a missing folder does not, and the CKVStr<char> form behaves
  // the same.
  EXPECT_TRUE(kv_remove_dir_recursively_UTF8(""));
  EXPECT_FALSE(kv_remove_dir_recursively_UTF8(At("missing")));
  fs::create_directories(At("x/y"));
  CKVStr<char> path;
  path.assign(At("x").c_str());
  EXPECT_TRUE(kv_remove_dir_recursively_UTF8(path));
  EXPECT_FALSE(fs::exists(At("x")));
}

TEST_F(KVFilesTest, RemoveFilesInListOrderUntilTheFirstFailure) {
  for (const char* name : {"x", "y", "z"}) Write(m_Folder / name, name);
  // The folder path works with or without a trailing slash.
  EXPECT_TRUE(kv_remove_files_UTF8(m_Folder.string(), {"x"}));
  EXPECT_TRUE(kv_remove_files_UTF8(m_Folder.string() + "/", {"y"}));
  EXPECT_FALSE(fs::exists(At("x")));
  EXPECT_FALSE(fs::exists(At("y")));

  for (const char* name : {"x", "y"}) Write(m_Folder / name, name);
  // Names are removed in list order and the first failure stops the rest: x is gone, y stays.
  EXPECT_FALSE(kv_remove_files_UTF8(m_Folder.string(), {"x", "missing", "y"}));
  EXPECT_FALSE(fs::exists(At("x")));
  EXPECT_TRUE(fs::exists(At("y")));
  // An empty list succeeds.
  EXPECT_TRUE(kv_remove_files_UTF8(m_Folder.string(), {}));
}

TEST_F(KVFilesTest, FindMatchingFiles) {
  const fs::path folder = m_Folder / "clips";
  fs::create_directories(folder / "clipdir.mov");
  for (const char* name : {"clip1.MOV", "clip2.mov", "clip3.mp4", "other.mov", "Clip4.mov"}) Write(folder / name, "");
  struct Case {
    std::string prefix, suffix;
    Names expected;
  };
  // The prefix matches case-sensitively, so "clip" leaves out Clip4.mov, while the suffix ignores
  // case, so clip1.MOV matches ".mov"; the folder clipdir.mov is never listed.
  const Case cases[] = {
      {"clip", ".mov", {"clip1.MOV", "clip2.mov"}},
      {"", ".mov", {"Clip4.mov", "clip1.MOV", "clip2.mov", "other.mov"}},
      {"clip", "", {"clip1.MOV", "clip2.mov", "clip3.mp4"}},
      {"none", ".mov", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + "*" + c.suffix);
    // Matches are appended: the existing "kept" entry stays in front, and the result says whether
    // anything was added.
    Names out = {"kept"};
    EXPECT_EQ(kv_find_matching_files_UTF8(out, folder.string(), c.prefix, c.suffix), !c.expected.empty());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "kept");
    Names found(out.begin() + 1, out.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.expected);
  }
  Names out;
  // The three-argument form takes only a suffix.
  EXPECT_TRUE(kv_find_matching_files_UTF8(out, folder.c_str(), ".MP4"));
  EXPECT_EQ(out, Names{"clip3.mp4"});
  // An empty folder path or a missing folder gives false.
  EXPECT_FALSE(kv_find_matching_files_UTF8(out, "", "", ".mov"));
  EXPECT_FALSE(kv_find_matching_files_UTF8(out, At("missing"), ".mov"));
}

TEST_F(KVFilesTest, ExclusiveAccessWaitsAMinuteAfterTheLastChange) {
  const std::string path = At("tree/a.txt");
  const auto setModified = [&path](time_t secondsFromNow) {
    // UTIME_OMIT keeps the access time; only the modification time moves, relative to now.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + secondsFromNow, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // The file was just written, so its last change is within the minute.
  EXPECT_FALSE(KVCheckExclusiveFileAccess(path));
  setModified(-120);
  EXPECT_TRUE(KVCheckExclusiveFileAccess(path));
  setModified(30);
  EXPECT_FALSE(KVCheckExclusiveFileAccess(path));
  // A change two minutes ahead passes while 30 seconds ahead does not; a missing file passes.
  setModified(120);
  EXPECT_TRUE(KVCheckExclusiveFileAccess(path));
  EXPECT_TRUE(KVCheckExclusiveFileAccess(At("missing")));
}

}  // namespace
