#include "library/ZipWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "ZipTestHelpers.h"
#include "library/ZipReader.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

uint32_t fnLe32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t fnLe16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Lists an archive with python's zipfile: name, method, flags, external
// attributes and the SHA-256 of the contents, one line per item; zipfile
// also checks every CRC while reading.
const char* const kPythonList =
    "import zipfile, sys, hashlib\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "    assert z.testzip() is None\n"
    "    for i in z.infolist():\n"
    "        print(i.filename, i.compress_type, i.flag_bits, hex(i.external_attr), hashlib.sha256(z.read(i)).hexdigest()[:12])\n";

std::string fnSha(const std::string& data) {
  CqScratchFolder s;
  fnWriteTestFile(s / "d", data);
  return fnRunCommand("sha256sum " + fnQuote(s / "d") + " | cut -c1-12").second.substr(0, 12);
}

struct CqWriterFixture : ::testing::Test {
  CqScratchFolder m_scratch;
};

}  // namespace

// An archive with every kind of item passes unzip -t and python's zipfile
// and reads back through our reader with the same contents.
TEST_F(CqWriterFixture, ArchivesPassTheRealPeers) {
  const std::string big = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i * 31 % 977) + "\n";
    return s;
  }();
  fnWriteTestFile(m_scratch / "in/big.txt", big);
  fnWriteTestFile(m_scratch / "in/pic.jpg", std::string(3000, 'j'));
  fs::path zip = m_scratch / "out.zip";
  CqZipHandlePtr w(fnZipCreate(const_cast<char*>(zip.c_str()), 0, kZipKindFile));
  ASSERT_TRUE(w);
  EXPECT_FALSE(fnZipIsReader(w.get()));
  EXPECT_EQ(fnZipAddItem(w.get(), u"mimetype", "application/epub+zip", 20, kZipKindMemory, kZipAddStored | kZipAddNoExtra), kZipOk);
  EXPECT_EQ(fnZipAddItem(w.get(), u"META-INF", nullptr, 0, kZipKindFolder), kZipOk);
  EXPECT_EQ(fnZipAddItem(w.get(), u"text\\big.txt", (m_scratch / "in/big.txt").c_str(), 0, kZipKindFile), kZipOk);
  EXPECT_EQ(fnZipAddItem(w.get(), u"pic.jpg", (m_scratch / "in/pic.jpg").c_str(), 0, kZipKindFile), kZipOk);
  EXPECT_EQ(fnZipAddItem(w.get(), u"inner.ZIP", "PK-ish", 6, kZipKindMemory), kZipOk);
  EXPECT_EQ(fnZipAddItem(w.get(), u"caf\u00e9 \u66f8.txt", "utf", 3, kZipKindMemory), kZipOk);
  int fd = ::open((m_scratch / "in/big.txt").c_str(), O_RDONLY);
  ::lseek(fd, 100, SEEK_SET);  // a file descriptor is read from its start
  EXPECT_EQ(fnZipAddItem(w.get(), u"again.txt", &fd, 0, kZipKindHandle), kZipOk);
  ::close(fd);
  EXPECT_EQ(fnZipAddItem(w.get(), u"", "x", 1, kZipKindMemory), kZipArgs);
  EXPECT_EQ(fnZipAddItem(w.get(), u"x", nullptr, 1, kZipKindMemory), kZipArgs);
  EXPECT_EQ(fnZipAddItem(w.get(), u"x", (m_scratch / "none").c_str(), 0, kZipKindFile), kZipNoFile);
  // A folder or a pipe is no file to add: refused before anything is written.
  ASSERT_EQ(::mkfifo((m_scratch / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(fnZipAddItem(w.get(), u"x", (m_scratch / "in").c_str(), 0, kZipKindFile), kZipNoFile);
  EXPECT_EQ(fnZipAddItem(w.get(), u"x", (m_scratch / "fifo").c_str(), 0, kZipKindFile), kZipNoFile);
  EXPECT_EQ(fnZipAddItem(w.get(), u"x", "x", 1, 9), kZipArgs);
  EXPECT_EQ(fnZipCloseWriter(w.release()), kZipOk);

  EXPECT_EQ(fnRunCommand("unzip -t -qq " + fnQuote(zip) + " 2>&1").first, 0);
  auto [rc, listing] = fnRunPython(m_scratch, kPythonList, fnQuote(zip));
  ASSERT_EQ(rc, 0) << listing;
  const std::string expected =
      "mimetype 0 0 0x80000000 " + fnSha("application/epub+zip") + "\n" +
      "META-INF/ 0 0 0x41c00010 " + fnSha("") + "\n" +
      "text/big.txt 8 0 0x81800000 " + fnSha(big) + "\n" +
      "pic.jpg 8 0 0x81800000 " + fnSha(std::string(3000, 'j')) + "\n" +
      "inner.ZIP 0 0 0x80000000 " + fnSha("PK-ish") + "\n" +
      "caf\u00e9 \u66f8.txt 8 2048 0x80000000 " + fnSha("utf") + "\n" +
      "again.txt 8 0 0x81800000 " + fnSha(big) + "\n";
  EXPECT_EQ(listing, expected);

  CqZipHandlePtr r(fnZipOpen(zip.c_str(), 0, kZipKindFile));
  ASSERT_TRUE(r);
  int32_t index;
  CqZipItem item;
  ASSERT_EQ(fnZipFindItem(r.get(), u"caf\u00e9 \u66f8.txt", false, index, item), kZipOk);
  EXPECT_EQ(index, 5);
  fs::create_directories(m_scratch / "back");
  fnZipSetRootFolder(r.get(), m_scratch / "back");
  char target[] = "big.txt";
  ASSERT_EQ(fnZipUnzipItem(r.get(), 2, target, 0, kZipKindFile), kZipOk);
  EXPECT_EQ(fnReadTestFile(m_scratch / "back/big.txt"), big);
}

// Local headers are completed in place on a file; the end record counts the
// items and points at the directory.
TEST_F(CqWriterFixture, LayoutOfAFileTarget) {
  fs::path zip = m_scratch / "three.zip";
  CqZipHandlePtr w(fnZipCreate(const_cast<char*>(zip.c_str()), 0, kZipKindFile));
  ASSERT_TRUE(w);
  for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt"})
    ASSERT_EQ(fnZipAddItem(w.get(), name, "hello hello hello", 17, kZipKindMemory), kZipOk);
  ASSERT_EQ(fnZipCloseWriter(w.release()), kZipOk);
  std::string b = fnReadTestFile(zip);
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(fnLe32(b, at), 0x04034B50u);
    EXPECT_EQ(fnLe16(b, at + 4), 20);
    EXPECT_EQ(fnLe16(b, at + 6), 0);  // no data descriptor
    EXPECT_EQ(fnLe16(b, at + 8), 8);
    EXPECT_EQ(fnLe32(b, at + 22), 17u);
    EXPECT_EQ(fnLe16(b, at + 28), 17);
    EXPECT_EQ(b.substr(at + 35, 2), "UT");
    at += 30 + 5 + 17 + fnLe32(b, at + 18);
  }
  EXPECT_EQ(fnLe32(b, at), 0x02014B50u);
  EXPECT_EQ(fnLe16(b, at + 4), 0x0B17);
  size_t end = b.size() - 22;
  ASSERT_EQ(fnLe32(b, end), 0x06054B50u);
  EXPECT_EQ(fnLe16(b, end + 8), 3);
  EXPECT_EQ(fnLe16(b, end + 10), 3);
  EXPECT_EQ(fnLe32(b, end + 16), at);
  EXPECT_EQ(fnLe32(b, end + 12), end - at);
}

// On a pipe nothing can be completed in place: data descriptors follow the
// data, and peers still read the archive.
TEST_F(CqWriterFixture, PipeTargetsUseDataDescriptors) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  CqZipHandlePtr w(fnZipCreate(&p[1], 0, kZipKindHandle));
  ::close(p[1]);  // the writer holds its own duplicate
  ASSERT_TRUE(w);
  EXPECT_EQ(fnZipAddItem(w.get(), u"d.txt", "deflate me deflate me", 21, kZipKindMemory), kZipOk);
  EXPECT_EQ(fnZipAddItem(w.get(), u"s.gz", "stored", 6, kZipKindMemory), kZipOk);
  EXPECT_EQ(fnZipCloseWriter(w.release()), kZipOk);
  reader.join();
  ::close(p[0]);
  fnWriteTestFile(m_scratch / "pipe.zip", received);
  EXPECT_EQ(fnRunCommand("unzip -t -qq " + fnQuote(m_scratch / "pipe.zip") + " 2>&1").first, 0);
  auto [rc, listing] = fnRunPython(m_scratch, kPythonList, fnQuote(m_scratch / "pipe.zip"));
  EXPECT_EQ(listing, "d.txt 8 8 0x80000000 " + fnSha("deflate me deflate me") + "\ns.gz 0 8 0x80000000 " +
                         fnSha("stored") + "\n");
  EXPECT_EQ(fnLe32(received, 18), 0u);  // sizes follow in the descriptor
  EXPECT_NE(received.find(std::string("PK\x07\x08", 4)), std::string::npos);
}

TEST_F(CqWriterFixture, MemoryTargets) {
  // Growing memory.
  CqZipHandlePtr w(fnZipCreate(nullptr, 16, kZipKindMemory));
  ASSERT_TRUE(w);
  std::string data(100000, 'm');
  ASSERT_EQ(fnZipAddItem(w.get(), u"m.txt", data.data(), data.size(), kZipKindMemory, kZipAddStored), kZipOk);
  auto bytes = fnZipGetMemory(w.get());
  EXPECT_GT(bytes.size(), 100000u);
  CqZipHandle* raw = w.release();
  ASSERT_EQ(fnZipCloseWriter(raw), kZipOk);

  // A caller's buffer that is too small: the add fails, and so does every later one.
  std::vector<uint8_t> small(200);
  CqZipHandlePtr f(fnZipCreate(small.data(), small.size(), kZipKindMemory));
  ASSERT_TRUE(f);
  EXPECT_EQ(fnZipAddItem(f.get(), u"a.txt", "short", 5, kZipKindMemory), kZipOk);
  EXPECT_EQ(fnZipAddItem(f.get(), u"b.txt", data.data(), data.size(), kZipKindMemory, kZipAddStored), kZipMemSize);
  EXPECT_EQ(fnZipAddItem(f.get(), u"c.txt", "short", 5, kZipKindMemory), kZipFailed);

  uint32_t rc = 0;
  EXPECT_EQ(fnZipCreate(nullptr, 0, kZipKindMemory, &rc), nullptr);
  EXPECT_EQ(rc, kZipMemSize);
  EXPECT_EQ(fnZipCreate(nullptr, 0, 5, &rc), nullptr);
  EXPECT_EQ(rc, kZipArgs);
  EXPECT_EQ(fnZipCreate(const_cast<char*>("/nonexistent/dir/x.zip"), 0, kZipKindFile, &rc), nullptr);
  EXPECT_EQ(rc, kZipNoFile);

  // Handles of the wrong kind.
  EXPECT_EQ(fnZipAddItem(nullptr, u"x", "x", 1, kZipKindMemory), kZipArgs);
  CqZipItem item;
  EXPECT_EQ(fnZipGetItem(f.get(), 0, item), kZipWrongKind);
  EXPECT_EQ(fnZipClose(f.get()), kZipWrongKind);
}

// Dates outside 1970-2037 are held at the ends of that range in the Unix
// times; the time of day stays.
TEST_F(CqWriterFixture, UnixTimesAreClamped) {
  const char* oldTz = getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int year;
    uint32_t expected;
  };
  // 1965-06-01 10:20:30 and 2050-06-01 10:20:30.
  for (Case c : {Case{1965, 10 * 3600 + 20 * 60 + 30}, Case{2050, 2145830400u + 10 * 3600 + 20 * 60 + 30},
                 Case{2001, 991390830u}}) {
    SCOPED_TRACE(c.year);
    fs::path f = m_scratch / "f.txt";
    fnWriteTestFile(f, "dated");
    struct tm t {30, 20, 10, 1, 5, c.year - 1900, 0, 0, 0, 0, nullptr};
    time_t when = timegm(&t);
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    CqZipHandlePtr w(fnZipCreate(nullptr, 1024, kZipKindMemory));
    ASSERT_EQ(fnZipAddItem(w.get(), u"f.txt", f.c_str(), 0, kZipKindFile), kZipOk);
    auto m = fnZipGetMemory(w.get());
    std::string b(m.begin(), m.end());
    EXPECT_EQ(fnLe32(b, 30 + 5 + 5), c.expected);  // modification
    EXPECT_EQ(fnLe32(b, 30 + 5 + 9), c.expected);  // access
    uint16_t dosDate = fnLe16(b, 12);
    EXPECT_EQ(dosDate >> 9, std::clamp(c.year, 1980, 2107) - 1980);
  }
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(CqWriterFixture, AttributesOfDiskFiles) {
  fs::path ro = m_scratch / "ro.txt";
  fnWriteTestFile(ro, "read only");
  fnSetFileAttributes(ro, kFileAttributeReadOnly | kFileAttributeHidden);
  // A Windows program: "MZ", and "PE\0\0" at the offset held at byte 60.
  std::string exe(200, '\0');
  exe[0] = 'M';
  exe[1] = 'Z';
  exe[60] = 100;
  exe[100] = 'P';
  exe[101] = 'E';
  fs::path pe = m_scratch / "prog.exe";
  fnWriteTestFile(pe, exe);
  fs::permissions(pe, fs::perms::owner_read | fs::perms::owner_write);
  CqZipHandlePtr w(fnZipCreate(nullptr, 1024, kZipKindMemory));
  ASSERT_EQ(fnZipAddItem(w.get(), u"ro.txt", ro.c_str(), 0, kZipKindFile), kZipOk);
  ASSERT_EQ(fnZipAddItem(w.get(), u"prog.exe", pe.c_str(), 0, kZipKindFile), kZipOk);
  auto m = fnZipGetMemory(w.get());
  std::string b(m.begin(), m.end());
  CqZipHandlePtr r(fnZipOpen(b.data(), b.size(), kZipKindMemory));
  ASSERT_FALSE(r);  // not closed yet: no directory
  ASSERT_EQ(fnZipCloseWriter(w.release()), kZipOk);
  // Read the external attributes back from a file written the same way.
  fs::path zip = m_scratch / "attrs.zip";
  CqZipHandlePtr w2(fnZipCreate(const_cast<char*>(zip.c_str()), 0, kZipKindFile));
  ASSERT_EQ(fnZipAddItem(w2.get(), u"ro.txt", ro.c_str(), 0, kZipKindFile), kZipOk);
  ASSERT_EQ(fnZipAddItem(w2.get(), u"prog.exe", pe.c_str(), 0, kZipKindFile), kZipOk);
  ASSERT_EQ(fnZipCloseWriter(w2.release()), kZipOk);
  auto [rc, listing] = fnRunPython(m_scratch, kPythonList, fnQuote(zip));
  ASSERT_EQ(rc, 0) << listing;
  EXPECT_NE(listing.find("ro.txt 8 0 0x81000003 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("prog.exe 8 0 0x81c00000 "), std::string::npos) << listing;
}

// The folder walk adds files only, named relative to the first folder.
TEST_F(CqWriterFixture, FolderTree) {
  fs::path tree = m_scratch / "tree";
  fnWriteTestFile(tree / "book/a.txt", "a");
  fnWriteTestFile(tree / "book/b.txt", "b");
  fnWriteTestFile(tree / "book/sub/c.txt", "c");
  fnWriteTestFile(tree / "book/mimetype", "m");
  fs::create_symlink("/etc/passwd", tree / "book/link.txt");
  fs::path zip = m_scratch / "tree.zip";
  CqZipHandlePtr w(fnZipCreate(const_cast<char*>(zip.c_str()), 0, kZipKindFile));
  EXPECT_TRUE(fnZipAddFolderTree(w.get(), tree, "book", false, u"mimetype"));
  EXPECT_FALSE(fnZipAddFolderTree(w.get(), tree, "missing"));
  ASSERT_EQ(fnZipCloseWriter(w.release()), kZipOk);
  auto [rc, listing] = fnRunPython(m_scratch,
                                   "import zipfile, sys\n"
                                   "print(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))\n",
                                   fnQuote(zip));
  EXPECT_EQ(listing, "a.txt b.txt sub/c.txt\n");
}

// On a target that cannot seek, a stored item of unknown length (a pipe as
// its source) is refused before any byte is written; the archive written
// around it stays sound for unzip and python.
TEST_F(CqWriterFixture, PipeTargetsRefuseStoredItemsOfUnknownLength) {
  int target[2], source[2];
  ASSERT_EQ(::pipe(target), 0);
  ASSERT_EQ(::pipe(source), 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(target[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  ASSERT_EQ(::write(source[1], "streamed", 8), 8);
  ::close(source[1]);
  CqZipHandlePtr w(fnZipCreate(&target[1], 0, kZipKindHandle));
  ::close(target[1]);
  ASSERT_TRUE(w);
  EXPECT_EQ(fnZipAddItem(w.get(), u"unknown.zip", &source[0], 0, kZipKindHandle), kZipNoChange);
  EXPECT_EQ(fnZipAddItem(w.get(), u"forced", &source[0], 0, kZipKindHandle, kZipAddStored), kZipNoChange);
  // With its length announced it is written.
  EXPECT_EQ(fnZipAddItem(w.get(), u"known.gz", &source[0], 8, kZipKindHandle), kZipOk);
  EXPECT_EQ(fnZipAddItem(w.get(), u"after.txt", "after", 5, kZipKindMemory), kZipOk);
  EXPECT_EQ(fnZipCloseWriter(w.release()), kZipOk);
  reader.join();
  ::close(target[0]);
  ::close(source[0]);
  fnWriteTestFile(m_scratch / "pipe.zip", received);
  EXPECT_EQ(fnRunCommand("unzip -t -qq " + fnQuote(m_scratch / "pipe.zip") + " 2>&1").first, 0);
  auto [rc, listing] = fnRunPython(m_scratch, kPythonList, fnQuote(m_scratch / "pipe.zip"));
  EXPECT_EQ(listing, "known.gz 0 8 0x80000000 " + fnSha("streamed") + "\nafter.txt 8 8 0x80000000 " + fnSha("after") + "\n");
}

// A writer on a file path leaves an archive already there as it was until
// it closes whole; a writer that fails, or a process killed while writing,
// leaves the old archive and no temporary file.
TEST_F(CqWriterFixture, FileTargetsAreReplacedWhole) {
  const fs::path target = m_scratch / "book.epub";
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('old.txt', 'old')\n",
                        fnQuote(target))
                .first,
            0);
  const std::string old = fnReadTestFile(target);
  auto listing = [&] { return fnRunCommand("unzip -Z1 " + fnQuote(target) + " 2>&1").second; };
  auto folderHolds = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_scratch.fnPath())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = folderHolds();

  {
    CqZipHandlePtr w(fnZipCreate(const_cast<char*>(target.c_str()), 0, kZipKindFile));
    ASSERT_TRUE(w);
    EXPECT_EQ(fnZipAddItem(w.get(), u"new.txt", std::string(200000, 'n').data(), 200000, kZipKindMemory), kZipOk);
    EXPECT_EQ(fnReadTestFile(target), old);  // still the old archive while writing
    EXPECT_EQ(fnZipCloseWriter(w.release()), kZipOk);
  }
  EXPECT_EQ(listing(), "new.txt\n");
  EXPECT_EQ(folderHolds(), before);

  // An add that fails half-way (its source cannot be read) leaves the
  // archive inconsistent: closing reports it and the target stays.
  const std::string current = fnReadTestFile(target);
  {
    CqZipHandlePtr w(fnZipCreate(const_cast<char*>(target.c_str()), 0, kZipKindFile));
    ASSERT_TRUE(w);
    EXPECT_EQ(fnZipAddItem(w.get(), u"a.txt", "a", 1, kZipKindMemory), kZipOk);
    int folder = ::open(m_scratch.fnPath().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(fnZipAddItem(w.get(), u"unreadable", &folder, 5, kZipKindHandle), kZipWrite);
    ::close(folder);
    EXPECT_EQ(fnZipCloseWriter(w.release()), kZipFailed);
  }
  EXPECT_EQ(fnReadTestFile(target), current);

  // Killed half-way, again and again: the old archive every time.
  for (int kill = 0; kill < 5; ++kill) {
    const pid_t child = fork();
    if (child == 0) {
      CqZipHandle* w = fnZipCreate(const_cast<char*>(target.c_str()), 0, kZipKindFile);
      const std::string data(100000, 'k');
      for (int i = 0; w && i <= kill; ++i) fnZipAddItem(w, u"k" + fnUtf8ToUtf16(std::to_string(i)), data.data(), data.size(), kZipKindMemory);
      raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(fnReadTestFile(target), current);
  }
  EXPECT_EQ(folderHolds(), before);
}
