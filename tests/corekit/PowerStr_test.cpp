/*
 * Checks CqPowerStr, a string type whose operations replace its own content with text derived from
 * a path, a number, a file, a date or a disk query. Each test builds an object, calls one
 * operation and compares the whole content. The file and disk tests read real entries made in a
 * CqScratchFolder. A failed query either yields a zero figure or leaves the earlier content as it
 * was, depending on the operation. A death test runs the pipe queries in a child process, so a
 * blocking open ends that child instead of hanging the suite.
 */
#include "corekit/PowerStr.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <clocale>
#include <ctime>

#include "ScratchFolder.h"

namespace {

// Appending a slash twice adds only one, removing twice removes only one, and an empty string gets
// a lone "/".
TEST(PowerStr, Slashes) {
  CqPowerStr s("/home/dir");
  s.fnAppendSlash();
  EXPECT_EQ(s, "/home/dir/");
  s.fnAppendSlash();
  EXPECT_EQ(s, "/home/dir/");
  s.fnRemoveSlash();
  EXPECT_EQ(s, "/home/dir");
  // The size check confirms the removed slash is gone from the length, not only from the compared
  // text.
  EXPECT_EQ(s.size(), 9u);
  s.fnRemoveSlash();
  EXPECT_EQ(s, "/home/dir");
  CqPowerStr empty;
  empty.fnAppendSlash();
  EXPECT_EQ(empty, "/");
}

TEST(PowerStr, SplittingPaths) {
  using Op = void (CqPowerStr::*)(const char*);
  // Each case names one split operation through a member pointer, the path handed to it, and the
  // whole content it must leave.
  struct Case {
    Op op;
    const char* path;
    const char* expected;
  };
  // In the root cases "C:" and "//srv" give an empty root, while "C:/a/b" and "//srv/s/x" give
  // their prefix up to and including the next slash.
  const Case cases[] = {
      {&CqPowerStr::fnSplitPathName, "/a/b.txt", "/a/"},
      {&CqPowerStr::fnSplitPathName, "b.txt", ""},
      {&CqPowerStr::fnSplitPathName, nullptr, ""},
      {&CqPowerStr::fnSplitFileName, "/a/b.txt", "b.txt"},
      {&CqPowerStr::fnSplitFileName, "b.txt", "b.txt"},
      {&CqPowerStr::fnSplitFileName, "", ""},
      {&CqPowerStr::fnSplitFileTitle, "/a/b.tar.gz", "b"},
      {&CqPowerStr::fnSplitFileTitle, "b.txt", ""},
      {&CqPowerStr::fnSplitFileTitle, "/a/readme", "readme"},
      {&CqPowerStr::fnSplitExtName, "/a.d/readme", "d/readme"},
      {&CqPowerStr::fnSplitExtName, "/a/b.tar.gz", "gz"},
      {&CqPowerStr::fnSplitExtName, "/a/b", ""},
      {&CqPowerStr::fnSplitRootName, "/a/b", "/"},
      {&CqPowerStr::fnSplitRootName, "C:/a/b", "C:/"},
      {&CqPowerStr::fnSplitRootName, "C:", ""},
      {&CqPowerStr::fnSplitRootName, "//srv/s/x", "//srv/"},
      {&CqPowerStr::fnSplitRootName, "//srv", ""},
      // Multibyte names: UTF-8 never hides a "/" or "." inside a character.
      {&CqPowerStr::fnSplitFileName, "/\xe6\x9b\xb8/\xe6\x9c\xac.txt", "\xe6\x9c\xac.txt"},
      {&CqPowerStr::fnSplitFileTitle, "/\xe6\x9b\xb8/\xe6\x9c\xac.txt", "\xe6\x9c\xac"},
  };
  for (const auto& c : cases) {
    // Starting from non-empty content shows that each split replaces the whole string, also when
    // the result is empty or the path is null.
    CqPowerStr s("old content");
    (s.*c.op)(c.path);
    EXPECT_EQ(s, c.expected) << (c.path ? c.path : "(null)");
  }
  // A long path is cut to the buffer the operation works in.
  const std::string longPath = "/" + std::string(600, 'a') + "/b";
  CqPowerStr s;
  // With 600 a's the cut falls inside the directory name, so no slash but the leading one survives
  // and the path part is "/".
  s.fnSplitPathName(longPath.c_str());
  EXPECT_EQ(s, "/");
  // The 400-character title comes back as 259 characters, so the title split is bounded as well.
  s.fnSplitFileTitle(("/" + std::string(400, 'n') + ".x").c_str());
  EXPECT_EQ(s.size(), 259u);
}

TEST(PowerStr, SegmentList) {
  CqPowerStr s;
  s.fnSegmentConcat("A");
  s.fnSegmentConcat("B");
  s.fnSegmentConcat(nullptr);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(std::string(s.c_str(), 5), std::string("A\0B\0\0", 5));
  CqPowerStr filter;
  filter.fnSegmentConcat("Plain Text File (txt)");
  filter.fnSegmentConcat("*.txt");
  filter.fnSegmentConcat(nullptr);
  EXPECT_EQ(filter, std::string("Plain Text File (txt)\0*.txt\0", 28));
}

TEST(PowerStr, SizeTexts) {
  struct Case {
    uint64_t n;
    const char* text;
  };
  // KB are used below 1 MB, MB below 1 GB and GB above, with no larger unit; the fraction is cut
  // to one decimal, not rounded, and dropped when zero. So 500 / 1024 = 0.488 gives "0.4 KB",
  // 1048575 bytes give "1023.9 KB", 3 × 1048576 gives "3 MB" and 2^40 bytes give "1024 GB".
  const Case cases[] = {
      {0, "0 KB"},           {500, "0.4 KB"},         {1023, "0.9 KB"},          {1536, "1.5 KB"},
      {1048575, "1023.9 KB"}, {3145728, "3 MB"},        {1073741823, "1023.9 MB"}, {5368709120ull, "5 GB"},
      {5905580032ull, "5.5 GB"}, {1099511627776ull, "1024 GB"},
  };
  for (const auto& c : cases) {
    CqPowerStr s;
    ULARGE_INTEGER n{};
    n.QuadPart = c.n;
    s.fnSizeString(n);
    EXPECT_EQ(s, c.text) << c.n;
    // The unsigned long overload is checked only for values that fit in 32 bits, where it must
    // give the same text as the 64-bit one.
    if (c.n <= UINT32_MAX) {
      s.fnSizeString(static_cast<unsigned long>(c.n));
      EXPECT_EQ(s, c.text) << c.n;
    }
  }
}

TEST(PowerStr, FileSizeAndTime) {
  CqScratchFolder scratch;
  const auto file = scratch / "f.bin";
  fnWriteTestFile(file, std::string(1536, 'x'));
  CqPowerStr s;
  // 1536 bytes are 1.5 × 1024, so the size reads "1.5 KB"; a missing file gives the zero figure
  // rather than keeping the earlier text.
  s.fnFileSize(file.c_str());
  EXPECT_EQ(s, "1.5 KB");
  s.fnFileSize((scratch / "missing").c_str());
  EXPECT_EQ(s, "0 KB");

  // The C locale fixes the date layout and the AM/PM words that the expected strings rely on.
  std::setlocale(LC_TIME, "C");
  // UTIME_OMIT leaves the access time alone; the second entry, the modification time, is filled in
  // below from a local-time tm.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  std::tm tm{};
  tm.tm_year = 2024 - 1900, tm.tm_mon = 1, tm.tm_mday = 29, tm.tm_hour = 15, tm.tm_min = 4, tm.tm_sec = 5;
  // With tm_isdst at -1 mktime decides daylight saving itself, so the file shows 15:04:05 local
  // time whatever the season.
  tm.tm_isdst = -1;
  times[1].tv_sec = std::mktime(&tm);
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  s.fnFileDateTime(file.c_str(), true, true);
  // Both flags true give a 24-hour time with seconds; both false give a 12-hour clock without
  // seconds, 15:04 becoming 03:04 PM.
  EXPECT_EQ(s, "02/29/24 15:04:05");
  s.fnFileDateTime(file.c_str(), false, false);
  EXPECT_EQ(s, "02/29/24 03:04 PM");
  // Unlike fnFileSize, which writes "0 KB" for a missing file, the date query leaves the previous
  // text in place.
  s.fnFileDateTime((scratch / "missing").c_str(), true, true);
  EXPECT_EQ(s, "02/29/24 03:04 PM");  // unchanged

  // An all-zero SYSTEMTIME is not formatted and likewise leaves the content unchanged.
  SYSTEMTIME bad{};
  s.fnDateTimeString(bad, true, true);
  EXPECT_EQ(s, "02/29/24 03:04 PM");
}

// In the child, exit code 2 means the size query did not fall back to "0 KB" and 3 means the date
// query emptied the string; a child the alarm kills also fails the match on code 0.
TEST(PowerStrDeathTest, PipesAndDevicesDoNotBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CqScratchFolder scratch;
  const auto fifo = scratch / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe with no writer would wait for one: the alarm ends a
  // child that blocks.
  EXPECT_EXIT(
      {
        alarm(10);
        CqPowerStr s;
        s.fnFileSize(fifo.c_str());
        if (s != "0 KB") std::_Exit(2);
        s = "kept";
        s.fnFileDateTime(fifo.c_str(), true, true);
        std::_Exit(s.empty() ? 3 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PowerStr, DiskFigures) {
  CqScratchFolder scratch;
  struct statvfs st;
  ASSERT_EQ(statvfs(scratch.fnPath().c_str(), &st), 0);
  CqPowerStr expected, s;
  ULARGE_INTEGER n{};
  // The block count is widened to 64 bits before the multiply, so a large disk cannot overflow the
  // product.
  n.QuadPart = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  expected.fnSizeString(n);
  // The expected text is the statvfs total of the same folder run through fnSizeString, so this
  // pins fnDiskSpace with true to that total and that format.
  s.fnDiskSpace(scratch.fnPath().c_str(), true);
  EXPECT_EQ(s, expected);
  // Only the trailing '%' is checked, since the ratio depends on the machine's disk.
  s.fnDiskSpaceRatio(scratch.fnPath().c_str(), true);
  EXPECT_EQ(s.back(), '%');
  // A path statvfs cannot read gives "0%" for the ratio and "0 KB" for the space.
  s.fnDiskSpaceRatio((scratch / "missing").c_str(), false);
  EXPECT_EQ(s, "0%");
  s.fnDiskSpace((scratch / "missing").c_str(), false);
  EXPECT_EQ(s, "0 KB");
}

// Pointer values as small as these are read as string resource ids: 219 and 101 load the library's
// strings, and a null pointer gives an empty string.
TEST(PowerStr, ResourceIdsLoadTheLibrarysStrings) {
  CqPowerStr s(reinterpret_cast<const char*>(uintptr_t{219}));
  EXPECT_EQ(s, "Rmq.cfg");
  s = reinterpret_cast<const char*>(uintptr_t{101});
  EXPECT_EQ(s, " KB");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s, "");
}

}  // namespace
