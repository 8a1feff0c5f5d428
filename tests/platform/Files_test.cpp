#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ScratchFolder.h"
#include "platform/DiskCallLog.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/UpdateFile.h"

namespace fs = std::filesystem;

TEST(Folders, EachFolderComesFromItsSettingAndTheTempFolderIsPrivate) {
  CqScratchFolder scratch;
  EXPECT_EQ(fnGetDocumentsFolder(), scratch / "documents");
  EXPECT_EQ(fnGetProgramFolder(), scratch / "program");
  EXPECT_EQ(fnGetFontsFolder(), scratch / "windows" / "Fonts");
  const fs::path temp = fnGetTempFolder();
  EXPECT_EQ(temp, scratch / "temp");
  struct stat st {};
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Checked again on every call: widened, removed, or replaced by a link.
  ASSERT_EQ(chmod(temp.c_str(), 0755), 0);
  EXPECT_EQ(fnGetTempFolder(), temp);
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(temp);
  EXPECT_EQ(fnGetTempFolder(), temp);
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove(temp);
  fs::create_directory(scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", temp);
  EXPECT_THROW(fnGetTempFolder(), CqFileException);
}

TEST(Files, AttributesReadBackAsSet) {
  CqScratchFolder scratch;
  const fs::path f = scratch / "a.dat";
  fnWriteTestFile(f, "x");
  EXPECT_EQ(fnGetFileAttributes(f), kFileAttributeNormal);
  ASSERT_TRUE(fnSetFileAttributes(f, kFileAttributeHidden | kFileAttributeNotContentIndexed));
  EXPECT_EQ(fnGetFileAttributes(f), kFileAttributeHidden | kFileAttributeNotContentIndexed);
  ASSERT_TRUE(fnSetFileAttributes(f, kFileAttributeReadOnly));
  EXPECT_EQ(fnGetFileAttributes(f), kFileAttributeReadOnly);
  EXPECT_FALSE(CqFile().fnOpen(f, CqFile::modeWrite) && getuid() != 0);
  ASSERT_TRUE(fnSetFileAttributes(f, kFileAttributeNormal));
  EXPECT_EQ(fnGetFileAttributes(f), kFileAttributeNormal);
  EXPECT_EQ(fnGetFileAttributes(scratch / "missing"), kInvalidFileAttributes);
  EXPECT_FALSE(fnSetFileAttributes(scratch / "missing", kFileAttributeHidden));
  EXPECT_TRUE(fnGetFileAttributes(scratch.fnPath()) & kFileAttributeDirectory);
}

TEST(Files, AnOrdinaryUserSetsHiddenAndReadOnlyAtOnce) {
  // Root may write any attribute; the test runs as an ordinary user.
  CqScratchFolder scratch;
  const fs::path f = scratch / "page.swf";
  fnWriteTestFile(f, "x");
  const uid_t user = getuid() == 0 ? 65534 : getuid();
  if (getuid() == 0) {
    if (chown(f.c_str(), user, user) != 0) GTEST_SKIP() << "no ordinary user to become";
    fs::permissions(scratch.fnPath(), fs::perms::others_exec, fs::perm_options::add);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (getuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(77);
    const uint32_t wanted = kFileAttributeReadOnly | kFileAttributeHidden;
    if (!fnSetFileAttributes(f, wanted) || fnGetFileAttributes(f) != wanted) _exit(3);
    if (!fnSetFileAttributes(f, kFileAttributeNormal) || fnGetFileAttributes(f) != kFileAttributeNormal) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no ordinary user to become";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Files, TempFilesAreUniqueAndCreated) {
  CqScratchFolder scratch;
  auto a = fnCreateTempFile(scratch.fnPath(), "~qd");
  auto b = fnCreateTempFile(scratch.fnPath(), "~qd");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::is_regular_file(*a));
  EXPECT_TRUE(fnMatchWildcard(u"~qd*.tmp", a->filename().u16string()));
  EXPECT_FALSE(fnCreateTempFile(scratch / "missing", "~qd"));
}

TEST(Files, WildcardsMatchLikeFilePatterns) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"~qd*.tmp", u"~qdA1.tmp", true}, {u"~qd*.tmp", u"~QD1.TMP", true}, {u"~qd*.tmp", u"~qd1.tmpx", false},
      {u"*", u"anything", true},         {u"*.*", u"noext", true},         {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},            {u"*a*b", u"xxaxxb", true},       {u"*a*b", u"xxaxxbc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fnMatchWildcard(c.pattern, c.name), c.match);
}

TEST(Files, FindWalksMatchesInOrder) {
  CqScratchFolder scratch;
  for (const char* n : {"~qd2.tmp", "~qd1.tmp", "keep.dat"}) fnWriteTestFile(scratch / n, "");
  fs::create_directory(scratch / "~qddir");
  CqFileFind find;
  std::vector<std::u16string> names;
  for (bool more = find.fnFindFile(scratch / "~qd*"); more; more = find.fnFindNextFile()) names.push_back(find.fnGetFileName());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"~qd1.tmp", u"~qd2.tmp", u"~qddir"}));
  EXPECT_FALSE(find.fnFindFile(scratch / "*.none"));
}

TEST(Files, FindCopesWithNamesThatAreNotUtf8) {
  // A name in an old 8-bit code page, as an old zip may leave it.
  CqScratchFolder scratch;
  const fs::path odd = scratch / "~qdcaf\xE9.tmp";
  fnWriteTestFile(odd, "");
  fnWriteTestFile(scratch / "~qdz.tmp", "");
  CqFileFind find;
  std::vector<std::u16string> names;
  for (bool more = find.fnFindFile(scratch / "~qd*.tmp"); more; more = find.fnFindNextFile()) {
    names.push_back(find.fnGetFileName());
    EXPECT_TRUE(fnDeleteFile(find.fnGetFilePath()));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"~qdcaf\uFFFD.tmp", u"~qdz.tmp"}));
  EXPECT_FALSE(fs::exists(odd));
}

TEST(Files, CopyMoveAndDeleteKeepTheirPromises) {
  CqScratchFolder scratch;
  fnWriteTestFile(scratch / "a", "A");
  fnWriteTestFile(scratch / "b", "B");
  EXPECT_FALSE(fnCopyFile(scratch / "a", scratch / "b", true));
  EXPECT_EQ(fnReadTestFile(scratch / "b"), "B");
  EXPECT_TRUE(fnCopyFile(scratch / "a", scratch / "b", false));
  EXPECT_EQ(fnReadTestFile(scratch / "b"), "A");
  EXPECT_FALSE(fnMoveFile(scratch / "a", scratch / "b"));
  EXPECT_TRUE(fnMoveFile(scratch / "a", scratch / "c"));
  EXPECT_FALSE(fs::exists(scratch / "a"));
  EXPECT_TRUE(fnMoveFile(scratch / "c", scratch / "b", true));
  EXPECT_FALSE(fnDeleteFile(scratch.fnPath()));
  EXPECT_TRUE(fnDeleteFile(scratch / "b"));
  EXPECT_FALSE(fnDeleteFile(scratch / "b"));
}

namespace {

// A scratch folder on another file system than `beside`'s: the temporary
// folder is often a tmpfs of its own, and /dev/shm stands in. Nothing where
// both are one.
std::optional<fs::path> fnOtherFileSystem(const fs::path& beside) {
  struct stat shm {}, here {};
  if (stat("/dev/shm", &shm) != 0 || stat(beside.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    return std::nullopt;
  std::string tmpl = "/dev/shm/tamso-move-XXXXXX";
  if (!mkdtemp(tmpl.data())) return std::nullopt;
  return fs::path(tmpl);
}

}  // namespace

TEST(Files, AMoveToAnotherFileSystemReplacesTheTargetWholeAndKeepsTheAttributes) {
  CqScratchFolder scratch;
  const auto second = fnOtherFileSystem(scratch.fnPath());
  if (!second) GTEST_SKIP() << "no second file system";
  const fs::path other = *second;
  const fs::path from = other / "~qdbook.epub", to = scratch / "book.epub";
  fnWriteTestFile(from, "new book");
  fnWriteTestFile(to, "old book");
  ASSERT_TRUE(fnSetFileAttributes(from, kFileAttributeHidden | kFileAttributeNotContentIndexed));

  fnWriteTestFile(other / "second", "x");
  EXPECT_FALSE(fnMoveFile(other / "second", to));  // the target is there
  EXPECT_EQ(fnReadTestFile(to), "old book");
  EXPECT_TRUE(fs::exists(other / "second"));

  ASSERT_TRUE(fnMoveFile(from, to, true));
  EXPECT_EQ(fnReadTestFile(to), "new book");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(fnGetFileAttributes(to), kFileAttributeHidden | kFileAttributeNotContentIndexed);
  CqFileFind find;
  EXPECT_FALSE(find.fnFindFile(scratch / "~qd*"));  // no copy left beside it
  fs::remove_all(other);
}

// A move that renamed says that it moved, also when a folder it had to
// flush could not be (the device failed it): the file is at its target, and
// the caller learns that its name may not outlive a power cut.
TEST(Files, AMoveThatRenamedSaysSoWhenAFolderCannotBeFlushed) {
  struct Case {
    const char* name;
    const char* from;     // under the scratch folder
    const char* to;
    const char* failing;  // the folder whose flush fails; "" for none
    bool durable;
    bool targetThere;     // a file stands at the target already (no replace)
    CqMoveResult::EState expected;
  };
  const Case cases[] = {
      {"flushed", "a/x", "b/x", "", true, false, CqMoveResult::kMoved},
      {"in its own folder, which fails", "a/x", "a/y", "a", true, false, CqMoveResult::kMovedNotFlushed},
      {"the target's folder fails", "a/x", "b/x", "b", true, false, CqMoveResult::kMovedNotFlushed},
      {"the source's folder fails", "a/x", "b/x", "a", true, false, CqMoveResult::kMovedNotFlushed},
      {"not durable: no flush asked", "a/x", "b/x", "b", false, false, CqMoveResult::kMoved},
      {"the target is there", "a/x", "b/x", "b", true, true, CqMoveResult::kNotMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CqScratchFolder scratch;
    const fs::path from = scratch / c.from, to = scratch / c.to;
    fnWriteTestFile(from, "moved");
    fs::create_directories(to.parent_path());
    if (c.targetThere) fnWriteTestFile(to, "there");
    CqDiskCallLog log;
    const fs::path failing = *c.failing ? (scratch / c.failing).lexically_normal() : fs::path();
    log.fnFailFolderFlushes([&](const fs::path& folder) { return folder == failing; });
    const CqMoveResult moved = fnMoveFile(from, to, false, c.durable);
    EXPECT_EQ(moved.fnGetState(), c.expected);
    EXPECT_EQ(static_cast<bool>(moved), c.expected != CqMoveResult::kNotMoved);
    EXPECT_EQ(moved.fnIsKept(), c.expected == CqMoveResult::kMoved);
    EXPECT_EQ(fnReadTestFile(to), c.targetThere ? "there" : "moved");
    EXPECT_EQ(fs::exists(from), c.targetThere);
    // A flush that failed is none: the log holds only those the device did.
    for (const CqDiskCall& call : log.fnGetCalls())
      if (call.m_nKind == CqDiskCall::kSyncFolder) EXPECT_NE(call.m_path.lexically_normal(), failing);
  }
}

// To another file system: the copy renamed into place stays, and so does
// the source while the copy's name is not on the device, so that a power
// cut cannot take both.
TEST(Files, AMoveToAnotherFileSystemKeepsItsSourceWhileTheTargetsNameIsNotFlushed) {
  CqScratchFolder scratch;
  const auto second = fnOtherFileSystem(scratch.fnPath());
  if (!second) GTEST_SKIP() << "no second file system";
  const fs::path other = *second;
  const fs::path from = other / "book.epub", to = scratch / "book.epub";
  fnWriteTestFile(from, "new book");
  {
    CqDiskCallLog log;
    log.fnFailFolderFlushes([&](const fs::path& folder) { return folder == scratch.fnPath().lexically_normal(); });
    EXPECT_EQ(fnMoveFile(from, to).fnGetState(), CqMoveResult::kMovedNotFlushed);
  }
  EXPECT_EQ(fnReadTestFile(to), "new book");
  EXPECT_EQ(fnReadTestFile(from), "new book");
  CqFileFind find;
  EXPECT_FALSE(find.fnFindFile(scratch / "~qd*"));  // no copy left beside it
  fs::remove_all(other);
}

// Every save gives a replaced file's mode to the new file before it is
// flushed: a power cut that keeps the bytes keeps the mode with them.
TEST(Files, ASaveHasTheReplacedFilesModeBeforeItsBytesReachTheDevice) {
  const std::string bytes = "new bytes";
  const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const std::pair<const char*, std::function<bool(const fs::path&)>> saves[] = {
      {"fnWriteFileAtomic", [&](const fs::path& t) { return fnWriteFileAtomic(t, span); }},
      {"fnWriteFileIfChanged", [&](const fs::path& t) { return fnWriteFileIfChanged(t, span); }},
      {"CqSaveFile", [&](const fs::path& t) {
         CqSaveFile file(t);
         return file.fnWrite(span) && file.fnCommit();
       }},
      {"CqUpdateFile", [&](const fs::path& t) {
         CqUpdateFile file(t);
         file.fnWrite(bytes.data(), bytes.size());
         return file.fnCommit();
       }},
  };
  for (const auto& [name, save] : saves) {
    SCOPED_TRACE(name);
    CqScratchFolder scratch;
    const fs::path target = scratch / "User.dat";
    fnWriteTestFile(target, "old bytes");
    // A mode no umask gives a new file.
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    CqDiskCallLog log;
    ASSERT_TRUE(save(target));
    std::vector<uint32_t> flushed;
    for (const CqDiskCall& call : log.fnGetCalls())
      if (call.m_nKind == CqDiskCall::kSyncFile) flushed.push_back(call.m_nMode);
    EXPECT_EQ(flushed, std::vector<uint32_t>{0604});
    EXPECT_EQ(fnReadTestFile(target), bytes);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }
}

TEST(Files, AtomicWriteReplacesWholeFilesOnly) {
  CqScratchFolder scratch;
  const fs::path f = scratch / "User.dat";
  const std::string v1 = "first", v2(100000, 'z');
  ASSERT_TRUE(fnWriteFileAtomic(f, {reinterpret_cast<const uint8_t*>(v1.data()), v1.size()}));
  ASSERT_TRUE(fnWriteFileAtomic(f, {reinterpret_cast<const uint8_t*>(v2.data()), v2.size()}));
  EXPECT_EQ(fnReadTestFile(f), v2);
  EXPECT_FALSE(fnWriteFileAtomic(scratch / "no" / "such" / "x", {}));
  CqFileFind find;
  EXPECT_FALSE(find.fnFindFile(scratch / "~qd*"));  // no temporary left behind
  EXPECT_FALSE(fnReadWholeFile(f, 10).has_value());
  ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(fnReadWholeFile(scratch / "pipe").has_value());  // refused, not waited on

  // A new file follows the umask like any other; a replaced one keeps its mode.
  const mode_t old = umask(077);
  ASSERT_TRUE(fnWriteFileAtomic(scratch / "new.dat", {reinterpret_cast<const uint8_t*>(v1.data()), v1.size()}));
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((scratch / "new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  ASSERT_TRUE(fnWriteFileAtomic(f, {reinterpret_cast<const uint8_t*>(v1.data()), v1.size()}));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Saves killed at random moments never lose their target. What an
// interrupted save or copy left stays until a clean-up of its folder takes
// it (the saves themselves never list the folder); the clean-up passes a
// live writer's file by and takes nothing the naming does not mark.
TEST(Files, InterruptedSavesLeaveNothingForLong) {
  CqScratchFolder scratch;
  const fs::path target = scratch / "movie.swf";
  const std::string old = "old movie";
  fnWriteTestFile(target, old);
  std::srand(24);
  for (int kill = 0; kill < 20; ++kill) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string big(4 << 20, 'n');
      for (;;) fnWriteFileAtomic(target, {reinterpret_cast<const uint8_t*>(big.data()), big.size()});
    }
    usleep(static_cast<useconds_t>(std::rand() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string now = fnReadTestFile(target);
    EXPECT_TRUE(now == old || now == std::string(4 << 20, 'n')) << now.size();
  }
  fnRemoveLeftovers(scratch.fnPath());

  // Leftovers as a save killed between naming and renaming leaves them,
  // and a copy killed half-way; beside them names that only look alike.
  for (const char* name : {"~qdmovie.swf.1A2B.tmp", "~qdmovie.swf.FF.tmp", "~qdother.swf.1A2B.tmp", "~qd3F2A1.tmp",
                           "~qdmovie.swf.not-hex.tmp", "~qdbook.tmp", "qdmovie.swf.12.tmp", "~qdkept.AB.tmp",
                           "~qdmovie.swf.77.tmp"})
    fnWriteTestFile(scratch / name, name);
  fs::create_directory(scratch / "~qd12.tmp");
  fs::create_symlink(target, scratch / "~qd13.tmp");
  const int live = ::open((scratch / "~qdmovie.swf.77.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  // A save of the same target leaves them as they are.
  ASSERT_TRUE(fnWriteFileAtomic(target, {reinterpret_cast<const uint8_t*>(old.data()), old.size()}));
  EXPECT_TRUE(fs::exists(scratch / "~qdmovie.swf.1A2B.tmp"));
  EXPECT_EQ(fnRemoveLeftovers(scratch.fnPath(), [](std::string_view name) { return name == "~qdkept.AB.tmp"; }), 4);
  ::close(live);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(scratch.fnPath())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"movie.swf", "qdmovie.swf.12.tmp", "~qd12.tmp", "~qd13.tmp", "~qdbook.tmp",
                                             "~qdkept.AB.tmp", "~qdmovie.swf.77.tmp", "~qdmovie.swf.not-hex.tmp"}));
  EXPECT_EQ(fnRemoveLeftovers(scratch.fnPath()), 2);  // the live one, now unlocked, and the kept one
  EXPECT_TRUE(fs::is_directory(scratch / "~qd12.tmp"));
  EXPECT_EQ(fnReadTestFile(target), old);
}

// A copy killed at any moment leaves at most its own temporary file, which
// the clean-up takes; one copying while the clean-up runs keeps its file.
TEST(Files, InterruptedCopiesAreCleanedUp) {
  CqScratchFolder scratch;
  const std::string bytes(8 << 20, 'c');
  fnWriteTestFile(scratch / "source", bytes);
  fs::create_directories(scratch / "shelf");
  std::srand(25);
  for (int kill = 0; kill < 10; ++kill) {
    const pid_t child = fork();
    if (child == 0) {
      for (;;)
        if (const auto copy = fnCopyToTempFile(CqReadOnlyFile(scratch / "source"), scratch / "shelf", "~qd"))
          ::unlink(copy->c_str());
    }
    usleep(static_cast<useconds_t>(std::rand() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_LE(fnRemoveLeftovers(scratch / "shelf"), 1);
    EXPECT_TRUE(fs::is_empty(scratch / "shelf"));
  }
  EXPECT_EQ(fnReadTestFile(scratch / "source"), bytes);
}

TEST(Files, LeftoverNamesAreTheCopiesAndSavesOwn) {
  const std::pair<const char*, bool> cases[] = {
      {"~qd1.tmp", true},          {"~qdFFFFF.tmp", true},         {"~qdUser.dat.1A2B3C4D.tmp", true},
      {"~qd.pbm.7.tmp", true},     {"~qda.b.c.0.tmp", true},       {"~qd.tmp", false},
      {"~qd.1.tmp", false},        {"~qdUser.dat..tmp", false},    {"~qdUser.dat.123456789.tmp", false},
      {"~qdUser.dat.12.TMP", false}, {"~qdbook.tmp", false},       {"qd1.tmp", false},
      {"~qd1.tmp.drw", false},     {"~QD1.tmp", false},
  };
  for (const auto& [name, leftover] : cases) EXPECT_EQ(fnIsLeftoverName(name), leftover) << name;
}

TEST(Profile, ReadsDefaultsValuesAndNumbers) {
  CqScratchFolder scratch;
  const fs::path ini = scratch / "Rmq.cfg";
  fnWriteTestFile(ini, "; comment\n[Memory]\n  Budget = 64 \nName=\"quoted\"\nBad=x12\nPart=12px\nEmpty=  \nNegative=-3\n[Other]\nBudget=1\n");
  EXPECT_EQ(fnGetPrivateProfileInt(u"memory", u"BUDGET", 5, ini), 64);
  EXPECT_EQ(fnGetPrivateProfileInt(u"Memory", u"Missing", 5, ini), 5);
  EXPECT_EQ(fnGetPrivateProfileInt(u"Memory", u"Bad", 5, ini), 0);
  EXPECT_EQ(fnGetPrivateProfileInt(u"Memory", u"Part", 5, ini), 12);
  EXPECT_EQ(fnGetPrivateProfileInt(u"Memory", u"Empty", 5, ini), 5);
  EXPECT_EQ(fnGetPrivateProfileInt(u"Memory", u"Negative", 5, ini), -3);
  EXPECT_EQ(fnGetPrivateProfileString(u"Memory", u"Empty", u"d", ini), u"");
  EXPECT_EQ(fnGetPrivateProfileString(u"Memory", u"Name", u"d", ini), u"quoted");
  EXPECT_EQ(fnGetPrivateProfileString(u"None", u"Name", u"d", ini), u"d");
  EXPECT_EQ(fnGetPrivateProfileString(u"Memory", u"Name", u"d", scratch / "missing.cfg"), u"d");
}

TEST(Profile, WritesCreateReplaceAndRemove) {
  CqScratchFolder scratch;
  const fs::path ini = scratch / "sub" / "Tamso.ini";
  ASSERT_TRUE(fnWritePrivateProfileString(u"Settings", u"X", u"10", ini));
  ASSERT_TRUE(fnWritePrivateProfileString(u"Settings", u"Y", u"20", ini));
  ASSERT_TRUE(fnWritePrivateProfileString(u"Other", u"Z", u"\u4e2d", ini));
  ASSERT_TRUE(fnWritePrivateProfileString(u"settings", u"x", u"11", ini));
  EXPECT_EQ(fnReadTestFile(ini), "[Settings]\nx=11\nY=20\n[Other]\nZ=\xE4\xB8\xAD\n");
  // A new key joins the end of its section, before the blank line that ends it.
  fnWriteTestFile(ini, "[Settings]\nx=11\nY=20\n\n[Other]\nZ=\xE4\xB8\xAD\n");
  ASSERT_TRUE(fnWritePrivateProfileString(u"Settings", u"W", u"1", ini));
  EXPECT_EQ(fnReadTestFile(ini), "[Settings]\nx=11\nY=20\nW=1\n\n[Other]\nZ=\xE4\xB8\xAD\n");
  ASSERT_TRUE(fnWritePrivateProfileString(u"Settings", u"Y", std::nullopt, ini));
  EXPECT_EQ(fnGetPrivateProfileInt(u"Settings", u"Y", -1, ini), -1);
  EXPECT_EQ(fnGetPrivateProfileString(u"Other", u"Z", u"", ini), u"\u4e2d");

  // Nothing can smuggle in lines of its own.
  const std::string before = fnReadTestFile(ini);
  EXPECT_FALSE(fnWritePrivateProfileString(u"Settings", u"Path", u"/tmp/x\nMemPercent=0", ini));
  EXPECT_FALSE(fnWritePrivateProfileString(u"Settings", u"A=B", u"1", ini));
  EXPECT_FALSE(fnWritePrivateProfileString(u"Settings]\n[Other", u"A", u"1", ini));
  EXPECT_FALSE(fnWritePrivateProfileString(u"Settings", u" ", u"1", ini));
  EXPECT_EQ(fnReadTestFile(ini), before);

  // A file that cannot be read whole is not replaced by the one new key.
  const std::string big = "[Settings]\nx=1\n" + std::string(17u << 20, ';') + "\n";
  fnWriteTestFile(ini, big);
  EXPECT_FALSE(fnWritePrivateProfileString(u"Settings", u"Y", u"2", ini));
  EXPECT_EQ(fs::file_size(ini), big.size());
}

// Reading at offsets and copying ranges from file to file: the bytes come
// whole or the copy fails; a failed copy changes no target and leaves no
// file behind.
TEST(Files, RangesAreCopiedFromFileToFileWhole) {
  CqScratchFolder scratch;
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  const fs::path source = scratch / "source.tmb";
  fnWriteTestFile(source, bytes);

  const CqReadOnlyFile file(source);
  ASSERT_TRUE(file.fnIsOpen());
  EXPECT_EQ(file.fnGetSize(), bytes.size());
  std::vector<uint8_t> some(10);
  EXPECT_EQ(file.fnReadAt(1000, some), 10u);
  EXPECT_EQ(std::string(some.begin(), some.end()), bytes.substr(1000, 10));
  EXPECT_EQ(file.fnReadAt(bytes.size() - 4, some), 4u);  // short at the end
  EXPECT_FALSE(CqReadOnlyFile(scratch / "missing").fnIsOpen());
  EXPECT_FALSE(CqReadOnlyFile(scratch.fnPath()).fnIsOpen());
  ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(CqReadOnlyFile(scratch / "pipe").fnIsOpen());  // refused, not waited on

  // A range after bytes written first; then one that runs past the end.
  const fs::path target = scratch / "slot.tmb";
  {
    CqSaveFile save(target);
    ASSERT_TRUE(save.fnWrite({reinterpret_cast<const uint8_t*>("head"), 4}));
    ASSERT_TRUE(save.fnCopyFrom(file, 12345, (2 << 20) + 17));
    ASSERT_TRUE(save.fnCommit(false));
  }
  EXPECT_EQ(fnReadTestFile(target), "head" + bytes.substr(12345, (2 << 20) + 17));
  {
    CqSaveFile save(target);
    EXPECT_FALSE(save.fnCopyFrom(file, bytes.size() - 100, 101));
  }
  EXPECT_EQ(fnReadTestFile(target), "head" + bytes.substr(12345, (2 << 20) + 17));

  // A whole copy into a new file of a folder, with the source's mode.
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  const auto copy = fnCopyToTempFile(CqReadOnlyFile(source), scratch / "sub", "~qd");
  EXPECT_FALSE(copy.has_value());  // no such folder
  fs::create_directories(scratch / "sub");
  const auto made = fnCopyToTempFile(CqReadOnlyFile(source), scratch / "sub", "~qd");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->parent_path(), scratch / "sub");
  EXPECT_TRUE(made->filename().string().starts_with("~qd"));
  EXPECT_EQ(fnReadTestFile(*made), bytes);
  struct stat st {};
  ASSERT_EQ(stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  fs::remove(*made);
  EXPECT_FALSE(fnCopyToTempFile(CqReadOnlyFile(scratch / "missing"), scratch / "sub", "~qd").has_value());
  EXPECT_TRUE(fs::is_empty(scratch / "sub"));

  // Between file systems the kernel will not copy: the bytes go in blocks.
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || fs::equivalent(shm, scratch.fnPath())) GTEST_SKIP() << "no second file system";
  const fs::path other = shm / ("tamso-files-" + std::to_string(getpid()));
  fnWriteTestFile(other, bytes);
  {
    const CqReadOnlyFile far(other);
    CqSaveFile save(target);
    ASSERT_TRUE(save.fnCopyFrom(far, 1, bytes.size() - 1));
    ASSERT_TRUE(save.fnCommit(false));
  }
  fs::remove(other);
  EXPECT_EQ(fnReadTestFile(target), bytes.substr(1));
}
