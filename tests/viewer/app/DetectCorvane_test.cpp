// The e-reader on drives of a mount table the test writes: markers with
// and without "eBook.cfg", two e-readers and a plain stick, notices; books
// sent whole (cmp, unzip -t), replaced, refused.
#include "app/DetectCorvane.h"

#include <gtest/gtest.h>

#include "AudioPeers.h"
#include "ScratchFolder.h"
#include "TestPeers.h"

namespace fs = std::filesystem;

namespace {

// Name of the folder that marks a drive as the e-reader; the probe also wants eBook.cfg inside it,
// since a drive with only this folder is refused.
constexpr const char* kMarker = "b8cebd18-7b78-492b-9d86-f0b4c8697629";

// Members are built in declaration order, so m_scratch exists before m_media and m_table are
// derived from it, and both paths exist before the two settings point the detector at this test's
// own table and media folder.
class DetectCorvaneTest : public ::testing::Test {
 protected:
  fs::path fnDrive(const std::string& name, bool marker, bool config) {
    const fs::path root = m_media / name;
    fs::create_directories(root);
    if (marker) fs::create_directories(root / kMarker);
    if (config) fnWriteTestFile(root / kMarker / "eBook.cfg", "[device]\n");
    return root;
  }
  // Rewrites the whole table on each call, so the previous case's drives disappear; the proc line
  // is in every table, even the empty one, and never yields a folder.
  void fnMount(const std::vector<fs::path>& roots) {
    std::string text = "proc /proc proc rw 0 0\n";
    for (const fs::path& root : roots) text += "/dev/sdx1 " + root.string() + " vfat rw 0 0\n";
    fnWriteTestFile(m_table, text);
  }
  CqScratchFolder m_scratch;
  fs::path m_media = m_scratch / "media";
  fs::path m_table = m_scratch / "mounts";
  CqScopedSetting m_tableSetting{"TAMSO_MOUNT_TABLE", m_table.string()};
  CqScopedSetting m_mediaSetting{"TAMSO_MEDIA_FOLDERS", m_media.string()};
};

}  // namespace

// fnProbeDrive judges one root directly; the cases below reach the same judgement through the
// mount table and a device notice.
TEST_F(DetectCorvaneTest, DrivesWithTheMarkerAndItsConfiguration) {
  const fs::path reader = fnDrive("READER", true, true);
  const fs::path markerOnly = fnDrive("HALF", true, false);
  const fs::path stick = fnDrive("STICK", false, false);
  const fs::path second = fnDrive("READER2", true, true);
  CqDetectCorvane detector;
  EXPECT_TRUE(detector.fnProbeDrive(reader));
  EXPECT_FALSE(detector.fnProbeDrive(markerOnly));
  EXPECT_FALSE(detector.fnProbeDrive(stick));

  // An empty folder means no e-reader is expected, so m_bPresent must be false.
  struct Case {
    std::vector<fs::path> mounted;
    fs::path folder;  // empty: none
  } cases[] = {
      {{}, {}},
      {{reader}, reader / kMarker},
      {{markerOnly}, {}},
      {{reader, stick}, reader / kMarker},  // a stick beside it changes nothing
      {{reader, second}, second / kMarker},  // the last one wins
      {{stick}, {}},
  };
  // One detector serves every case, so each scan must also clear the previous result: after
  // {reader, second} the {stick} case expects no folder.
  for (const Case& c : cases) {
    fnMount(c.mounted);
    // Any volume notice scans every drive again.
    CqDevBroadcastVolume volume;
    // The notice names the stick even when a reader is mounted, and the reader is still found: the
    // scan covers the table, not just the notified root.
    volume.m_root = stick;
    EXPECT_EQ(detector.OnDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<intptr_t>(&volume)), 0);
    EXPECT_EQ(detector.m_bPresent, !c.folder.empty()) << c.mounted.size();
    EXPECT_EQ(detector.m_strDeviceFolder, c.folder);
  }
  // Other events leave the state.
  fnMount({reader});
  // After the last case left no e-reader, the reader is mounted but a non-arrival event must not
  // rescan, so m_bPresent stays false.
  EXPECT_EQ(detector.OnDeviceChange(0x0007, 0), 0);
  EXPECT_FALSE(detector.m_bPresent);
}

TEST_F(DetectCorvaneTest, BooksReachTheDeviceWholeOrNotAtAll) {
  if (!fnHaveTool("zip") || !fnHaveTool("unzip") || !fnHaveTool("cmp")) GTEST_SKIP() << "zip, unzip, cmp needed";
  const fs::path folder = fnDrive("READER", true, true) / kMarker;
  const fs::path shelf = m_scratch / "shelf";
  fs::create_directories(shelf / "OEBPS");
  fnWriteTestFile(shelf / "mimetype", "application/epub+zip");
  fnWriteTestFile(shelf / "OEBPS" / "page.xhtml", std::string(300000, 'x'));
  const fs::path book = shelf / "B0001.epub";
  // mimetype goes in first with no compression, then OEBPS is added; unzip -t later checks the
  // copy is a valid archive, not just equal bytes.
  ASSERT_EQ(fnRunProgram({"sh", "-c", "cd '" + shelf.string() + "' && zip -qX0 B0001.epub mimetype && zip -qr B0001.epub OEBPS"}), 0);

  // A stale copy under the same name shows that a successful send replaces it.
  fnWriteTestFile(folder / "B0001.epub", "an earlier copy");
  // 0 is success; the failures below give 2 for a missing source and 3 for an unusable id or
  // folder.
  ASSERT_EQ(fnSendBookToDevice(book, folder, u"B0001"), 0u);
  EXPECT_EQ(fnRunProgram({"cmp", book.string(), (folder / "B0001.epub").string()}), 0);
  EXPECT_EQ(fnRunProgram({"unzip", "-tq", (folder / "B0001.epub").string()}), 0);

  // Failures keep the earlier copy and leave no partial file.
  EXPECT_EQ(fnSendBookToDevice(shelf / "missing.epub", folder, u"B0001"), 2u);
  // The folder is valid here; the parent step in the id alone makes the send fail.
  EXPECT_EQ(fnSendBookToDevice(book, folder, u"../B0001"), 3u);
  EXPECT_EQ(fnSendBookToDevice(book, {}, u"B0001"), 3u);  // no e-reader
  EXPECT_EQ(fnSendBookToDevice(book, m_scratch / "gone", u"B0001"), 3u);
  EXPECT_FALSE(fs::exists(fs::path("/") / "B0001.epub.part"));
  // Only the book and eBook.cfg may remain, so no failed send left a partial or extra file beside
  // them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B0001.epub", "eBook.cfg"}));
  EXPECT_EQ(fnRunProgram({"cmp", book.string(), (folder / "B0001.epub").string()}), 0);
  EXPECT_FALSE(fs::exists(m_scratch / "B0001.epub"));
}
