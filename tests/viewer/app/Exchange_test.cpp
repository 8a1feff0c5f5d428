// Exchange files under the driver: a book's annotations and voice notes
// exported in one data folder and imported into another with identical
// book files; exchange files python writes refused for another book, an
// unknown book, another version or a short file, changing nothing; the
// user data of an open EPUB publication out (read by xml.etree) and in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../library/PackageBytes.h"
#include "../library/ShelfTestHelpers.h"
#include "DialogFixture.h"
#include "DriverTest.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/EpubBook.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"

using namespace package_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

CqTamsoViewerDlg* fnMainDialog() { return dynamic_cast<CqTamsoViewerDlg*>(CqWnd::fnFindWindow(u"TamsoViewer")); }

class Exchange : public CqDriverTest {
 protected:
  Exchange() {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TAMSO_OPEN_COMMAND", "true", 1);
    theApp.fnReset();
  }
  ~Exchange() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }

  // Runs the program with the script; `setUp` runs on the dialog once it is
  // up.
  void fnRun(const std::string& name, const std::function<void(CqTamsoViewerDlg&)>& setUp) {
    const fs::path documents = m_dataA;
    theApp.fnReset();
    const fs::path data = TAMSO_TEST_DATA;
    std::vector<std::string> transcript = fnPlay(fnReadLines(data / (name + ".script")), [&] {
      CqEventLoop::fnGet().fnPostTask([&] {
        CqTamsoViewerDlg* dlg = fnMainDialog();
        ASSERT_NE(dlg, nullptr);
        setUp(*dlg);
      });
      theApp.InitInstance({});
    });
    for (std::string& line : transcript)
      for (size_t at; (at = line.find(documents.string())) != std::string::npos;)
        line.replace(at, documents.string().size(), "{documents}");
    fnCompareWithGolden(transcript, data / (name + ".golden"));
  }

  // Installs a package of that book, as the library would have it.
  void fnInstall(CqTamsoViewerDlg& dlg, const std::u16string& id) {
    CqPackageSpec spec;
    spec.id = id;
    const auto bytes = fnBuildPackage(spec);
    fnWriteTestFile(m_scratch / "book.tmb", std::string(bytes.begin(), bytes.end()));
    // The package stays in the bookshelf folder, where opening the book
    // reads it.
    fnWriteTestFile(fnShelf() / (id + u".tmb"), std::string(bytes.begin(), bytes.end()));
    std::u16string outName;
    ASSERT_TRUE(dlg.fnImportBookPackage((m_scratch / "book.tmb").u16string(), outName, false));
    dlg.m_strBookId.clear();
  }

  static void fnOpenBook(CqTamsoViewerDlg& dlg, const std::u16string& id) {
    dlg.m_strBookId = theApp.m_strOpenBookId = id;
    dlg.m_bLibraryMode = 0;
    dlg.m_bReaderView = 1;
    dlg.m_nViewMode = kViewReader;
    dlg.m_nCurrentPage = 4;
    dlg.fnLoadAnnotations();
  }

  static fs::path fnShelf() { return theApp.fnGetFsPath(kPathBookshelf); }

  // Runs python with the script text and arguments; its output.
  std::string fnPython(const std::string& script, const std::string& args) {
    fnWriteTestFile(m_scratch / "script.py", script);
    auto [out, status] = fnRunCommand("python3 " + (m_scratch / "script.py").string() + " " + args + " 2>&1");
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // An exchange file written by python's struct module.
  void fnPythonExchange(const fs::path& out, uint32_t version, const std::string& id, const std::vector<std::string>& blobs) {
    std::string args = std::to_string(version) + " '" + id + "' " + out.string();
    for (const auto& blob : blobs) args += " '" + fnHex(blob) + "'";
    fnPython(
        "import struct, sys\n"
        "version, bid, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]\n"
        "units = bid.encode('utf-16-le')\n"
        "data = struct.pack('<II', version, len(units) // 2) + units\n"
        "for blob in sys.argv[4:]:\n"
        "    b = bytes.fromhex(blob)\n"
        "    data += struct.pack('<I', len(b)) + b\n"
        "open(out, 'wb').write(data)\n",
        args);
  }

  // The blobs of an exchange file as python's struct module reads them:
  // "version id blob,blob,...".
  std::string fnPythonRead(const fs::path& file) {
    return fnPython(
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "v, n = struct.unpack_from('<II', d)\n"
        "u = d[8:8 + 2 * n].decode('utf-16-le').rstrip('\\0'); p = 8 + 2 * n\n"
        "blobs = []\n"
        "while p < len(d):\n"
        "    (m,) = struct.unpack_from('<I', d, p); blobs.append(d[p + 4:p + 4 + m].hex()); p += 4 + m\n"
        "print(v, u, ','.join(blobs), end='')\n",
        file.string());
  }

  static std::string fnHex(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
      static const char* digits = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex;
  }

  fs::path m_dataA = m_scratch / "documents";
};

}  // namespace

TEST_F(Exchange, AnnotationsAndVoiceNotesMoveToAnotherDataFolder) {
  // Data folder A: the open book's drawings and notes, and its voice movie
  // (a movie ffmpeg made).
  auto [out, status] = fnRunCommand("ffmpeg -loglevel error -y -f lavfi -i color=c=blue:s=16x16:d=0.2 -r 5 -f swf " +
                                    (m_scratch / "voice.swf").string() + " 2>&1");
  ASSERT_EQ(status, 0) << out;
  fs::create_directories(m_dataA / "out");
  fnRun("exchange-export", [&](CqTamsoViewerDlg& dlg) {
    fnInstall(dlg, kId);
    CqDrawDataList drawings;
    drawings.fnSetDrawData(u"3<svg w=\"1\"/>");
    drawings.fnSaveDrawData(fnShelf() / (kId8 + ".drw"));
    CqTextDataList notes;
    notes.fnSetTextData(u"5<obj<10<20<Caf\u00e9<note");
    notes.fnSaveTextData(fnShelf() / (kId8 + ".txd"));
    fs::copy_file(m_scratch / "voice.swf", fnShelf() / (kId8 + ".vrf"));
    fnOpenBook(dlg, kId);
  });
  // The first data folder goes aside; the second starts empty.
  const fs::path first = m_scratch / "documents-first";
  fs::rename(m_dataA, first);
  const fs::path shelfA = first / "Tamso" / "Bookshelf";
  const std::string drw = fnReadTestFile(shelfA / (kId8 + ".drw"));
  const std::string txd = fnReadTestFile(shelfA / (kId8 + ".txd"));
  const std::string vrf = fnReadTestFile(shelfA / (kId8 + ".vrf"));
  ASSERT_FALSE(drw.empty());
  EXPECT_EQ(fnPythonRead(first / "out/k.tmbn"), "1 " + kId8 + " " + fnHex(drw) + "," + fnHex(txd));
  EXPECT_EQ(fnPythonRead(first / "out/k.tmbv"), "1 " + kId8 + " " + fnHex(vrf));
  EXPECT_EQ(std::distance(fs::directory_iterator(first / "out"), fs::directory_iterator()), 2);

  // Data folder B has the book without annotations: both files come in
  // (without a question), then the voice file again (replacing it is asked).
  fs::create_directories(m_dataA);
  fs::copy_file(first / "out/k.tmbn", m_dataA / "k.tmbn");
  fs::copy_file(first / "out/k.tmbv", m_dataA / "k.tmbv");
  fnRun("exchange-import", [&](CqTamsoViewerDlg& dlg) { fnInstall(dlg, kId); });
  const fs::path shelfB = m_dataA / "Tamso" / "Bookshelf";
  EXPECT_EQ(fnReadTestFile(shelfB / (kId8 + ".drw")), drw);
  EXPECT_EQ(fnReadTestFile(shelfB / (kId8 + ".txd")), txd);
  EXPECT_EQ(fnReadTestFile(shelfB / (kId8 + ".vrf")), vrf);
}

TEST_F(Exchange, RefusedFilesChangeNothingAndTheOpenBookKeepsWhatCameIn) {
  fs::create_directories(m_dataA);
  fnPythonExchange(m_dataA / "other.tmbn", 1, "B2", {"x", "y"});
  fnPythonExchange(m_dataA / "unknown.tmbn", 1, "Nobody", {"x", "y"});
  fnPythonExchange(m_dataA / "v2.tmbn", 2, kId8, {"x", "y"});
  fnPythonExchange(m_dataA / "escape.tmbn", 1, "../" + kId8, {"x", "y"});
  fnPythonExchange(m_dataA / "short.tmbn", 1, kId8, {"drawings", "notes"});
  const std::string whole = fnReadTestFile(m_dataA / "short.tmbn");
  fnWriteTestFile(m_dataA / "short.tmbn", whole.substr(0, whole.size() - 2));
  fnPythonExchange(m_dataA / "k.tmbv", 1, kId8, {"new voice"});
  // Annotations of the open book itself, in the files' own form.
  CqDrawDataList drawings;
  drawings.fnSetDrawData(u"2<imported/>");
  drawings.fnSaveDrawData(m_scratch / "in.drw");
  CqTextDataList notes;
  notes.fnSetTextData(u"2<o<1<2<imported note");
  notes.fnSaveTextData(m_scratch / "in.txd");
  const std::string drw = fnReadTestFile(m_scratch / "in.drw"), txd = fnReadTestFile(m_scratch / "in.txd");
  fnPythonExchange(m_dataA / "k.tmbn", 1, kId8, {drw, txd});
  fnRun("exchange-refuse", [&](CqTamsoViewerDlg& dlg) {
    fnInstall(dlg, kId);
    fnInstall(dlg, u"B2");
    fnWriteTestFile(fnShelf() / (kId8 + ".vrf"), "old voice");
    fnOpenBook(dlg, kId);
  });
  const fs::path shelf = m_dataA / "Tamso" / "Bookshelf";
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".vrf")), "old voice");
  for (const std::string& name : std::vector<std::string>{"B2.drw", "B2.txd", "Nobody.drw", "../" + kId8 + ".drw"})
    EXPECT_FALSE(fs::exists(shelf / name)) << name;
  // The open book's own file came in, and closing the book kept it.
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".drw")), drw);
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".txd")), txd);
}

TEST_F(Exchange, EpubUserDataGoesOutAndComesBack) {
  fs::create_directories(m_dataA);
  fnWriteTestFile(m_dataA / "theirs.xml",
                  "<?xml version=\"1.0\"?><content version=\"1.0\"><bookmarks><bookmark id=\"ch2\"/></bookmarks>"
                  "<lines/></content>");
  fnWriteTestFile(m_dataA / "notxml.xml", "<content");
  CqEpubBook* book = nullptr;
  fnRun("exchange-epub", [&](CqTamsoViewerDlg& dlg) {
    auto epub = std::make_unique<CqEpubBook>();
    epub->fnSetWorkFolder(m_scratch / "epub-work");
    ASSERT_TRUE(epub->fnOpenUserXml({}));
    epub->fnSetChapterBookmarks(u"ch1,<bookmark id=\"ch1\" page=\"3\"/>");
    book = epub.get();
    dlg.m_pEpubBook = std::move(epub);
  });
  (void)book;
  EXPECT_EQ(fnPython("import sys, xml.etree.ElementTree as E\n"
                     "r = E.parse(sys.argv[1]).getroot()\n"
                     "print(r.tag, [c.tag for c in r], [b.get('id') for b in r.iter('bookmark')], end='')\n",
                     (m_dataA / "user.xml").string()),
            "content ['bookmarks', 'lines'] ['ch1']");
  // The imported data became the publication's own.
  EXPECT_NE(fnReadTestFile(m_scratch / "epub-work/User.xml").find("ch2"), std::string::npos);
}

// Without a publication the EPUB words are taken and only stop the speech.
class ExchangeDialog : public CqDialogTest {};

TEST_F(ExchangeDialog, EpubWordsWithoutAPublicationOnlyStopTheSpeech) {
  const auto lines = fnWithDialog([](CqTamsoViewerDlg& dlg) {
    EXPECT_EQ(dlg.fnOnImportExportCommand(u"MN_IMPORT_EPUB", u""), 1);
    EXPECT_EQ(dlg.fnOnImportExportCommand(u"MN_EXPORT_EPUB", u""), 1);
    EXPECT_EQ(dlg.fnOnImportExportCommand(u"MN_IMPORT", u""), 0);
  });
  // The reader movie is told; nothing was spoken, so no voice is purged.
  EXPECT_EQ(lines, (std::vector<std::string>{"movie 1039 play StopTTS", "movie 1039 play StopTTS"}));
}
