/*
 * Tests the zip reader against archives made by outside tools (zip, python's zipfile, bsdtar),
 * with unzip as a reference, all inside a fresh scratch folder, opening each archive by path, by
 * descriptor and from memory. The fixture supplies the helpers: fnMakeFolder builds a source tree
 * whose files match kExpected, fnReadAll lists an archive by asking for its item count and pulls
 * each entry into memory in small chunks, and fnOpenBelow opens an archive and gives it a root
 * folder. Every test follows the same order of calls: open, optionally set a root, then get, find
 * or extract items by index. Extraction targets that are relative names land below the root. The
 * tests cover listing, attributes, lookup, refusing names that climb out of the root, damaged,
 * truncated and mutated input, empty archives, and extracting again over an earlier extraction.
 */
#include "library/ZipReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "ScratchFolder.h"
#include "ZipTestHelpers.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture and so its own scratch folder; every path a test creates is built
// under m_scratch.
struct CqReaderFixture : ::testing::Test {
  CqScratchFolder m_scratch;

  // Everything the archive holds, by name, read through memory extraction.
  static std::map<std::u16string, std::string> fnReadAll(CqZipHandle* h) {
    // Maps each entry name to its extracted bytes; folder entries map to an empty string, so their
    // names stay in the map until fnFilesOnly removes them.
    std::map<std::u16string, std::string> all;
    // Index -1 asks for the entry count, which comes back in m_nIndex (twelve entries read back as
    // 12 in the attribute test).
    CqZipItem count;
    EXPECT_EQ(fnZipGetItem(h, -1, count), kZipOk);
    for (int32_t i = 0; i < count.m_nIndex; ++i) {
      CqZipItem item;
      EXPECT_EQ(fnZipGetItem(h, i, item), kZipOk);
      std::string data;
      // Folder entries are not extracted; only their names are recorded.
      if (!(item.m_nAttributes & kFileAttributeDirectory)) {
        char buf[7];  // small, to cross many chunk edges
        // Each memory call fills at most sizeof buf bytes, sets got and returns kZipMore while
        // data remains; only kZipMore chunks are appended. For the 100000-byte file that is 14286
        // chunks: 14285 of 7 bytes plus one of 5.
        uint64_t got = 0;
        uint32_t rc;
        while ((rc = fnZipUnzipItem(h, i, buf, sizeof buf, kZipKindMemory, &got)) == kZipMore) data.append(buf, got);
        // The entry name is printed in UTF-8 so a failure shows which entry broke.
        EXPECT_EQ(rc, kZipOk) << fnUtf16ToUtf8(item.m_strName);
      }
      all[item.m_strName] = data;
    }
    return all;
  }

  // Opens `archive` with `root` as its root folder.
  static CqZipHandlePtr fnOpenBelow(const fs::path& archive, const fs::path& root) {
    // Size 0 with kZipKindFile means the first argument is a path; the result may be null, and
    // callers assert on it.
    CqZipHandlePtr h(fnZipOpen(archive.c_str(), 0, kZipKindFile));
    // The root is made even when the open fails; create_directories does nothing if the folder
    // already exists.
    fs::create_directories(root);
    if (h) fnZipSetRootFolder(h.get(), root);
    return h;
  }

  // Builds a small tree: a top-level text file, a 100000-byte file that spans many extraction
  // chunks, a binary file in a nested folder and an empty file. Its contents mirror kExpected.
  fs::path fnMakeFolder() {
    fs::path src = m_scratch / "src";
    fnWriteTestFile(src / "a.txt", "alpha\n");
    fnWriteTestFile(src / "sub/b.txt", std::string(100000, 'b'));
    // The length 4 is given explicitly because the literal starts with a NUL byte, which would
    // otherwise end the string at zero length.
    fnWriteTestFile(src / "sub/deeper/c.bin", std::string("\0\1\2\3", 4));
    fnWriteTestFile(src / "empty.txt", "");
    return src;
  }
};

// Names use '/' and are relative to the source folder, as the tools store them.
const std::map<std::u16string, std::string> kExpected = {
    {u"a.txt", "alpha\n"},
    {u"sub/b.txt", std::string(100000, 'b')},
    {u"sub/deeper/c.bin", std::string("\0\1\2\3", 4)},
    {u"empty.txt", ""},
};

// Takes the map by value and returns it with folder entries (names ending in '/') removed; the
// empty() check keeps back() off an empty name.
std::map<std::u16string, std::string> fnFilesOnly(std::map<std::u16string, std::string> all) {
  std::erase_if(all, [](const auto& kv) { return !kv.first.empty() && kv.first.back() == u'/'; });
  return all;
}

}  // namespace

// Archives made by the zip tool and by python's zipfile, in every form they
// take, read the same through a path, a descriptor and memory.
TEST_F(CqReaderFixture, ReadsArchivesOfRealPeers) {
  fs::path src = fnMakeFolder();
  struct Case {
    const char* name;
    std::string command;
  };
  const fs::path out = m_scratch / "out";
  fs::create_directories(out);
  // The script takes the source folder, 'stored' or 'deflated', and 'pipe' (write to stdout) or an
  // output path; files are added in sorted order with names relative to the source folder.
  const std::string py =
      "import zipfile, sys, os\n"
      "mode = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED}[sys.argv[2]]\n"
      "stream = sys.stdout.buffer if sys.argv[3] == 'pipe' else open(sys.argv[4], 'wb')\n"
      "with zipfile.ZipFile(stream, 'w', mode) as z:\n"
      "    for root, dirs, files in os.walk(sys.argv[1]):\n"
      "        for f in sorted(files):\n"
      "            p = os.path.join(root, f)\n"
      "            z.write(p, os.path.relpath(p, sys.argv[1]))\n";
  fs::path script = m_scratch / "make.py";
  fnWriteTestFile(script, py);
  // The order matters: the archive each case writes, z1 to z5, is found again from its position in
  // this list.
  const std::vector<Case> cases = {
      {"zip deflated", "cd " + fnQuote(src) + " && zip -q -r " + fnQuote(out / "z1.zip") + " ."},
      {"zip stored", "cd " + fnQuote(src) + " && zip -q -0 -r " + fnQuote(out / "z2.zip") + " ."},
      {"python stored", "python3 " + fnQuote(script) + " " + fnQuote(src) + " stored file " + fnQuote(out / "z3.zip")},
      {"python deflated", "python3 " + fnQuote(script) + " " + fnQuote(src) + " deflated file " + fnQuote(out / "z4.zip")},
      // Written to a pipe, python adds data descriptors.
      {"python descriptors",
       "python3 " + fnQuote(script) + " " + fnQuote(src) + " deflated pipe > " + fnQuote(out / "z5.zip")},
  };
  // Pre-incremented below, so the first case reads z1.zip.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing tool run stops the test rather than reading a missing archive.
    ASSERT_EQ(fnRunCommand(c.command).first, 0);
    fs::path zip = out / ("z" + std::to_string(++n) + ".zip");
    CqZipHandlePtr byPath(fnZipOpen(zip.c_str(), 0, kZipKindFile));
    ASSERT_TRUE(byPath);
    EXPECT_EQ(fnFilesOnly(fnReadAll(byPath.get())), kExpected);

    // The descriptor is passed by address with kZipKindHandle.
    int fd = ::open(zip.c_str(), O_RDONLY);
    CqZipHandlePtr byFd(fnZipOpen(&fd, 0, kZipKindHandle));
    ::close(fd);  // the reader holds its own duplicate
    ASSERT_TRUE(byFd);
    EXPECT_EQ(fnFilesOnly(fnReadAll(byFd.get())), kExpected);

    // The bytes stay owned by this string for as long as byMemory reads them.
    std::string bytes = fnReadTestFile(zip);
    CqZipHandlePtr byMemory(fnZipOpen(bytes.data(), bytes.size(), kZipKindMemory));
    ASSERT_TRUE(byMemory);
    EXPECT_EQ(fnFilesOnly(fnReadAll(byMemory.get())), kExpected);
  }
}

TEST_F(CqReaderFixture, DecodesUtf8NamesOfBothPeers) {
  fs::path src = m_scratch / "u";
  // The UTF-8 spelling of the name that is searched below as UTF-16.
  fnWriteTestFile(src / "caf\xc3\xa9 \xe6\x9b\xb8.txt", "x");
  // The shell glob picks up the only file in the folder.
  ASSERT_EQ(fnRunCommand("cd " + fnQuote(src) + " && zip -q ../u1.zip *").first, 0);
  // Python writes the same name from a unicode escape; both archives must yield the same UTF-16
  // name.
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('caf\\u00e9 \\u66f8.txt', 'x')\n",
                        fnQuote(m_scratch / "u2.zip"))
                .first,
            0);
  for (const char* name : {"u1.zip", "u2.zip"}) {
    SCOPED_TRACE(name);
    CqZipHandlePtr h(fnZipOpen((m_scratch / name).c_str(), 0, kZipKindFile));
    ASSERT_TRUE(h);
    int32_t index;
    CqZipItem item;
    EXPECT_EQ(fnZipFindItem(h.get(), u"caf\u00e9 \u66f8.txt", false, index, item), kZipOk);
    // Each archive holds one entry, so a hit is at index 0.
    EXPECT_EQ(index, 0);
  }
}

TEST_F(CqReaderFixture, ItemsFindsAndAttributes) {
  // Windows-made entries carry no Unix mode and read as read-only.
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    i = zipfile.ZipInfo('META-INF/container.xml', (2020, 5, 6, 7, 8, 10)); i.external_attr = 0x20\n"
                        "    z.writestr(i, '<c/>')\n"
                        "    i = zipfile.ZipInfo('unix.txt'); i.external_attr = 0o100644 << 16\n"
                        "    z.writestr(i, 'u')\n"
                        "    i = zipfile.ZipInfo('hidden.txt'); i.external_attr = (0o100644 << 16) | 2\n"
                        "    z.writestr(i, 'h')\n"
                        "    i = zipfile.ZipInfo('dir/'); i.external_attr = (0o40755 << 16) | 0x10\n"
                        "    z.writestr(i, '')\n"
                        "    for n in range(8): z.writestr('f%d.txt' % n, 'x' * n)\n",
                        fnQuote(m_scratch / "a.zip"))
                .first,
            0);
  // Four named entries plus f0 to f7 make twelve.
  CqZipHandlePtr h(fnZipOpen((m_scratch / "a.zip").c_str(), 0, kZipKindFile));
  ASSERT_TRUE(h);
  CqZipItem item;
  ASSERT_EQ(fnZipGetItem(h.get(), -1, item), kZipOk);
  EXPECT_EQ(item.m_nIndex, 12);
  // A count query returns no name.
  EXPECT_TRUE(item.m_strName.empty());
  // An index equal to the count, or one below -1, is an argument error.
  EXPECT_EQ(fnZipGetItem(h.get(), 12, item), kZipArgs);
  EXPECT_EQ(fnZipGetItem(h.get(), -2, item), kZipArgs);

  ASSERT_EQ(fnZipGetItem(h.get(), 0, item), kZipOk);
  // The entry's DOS value 0x20 is kept, with 0x01 added because it has no Unix mode; 0x80 is
  // present in each of the four entries checked here.
  EXPECT_EQ(item.m_nAttributes, 0x80u | 0x20u | 0x01u);
  // The fields follow python's ZipInfo tuple: seconds, minutes, hour and day as given, the month
  // minus one, the year minus 1900. isdst -1 lets mktime choose, since the stored time has no
  // zone. The last two members are the offset and zone fields of this platform's struct tm.
  struct tm t = {10, 8, 7, 6, 4, 120, 0, 0, -1, 0, nullptr};
  EXPECT_EQ(item.m_tModified, mktime(&t));
  // The entry has no separate creation time, so it reads the same as the modification time.
  EXPECT_EQ(item.m_tCreated, item.m_tModified);
  // The four bytes of '<c/>'.
  EXPECT_EQ(item.m_nUncompressedSize, 4u);
  ASSERT_EQ(fnZipGetItem(h.get(), 1, item), kZipOk);
  EXPECT_EQ(item.m_nAttributes, 0x80u);
  ASSERT_EQ(fnZipGetItem(h.get(), 2, item), kZipOk);
  // The DOS hidden bit 2 survives beside the Unix mode.
  EXPECT_EQ(item.m_nAttributes, 0x82u);
  ASSERT_EQ(fnZipGetItem(h.get(), 3, item), kZipOk);
  // The folder entry carries both its Unix folder mode and the DOS bit 0x10.
  EXPECT_EQ(item.m_nAttributes, 0x90u);

  // Preset to 99 to show that a miss overwrites it with -1.
  int32_t index = 99;
  // With false the lookup is case-sensitive, so the lowercase name misses; a miss also clears the
  // item's index and name.
  EXPECT_EQ(fnZipFindItem(h.get(), u"meta-inf/container.xml", false, index, item), kZipNotFound);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(item.m_nIndex, -1);
  EXPECT_TRUE(item.m_strName.empty());
  EXPECT_EQ(fnZipFindItem(h.get(), u"meta-inf/container.xml", true, index, item), kZipOk);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(item.m_strName, u"META-INF/container.xml");
  EXPECT_EQ(fnZipFindItem(h.get(), u"f7.txt", false, index, item), kZipOk);
  // f7 is the eighth generated entry after the four named ones: 4 + 7 = 11.
  EXPECT_EQ(index, 11);
  // An over-long name is only a miss, not an argument error.
  EXPECT_EQ(fnZipFindItem(h.get(), std::u16string(256, u'a'), false, index, item), kZipNotFound);

  // Extracted to files, the attributes carry over.
  fs::path root = m_scratch / "root";
  fs::create_directories(root);
  ASSERT_EQ(fnZipSetRootFolder(h.get(), root), kZipOk);
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(fnZipGetItem(h.get(), i, item), kZipOk);
    std::string target = fnUtf16ToUtf8(item.m_strName);
    // Each entry goes to a target spelled as its own name, resolved below the root; size 0 is
    // passed for a file target.
    ASSERT_EQ(fnZipUnzipItem(h.get(), i, target.data(), 0, kZipKindFile), kZipOk) << target;
  }
  // Masked, because other bits may be set beside read-only.
  EXPECT_EQ(fnGetFileAttributes(root / "META-INF/container.xml") & kFileAttributeReadOnly, kFileAttributeReadOnly);
  // Compared exactly: Unix mode 0644 with no DOS bits gives the plain value.
  EXPECT_EQ(fnGetFileAttributes(root / "unix.txt"), kFileAttributeNormal);
  EXPECT_EQ(fnGetFileAttributes(root / "hidden.txt") & kFileAttributeHidden, kFileAttributeHidden);
  EXPECT_TRUE(fnIsDirectory(root / "dir"));
  struct stat st {};
  ASSERT_EQ(stat((root / "META-INF/container.xml").c_str(), &st), 0);
  // The file's mtime is set from the entry's stored time.
  EXPECT_EQ(st.st_mtime, mktime(&t));
}

TEST_F(CqReaderFixture, TargetsBelowTheRootAndHandles) {
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    z.writestr('x.txt', 'hello ' * 1000)\n",
                        fnQuote(m_scratch / "a.zip"))
                .first,
            0);
  // The root is the folder current at opening.
  fs::path root = m_scratch / "cwd";
  // The current folder is changed only around the open and restored at once, so later extractions
  // still land below it: the handle keeps the folder it saw at opening.
  fs::create_directories(root);
  fs::path before = fs::current_path();
  fs::current_path(root);
  CqZipHandlePtr h(fnZipOpen((m_scratch / "a.zip").c_str(), 0, kZipKindFile));
  fs::current_path(before);
  ASSERT_TRUE(h);
  // The same 6000 bytes that python wrote as 'hello ' * 1000.
  const std::string expected = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "hello ";
    return s;
  }();

  // A writable char array, because the target parameter is a non-const char*; the missing folders
  // one/two are created on the way.
  char deep[] = "one/two/x.txt";
  EXPECT_EQ(fnZipUnzipItem(h.get(), 0, deep, 0, kZipKindFile), kZipOk);
  EXPECT_EQ(fnReadTestFile(root / "one/two/x.txt"), expected);
  // A backslash in a target acts as a folder separator.
  char backslashes[] = "three\\x.txt";
  EXPECT_EQ(fnZipUnzipItem(h.get(), 0, backslashes, 0, kZipKindFile), kZipOk);
  EXPECT_EQ(fnReadTestFile(root / "three/x.txt"), expected);

  // An absolute target is used as it stands, outside the root.
  std::string absolute = (m_scratch / "abs.txt").string();
  EXPECT_EQ(fnZipUnzipItem(h.get(), 0, absolute.data(), 0, kZipKindFile), kZipOk);
  EXPECT_EQ(fnReadTestFile(absolute), expected);

  // A descriptor target receives the data and stays open.
  int fd = ::open((m_scratch / "fd.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // After extraction the descriptor is still open and positioned after the data, so the '!' lands
  // at the end.
  EXPECT_EQ(fnZipUnzipItem(h.get(), 0, &fd, 0, kZipKindHandle), kZipOk);
  EXPECT_EQ(::write(fd, "!", 1), 1);
  ::close(fd);
  EXPECT_EQ(fnReadTestFile(m_scratch / "fd.txt"), expected + "!");

  // Bad arguments write nothing.
  EXPECT_EQ(fnZipUnzipItem(h.get(), -1, deep, 0, kZipKindFile), kZipArgs);
  EXPECT_EQ(fnZipUnzipItem(h.get(), 1, deep, 0, kZipKindFile), kZipArgs);
  EXPECT_EQ(fnZipUnzipItem(h.get(), 0, deep, 0, 7), kZipArgs);
  CqZipItem item;
  // Null handles are argument errors.
  EXPECT_EQ(fnZipGetItem(nullptr, 0, item), kZipArgs);
  EXPECT_EQ(fnZipClose(nullptr), kZipArgs);
  // Both a null handle and an open reader report true.
  EXPECT_TRUE(fnZipIsReader(nullptr));
  EXPECT_TRUE(fnZipIsReader(h.get()));
}

// An archive may start inside a larger file: the descriptor's position is
// where it begins.
TEST_F(CqReaderFixture, OpensAtTheDescriptorsPosition) {
  // 1000 'P' bytes come first, then a complete archive whose offsets count from its own start.
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys, io\n"
                        "b = io.BytesIO()\n"
                        "with zipfile.ZipFile(b, 'w') as z: z.writestr('in.txt', 'inside')\n"
                        "open(sys.argv[1], 'wb').write(b'P' * 1000 + b.getvalue())\n",
                        fnQuote(m_scratch / "big.bin"))
                .first,
            0);
  int fd = ::open((m_scratch / "big.bin").c_str(), O_RDONLY);
  // The reader takes the descriptor's current position as the start of the archive.
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  CqZipHandlePtr h(fnZipOpen(&fd, 0, kZipKindHandle));
  ::close(fd);
  // The descriptor was closed just above; the reader works on its own duplicate.
  ASSERT_TRUE(h);
  EXPECT_EQ(fnReadAll(h.get()), (std::map<std::u16string, std::string>{{u"in.txt", "inside"}}));

  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  uint32_t rc = 0;
  // A pipe cannot seek, so opening fails with kZipSeek through the optional result pointer.
  EXPECT_EQ(fnZipOpen(&pipes[0], 0, kZipKindHandle, &rc), nullptr);
  EXPECT_EQ(rc, kZipSeek);
  ::close(pipes[0]);
  ::close(pipes[1]);
  // Kind 9 is rejected as an argument error.
  EXPECT_EQ(fnZipOpen("x", 0, 9, &rc), nullptr);
  EXPECT_EQ(rc, kZipArgs);
  EXPECT_EQ(fnZipOpen((m_scratch / "missing.zip").c_str(), 0, kZipKindFile, &rc), nullptr);
  EXPECT_EQ(rc, kZipNoFile);
}

// Names that would climb out of the root, absolute names and links are
// refused; nothing is written outside.
TEST_F(CqReaderFixture, RefusesToLeaveTheRoot) {
  // The names, in order: a parent step, an absolute name, a climb after a folder, a climb with
  // backslashes (one backslash each after C++ and python escaping), a drive-letter name, a path
  // through a link, and one good name.
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    for n in ['../evil.txt', '/abs.txt', 'a/../../evil2.txt', 'b\\\\..\\\\..\\\\evil3.txt',\n"
                        "              'C:/evil4.txt', 'link/evil5.txt', 'ok/good.txt']:\n"
                        "        z.writestr(n, 'payload')\n",
                        fnQuote(m_scratch / "slip.zip"))
                .first,
            0);
  fs::path root = m_scratch / "root";
  fs::create_directories(root);
  fs::create_directories(m_scratch / "elsewhere");
  // root/link points at a folder outside the root.
  fs::create_directory_symlink(m_scratch / "elsewhere", root / "link");
  CqZipHandlePtr h(fnZipOpen((m_scratch / "slip.zip").c_str(), 0, kZipKindFile));
  ASSERT_TRUE(h);
  ASSERT_EQ(fnZipSetRootFolder(h.get(), root), kZipOk);
  CqZipItem count;
  ASSERT_EQ(fnZipGetItem(h.get(), -1, count), kZipOk);
  for (int32_t i = 0; i < count.m_nIndex; ++i) {
    CqZipItem item;
    ASSERT_EQ(fnZipGetItem(h.get(), i, item), kZipOk);
    std::string name = fnUtf16ToUtf8(item.m_strName);
    SCOPED_TRACE(name);
    bool good = name == "ok/good.txt";
    // The name check passes only the good name and link/evil5.txt: the link name is harmless as
    // written and is refused only at extraction, where the file system shows the link.
    EXPECT_EQ(fnZipIsSafeEntryName(item.m_strName), good || name == "link/evil5.txt");
    if (name[0] == '/') continue;  // an absolute target is the caller's choice; callers check names first
    // Every other relative name, the link path included, fails with kZipUnsafeName.
    EXPECT_EQ(fnZipUnzipItem(h.get(), i, name.data(), 0, kZipKindFile), good ? kZipOk : kZipUnsafeName);
  }
  EXPECT_EQ(fnReadTestFile(root / "ok/good.txt"), "payload");
  // Nothing reached the link's target folder.
  EXPECT_TRUE(fs::is_empty(m_scratch / "elsewhere"));
  for (const char* evil : {"evil.txt", "evil2.txt", "evil3.txt", "abs.txt"}) EXPECT_FALSE(fs::exists(m_scratch / evil));
  // A refused target creates no folder on its way either.
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_FALSE(fs::exists(root / "b"));
  EXPECT_FALSE(fs::exists(root / "C:"));
}

// A damaged entry is a failure, and no unverified file is left behind.
TEST_F(CqReaderFixture, DamagedEntriesFailCleanly) {
  // good2.zip is a plain copy of good.zip.
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys, struct\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr('s.txt', 'stored data here')\n"
                        "    z.writestr('d.txt', 'deflated ' * 500, zipfile.ZIP_DEFLATED)\n"
                        "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                        "open(sys.argv[2], 'wb').write(b)\n"
                        // bad CRC: flip a byte of the stored data
                        "c = bytearray(b); c[30 + 5 + 2] ^= 0xFF; open(sys.argv[3], 'wb').write(c)\n"
                        // an entry claiming 4 GB: patch both uncompressed sizes of d.txt
                        "h = bytearray(b); cd = h.rfind(b'PK\\x01\\x02'); lo = struct.unpack('<I', h[cd+42:cd+46])[0]\n"
                        "h[cd+24:cd+28] = struct.pack('<I', 0xFFFFFFF0); h[lo+22:lo+26] = struct.pack('<I', 0xFFFFFFF0)\n"
                        "open(sys.argv[4], 'wb').write(h)\n"
                        // truncated central directory, and a cut file
                        "e = b.rfind(b'PK\\x05\\x06'); first = b.find(b'PK\\x01\\x02')\n"
                        "open(sys.argv[5], 'wb').write(b[:first + 20] + b[e:])\n"
                        "open(sys.argv[6], 'wb').write(b[:len(b) - 30])\n"
                        "open(sys.argv[7], 'wb').write(b[:first + 10])\n",
                        fnQuote(m_scratch / "good.zip") + " " + fnQuote(m_scratch / "good2.zip") + " " +
                            fnQuote(m_scratch / "crc.zip") + " " + fnQuote(m_scratch / "huge.zip") + " " +
                            fnQuote(m_scratch / "cut-cd.zip") + " " + fnQuote(m_scratch / "cut-end.zip") + " " +
                            fnQuote(m_scratch / "cut-mid.zip"))
                .first,
            0);
  fs::path root = m_scratch / "root";
  fs::create_directories(root);

  {
    // In crc.zip the flipped byte is at 30 + 5 + 2: past the 30-byte local header and the 5-byte
    // name, on the third byte of s.txt's stored data, so only the CRC check can catch it.
    CqZipHandlePtr h(fnZipOpen((m_scratch / "crc.zip").c_str(), 0, kZipKindFile));
    ASSERT_TRUE(h);
    fnZipSetRootFolder(h.get(), root);
    char target[] = "s.txt";
    // A CRC failure is kZipRead, and the partly written file is removed.
    EXPECT_EQ(fnZipUnzipItem(h.get(), 0, target, 0, kZipKindFile), kZipRead);
    EXPECT_FALSE(fs::exists(root / "s.txt"));
    char buf[100];
    uint64_t got = 0;
    uint32_t rc;
    // The memory loop drains chunks and ends on kZipRead.
    while ((rc = fnZipUnzipItem(h.get(), 0, buf, sizeof buf, kZipKindMemory, &got)) == kZipMore) {
    }
    EXPECT_EQ(rc, kZipRead);
    char other[] = "d.txt";
    // One bad entry does not spoil the handle: the next entry still extracts.
    EXPECT_EQ(fnZipUnzipItem(h.get(), 1, other, 0, kZipKindFile), kZipOk);
  }
  {
    // In huge.zip, d.txt's uncompressed size is patched to 0xFFFFFFF0 in both the central header
    // (cd+24) and the local header (lo+22).
    CqZipHandlePtr h(fnZipOpen((m_scratch / "huge.zip").c_str(), 0, kZipKindFile));
    ASSERT_TRUE(h);
    fnZipSetRootFolder(h.get(), root);
    CqZipItem item;
    ASSERT_EQ(fnZipGetItem(h.get(), 1, item), kZipOk);
    // The reported size is the patched one, not the real size.
    EXPECT_EQ(item.m_nUncompressedSize, 0xFFFFFFF0u);
    char target[] = "huge.txt";
    // Any failure code is accepted, but no file may be left.
    EXPECT_NE(fnZipUnzipItem(h.get(), 1, target, 0, kZipKindFile), kZipOk);
    EXPECT_FALSE(fs::exists(root / "huge.txt"));
    std::vector<char> buf(1 << 16);
    uint64_t got = 0, total = 0;
    // Counts the bytes handed out before the failure: 'deflated ' * 500 is 9 * 500 = 4500, the
    // entry's real content, after which the size mismatch ends in kZipRead.
    uint32_t rc;
    while ((rc = fnZipUnzipItem(h.get(), 1, buf.data(), buf.size(), kZipKindMemory, &got)) == kZipMore) total += got;
    EXPECT_EQ(rc, kZipRead);
    EXPECT_EQ(total, 4500u);
  }
  // cut-cd keeps 20 bytes of the first directory record and then the end record; cut-end drops the
  // last 30 bytes; cut-mid stops 10 bytes into the directory. Each is refused from a path and from
  // memory.
  for (const char* name : {"cut-cd.zip", "cut-end.zip", "cut-mid.zip"}) {
    SCOPED_TRACE(name);
    uint32_t rc = 0;
    EXPECT_EQ(fnZipOpen((m_scratch / name).c_str(), 0, kZipKindFile, &rc), nullptr);
    EXPECT_NE(rc, kZipOk);
    std::string bytes = fnReadTestFile(m_scratch / name);
    EXPECT_EQ(fnZipOpen(bytes.data(), bytes.size(), kZipKindMemory), nullptr);
  }
  // Random garbage and an empty buffer.
  std::string junk(5000, '\0');
  // A fixed arithmetic pattern gives repeatable bytes that form no archive.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 7919 % 251);
  EXPECT_EQ(fnZipOpen(junk.data(), junk.size(), kZipKindMemory), nullptr);
  // A zero-length buffer is refused too.
  EXPECT_EQ(fnZipOpen(junk.data(), 0, kZipKindMemory), nullptr);
}

// Every truncation and a few hundred single-byte mutations of an archive are
// opened and read to the end: each fails or succeeds, none crashes.
TEST_F(CqReaderFixture, MutatedArchivesNeverCrash) {
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr('a.txt', 'stored text')\n"
                        "    z.writestr('dir/b.txt', 'deflated text ' * 40, zipfile.ZIP_DEFLATED)\n"
                        "    z.writestr('c.txt', '')\n",
                        fnQuote(m_scratch / "m.zip"))
                .first,
            0);
  const std::string good = fnReadTestFile(m_scratch / "m.zip");
  // Every result is ignored; the only check is that nothing crashes or hangs.
  auto fnTry = [](const std::string& bytes) {
    CqZipHandlePtr h(fnZipOpen(bytes.data(), bytes.size(), kZipKindMemory));
    if (!h) return;
    CqZipItem count;
    fnZipGetItem(h.get(), -1, count);
    for (int32_t i = 0; i < count.m_nIndex; ++i) {
      std::vector<char> buf(4096);
      uint64_t got = 0;
      int guard = 0;
      // The guard caps each entry at 100000 calls in case a mutation keeps it returning kZipMore.
      while (fnZipUnzipItem(h.get(), i, buf.data(), buf.size(), kZipKindMemory, &got) == kZipMore && ++guard < 100000) {
      }
      int32_t index;
      CqZipItem item;
      fnZipGetItem(h.get(), i, item);
      fnZipFindItem(h.get(), item.m_strName, true, index, item);
    }
  };
  // Every prefix, from zero bytes up to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n) fnTry(good.substr(0, n));
  uint32_t x = 12345;
  for (int i = 0; i < 400; ++i) {
    std::string bad = good;
    // A linear congruential step from a fixed seed, so the same 400 mutations repeat on every run;
    // the position comes from the middle bits and the new byte from the top byte.
    x = x * 1664525u + 1013904223u;
    bad[(x >> 8) % bad.size()] = static_cast<char>(x >> 24);
    fnTry(bad);
  }
}

// Archives without entries, as python's zipfile and bsdtar write them (with
// and without a comment), open from a path, a descriptor and memory and
// list nothing; a cut end record is still refused.
TEST_F(CqReaderFixture, EmptyArchivesOfOtherToolsOpen) {
  // An empty archive and an empty archive with a comment.
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "zipfile.ZipFile(sys.argv[1], 'w').close()\n"
                        "with zipfile.ZipFile(sys.argv[2], 'w') as z: z.comment = b'nothing here'\n",
                        fnQuote(m_scratch / "python.zip") + " " + fnQuote(m_scratch / "comment.zip"))
                .first,
            0);
  // -T /dev/null gives bsdtar an empty file list.
  ASSERT_EQ(fnRunCommand("bsdtar --format zip -cf " + fnQuote(m_scratch / "bsdtar.zip") + " -T /dev/null 2>&1").first, 0);
  for (const char* name : {"python.zip", "comment.zip", "bsdtar.zip"}) {
    SCOPED_TRACE(name);
    const std::string bytes = fnReadTestFile(m_scratch / name);
    const std::string path = (m_scratch / name).string();
    // Opened before the readers; each reader keeps its own duplicate, so closing it afterwards is
    // fine.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    CqZipHandlePtr fromPath(fnZipOpen(path.c_str(), 0, kZipKindFile));
    CqZipHandlePtr fromHandle(fnZipOpen(&fd, 0, kZipKindHandle));
    CqZipHandlePtr fromMemory(fnZipOpen(bytes.data(), bytes.size(), kZipKindMemory));
    ::close(fd);
    for (CqZipHandle* h : {fromPath.get(), fromHandle.get(), fromMemory.get()}) {
      ASSERT_NE(h, nullptr);
      CqZipItem item;
      ASSERT_EQ(fnZipGetItem(h, -1, item), kZipOk);
      // The count is 0, so index 0 is already out of range for both get and unzip.
      EXPECT_EQ(item.m_nIndex, 0);
      EXPECT_EQ(fnZipGetItem(h, 0, item), kZipArgs);
      int32_t index = 0;
      EXPECT_EQ(fnZipFindItem(h, u"a", true, index, item), kZipNotFound);
      char target[] = "x";
      EXPECT_EQ(fnZipUnzipItem(h, 0, target, 0, kZipKindFile), kZipArgs);
    }
    uint32_t rc = 0;
    // One byte short, the end of the archive is incomplete and every one of the three is refused
    // as kZipCorrupt.
    EXPECT_EQ(fnZipOpen(bytes.data(), bytes.size() - 1, kZipKindMemory, &rc), nullptr);
    EXPECT_EQ(rc, kZipCorrupt);
  }
}

// bsdtar names a folder's entries "./", "./a.txt", "./sub/", ...: "./" is
// harmless and every entry extracts below the root; names that would leave
// the folder stay refused.
TEST_F(CqReaderFixture, DotEntriesOfBsdtarExtract) {
  fs::path src = fnMakeFolder();
  // bsdtar prefixes each name with "./" and adds a "./" entry for the folder itself.
  ASSERT_EQ(fnRunCommand("cd " + fnQuote(src) + " && bsdtar --format zip -cf " + fnQuote(m_scratch / "dot.zip") + " . 2>&1").first, 0);
  const fs::path root = m_scratch / "root";
  CqZipHandlePtr h = fnOpenBelow(m_scratch / "dot.zip", root);
  ASSERT_TRUE(h);
  CqZipItem count;
  // Its result is not checked; if it fails the loop simply runs zero times.
  fnZipGetItem(h.get(), -1, count);
  bool sawDot = false;
  for (int32_t i = 0; i < count.m_nIndex; ++i) {
    CqZipItem item;
    ASSERT_EQ(fnZipGetItem(h.get(), i, item), kZipOk);
    sawDot = sawDot || item.m_strName == u"./";
    EXPECT_TRUE(fnZipIsSafeEntryName(item.m_strName)) << fnUtf16ToUtf8(item.m_strName);
    std::string target = fnUtf16ToUtf8(item.m_strName);
    // Each entry goes to a target spelled as its own name, "./" included.
    EXPECT_EQ(fnZipUnzipItem(h.get(), i, target.data(), 0, kZipKindFile), kZipOk) << target;
  }
  EXPECT_TRUE(sawDot);
  // The "./" prefix does not stay in the paths: each file lands at its plain kExpected name below
  // the root.
  for (const auto& [name, data] : kExpected) EXPECT_EQ(fnReadTestFile(root / fs::path(name)), data);

  // Dot steps and a trailing slash are accepted; an empty name, any climb above the start, an
  // absolute name and a drive-style name are refused.
  for (std::u16string_view name : {u"./", u".", u"./a/./b", u"a/"}) EXPECT_TRUE(fnZipIsSafeEntryName(name));
  for (std::u16string_view name : {u"", u"./../x", u"a/../../x", u"/x", u"./..", u"C:x"})
    EXPECT_FALSE(fnZipIsSafeEntryName(name)) << fnUtf16ToUtf8(name);
}

// An entry's attributes come from its external attributes alone: "d/"
// without the folder bits is a file. A folder entry extracted to any
// file-path target makes the folder the entry names, below the root.
TEST_F(CqReaderFixture, FolderEntriesAreWhatTheirAttributesSay) {
  // 'd/' carries a regular-file mode; x/y is made with mkdir where python has it, else as a "x/y/"
  // entry; 'dosdir' has only the DOS folder bit 0x10.
  ASSERT_EQ(fnRunPython(m_scratch,
                        "import zipfile, sys\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    i = zipfile.ZipInfo('d/'); i.external_attr = 0o100644 << 16\n"
                        "    z.writestr(i, '')\n"
                        "    z.mkdir('x/y') if hasattr(z, 'mkdir') else z.writestr('x/y/', '')\n"
                        "    i = zipfile.ZipInfo('dosdir'); i.external_attr = 0x10\n"
                        "    z.writestr(i, '')\n",
                        fnQuote(m_scratch / "f.zip"))
                .first,
            0);
  const fs::path root = m_scratch / "root";
  CqZipHandlePtr h = fnOpenBelow(m_scratch / "f.zip", root);
  ASSERT_TRUE(h);
  CqZipItem item;
  ASSERT_EQ(fnZipGetItem(h.get(), 0, item), kZipOk);
  // A trailing slash does not make a folder: 'd/' reads as a plain file.
  EXPECT_EQ(item.m_nAttributes, 0x80u);
  ASSERT_EQ(fnZipGetItem(h.get(), 1, item), kZipOk);
  EXPECT_EQ(item.m_nAttributes & 0x10u, 0x10u);
  ASSERT_EQ(fnZipGetItem(h.get(), 2, item), kZipOk);
  EXPECT_EQ(item.m_nAttributes & 0x10u, 0x10u);

  // The folder entries land where they name, not at the target.
  char elsewhere[] = "elsewhere/t";
  // For a folder entry the target is ignored, and the folder is made at root/x/y.
  EXPECT_EQ(fnZipUnzipItem(h.get(), 1, elsewhere, 0, kZipKindFile), kZipOk);
  const std::string absolute = (m_scratch / "abs-target").string();
  // An absolute target is ignored too; const_cast only fits the non-const parameter.
  EXPECT_EQ(fnZipUnzipItem(h.get(), 2, const_cast<char*>(absolute.c_str()), 0, kZipKindFile), kZipOk);
  EXPECT_TRUE(fnIsDirectory(root / "x/y"));
  EXPECT_TRUE(fnIsDirectory(root / "dosdir"));
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_FALSE(fs::exists(m_scratch / "abs-target"));
  // "d/" is a file: its data goes to the target.
  char file[] = "d-as-file";
  // Extracted as a file, 'd/' writes its empty data to the target name below the root.
  EXPECT_EQ(fnZipUnzipItem(h.get(), 0, file, 0, kZipKindFile), kZipOk);
  EXPECT_TRUE(fs::is_regular_file(root / "d-as-file"));
}

// Extracting over an earlier extraction makes each file anew, as unzip -o
// does (never truncating a file that holds data), with the same bytes as
// unzip writes.
TEST_F(CqReaderFixture, ExtractionOverAnEarlierOneMakesFilesAnew) {
  fs::path src = fnMakeFolder();
  // Made by the zip tool, so it also holds folder entries for the tree's subfolders.
  ASSERT_EQ(fnRunCommand("cd " + fnQuote(src) + " && zip -q -r " + fnQuote(m_scratch / "a.zip") + " .").first, 0);
  const fs::path ours = m_scratch / "ours", theirs = m_scratch / "theirs";
  fs::create_directories(ours);
  // Each call opens the archive afresh and extracts every entry under its own name; an ASSERT
  // inside returns only from the lambda.
  auto extract = [&] {
    CqZipHandlePtr h = fnOpenBelow(m_scratch / "a.zip", ours);
    ASSERT_TRUE(h);
    CqZipItem count;
    fnZipGetItem(h.get(), -1, count);
    for (int32_t i = 0; i < count.m_nIndex; ++i) {
      CqZipItem item;
      fnZipGetItem(h.get(), i, item);
      std::string name = fnUtf16ToUtf8(item.m_strName);
      ASSERT_EQ(fnZipUnzipItem(h.get(), i, name.data(), 0, kZipKindFile), kZipOk) << name;
    }
  };
  extract();
  // A second name for the first file: a file made anew leaves it alone,
  // one truncated and rewritten in place would change it.
  fs::create_hard_link(ours / "sub/b.txt", m_scratch / "kept");
  // Writing through the hard link changes the file both names share; had the second extraction
  // truncated it in place, "kept" would read the 100000 'b' bytes instead.
  fnWriteTestFile(m_scratch / "kept", "changed");
  ASSERT_EQ(chmod((ours / "a.txt").c_str(), 0444), 0);  // read-only files are replaced too
  extract();
  EXPECT_EQ(fnReadTestFile(m_scratch / "kept"), "changed");
  // unzip -o extracts the same archive into a separate folder as the reference.
  ASSERT_EQ(fnRunCommand("unzip -o -q " + fnQuote(m_scratch / "a.zip") + " -d " + fnQuote(theirs)).first, 0);
  // Both extractions must hold exactly kExpected's bytes.
  for (const auto& [name, data] : kExpected) {
    EXPECT_EQ(fnReadTestFile(ours / fs::path(name)), data);
    EXPECT_EQ(fnReadTestFile(theirs / fs::path(name)), data);
  }
}
