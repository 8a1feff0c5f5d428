// The EPUB reading view under the driver: the library opens an installed
// EPUB book, the EPUB movie asks for its items, draws lines and sets
// bookmarks, and closing writes them into the book file, which other tools
// still read; damaged books are refused with their path and lose nothing.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "../library/EpubTestBooks.h"
#include "DialogFixture.h"
#include "DriverTest.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/EpubBook.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

using namespace epub_test;
namespace fs = std::filesystem;

namespace {

CqTamsoViewerDlg* fnMainDialog() { return dynamic_cast<CqTamsoViewerDlg*>(CqWnd::fnFindWindow(u"TamsoViewer")); }

// The EPUB movie's side: what it reads when the program calls it. An item
// handed over is read at once (the path may be empty); the work folder's
// User.xml is read when the folder is handed over.
struct CqEpubMovieSeen {
  struct CqItem {
    std::string id, path, bytes;
    bool exists = false;
    std::string stillThere;  // the earlier items whose files were still there
  };
  std::vector<CqItem> m_arrItems;
  std::vector<std::string> m_arrUserXml;
};

class CqEpubMovieSide : public CqRecordingMovieBackend {
 public:
  explicit CqEpubMovieSide(CqEpubMovieSeen& seen) : m_seen(seen) {}
  using CqItem = CqEpubMovieSeen::CqItem;

  std::u16string fnCallFunction(CqMovieCtrl& ctrl, std::u16string_view request) override {
    const std::string text = fnUtf16ToUtf8(request);
    std::smatch m;
    static const std::regex file("<invoke name='fnSetEpubFile' returntype='xml'><arguments><string>(.*)</string>"
                                 "<string>(.*)</string></arguments></invoke>");
    static const std::regex dir("<invoke name='fnSetEPubDir' .*<string>(.*)</string><string></string>.*");
    if (std::regex_match(text, m, file)) {
      CqItem item{m[1], m[2], "", !std::string(m[2]).empty() && fs::exists(std::string(m[2])), ""};
      for (const CqItem& earlier : m_seen.m_arrItems)
        if (!earlier.path.empty() && fs::exists(earlier.path)) item.stillThere += earlier.id + " ";
      if (item.exists) item.bytes = fnReadTestFile(item.path);
      m_seen.m_arrItems.push_back(item);
    } else if (std::regex_match(text, m, dir)) {
      m_seen.m_arrUserXml.push_back(fnReadTestFile(fs::path(std::string(m[1])) / "User.xml"));
    }
    return CqRecordingMovieBackend::fnCallFunction(ctrl, request);
  }

 private:
  CqEpubMovieSeen& m_seen;
};

class EpubView : public CqDriverTest {
 protected:
  EpubView() {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TAMSO_OPEN_COMMAND", "true", 1);
    theApp.fnReset();
  }
  ~EpubView() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }

  // Runs the program with the script; before the first line the EPUB movie
  // gets its side and the progress range its seed.
  void fnRun(const std::string& name) {
    const fs::path data = TAMSO_TEST_DATA;
    std::vector<std::string> transcript = fnPlay(fnReadLines(data / (name + ".script")), [&] {
      CqEventLoop::fnGet().fnPostTask([&] {
        CqTamsoViewerDlg* dlg = fnMainDialog();
        ASSERT_NE(dlg, nullptr);
        dlg->m_flashEpub.fnSetBackend(std::make_unique<CqEpubMovieSide>(m_seen));
        dlg->m_randomLoading.seed(7);
      });
      theApp.InitInstance({});
    });
    // Texts the movies get name files in the scratch folder; temporary item
    // files have names of their own on every run.
    const std::pair<std::string, std::string> folders[] = {{fnGetDocumentsFolder().string(), "{documents}"},
                                                          {fnGetTempFolder().string(), "{temp}"}};
    for (std::string& line : transcript)
      for (const auto& [folder, token] : folders)
        for (size_t at; (at = line.find(folder)) != std::string::npos;) line.replace(at, folder.size(), token);
    fnCompareWithGolden(transcript, data / (name + ".golden"));
  }

  fs::path fnBookshelf() const { return fnGetDocumentsFolder() / "Tamso/Bookshelf"; }

  // The files of a book, as the other EPUB tests write them.
  const fs::path m_source = m_scratch / "source";
  void fnWriteSource() {
    fnWriteTestFile(m_source / "mimetype", "application/epub+zip");
    fnWriteTestFile(m_source / "META-INF/container.xml", kContainer);
    fnWriteTestFile(m_source / "OEBPS/content.opf", fnOpf("cover-image", "", "dc:title"));
    fnWriteTestFile(m_source / "OEBPS/toc.ncx", kNcx);
    fnWriteTestFile(m_source / "OEBPS/Text/ch1.xhtml", kChapter);
    fnWriteTestFile(m_source / "OEBPS/Images/cover.png", fnFromHex(kPngHex));
  }
  // The publication python's zipfile writes of them (with extra entries).
  fs::path fnPythonBook(const std::string& name, const std::string& extraPython = "") {
    if (!fs::exists(m_source)) fnWriteSource();
    const fs::path epub = m_scratch / name;
    fnMakeEpub(m_scratch, m_source, epub, extraPython);
    return epub;
  }

  // An installed EPUB book: its file in the bookshelf folder and its record.
  void fnInstall(const std::string& id, const fs::path& epub) {
    fs::create_directories(fnBookshelf());
    if (!epub.empty()) fs::copy_file(epub, fnBookshelf() / (id + ".epub"), fs::copy_options::overwrite_existing);
    const std::u16string wid = fnUtf8ToUtf16(id);
    theApp.m_BookshelfMngr.fnAddBook(CqBookData(0, 0, 0, wid, 1, 0, u"Stories", u"", u"A. Writer", u"", u"0.00 MB", u"",
                                                wid + u".tmb", u"", u"", u"", wid + u"_Big.tmb", u"2026/12/14", u"", u""));
  }

  // The user data inside a book file, as python's zipfile and xml.etree
  // read it: one line per chapter, "lines|bookmarks id: child tags".
  std::string fnUserData(const fs::path& epub) {
    auto [rc, text] = fnRunPython(m_scratch,
                                  "import zipfile, sys, xml.etree.ElementTree as E\n"
                                  "r = E.fromstring(zipfile.ZipFile(sys.argv[1]).read('User.xml'))\n"
                                  "for part in r:\n"
                                  "    for c in part:\n"
                                  "        print(part.tag, c.get('id') + ':', ' '.join(x.tag + str(sorted(x.attrib.items())) "
                                  "+ (x.text or '') for x in c))\n",
                                  fnQuote(epub));
    return rc == 0 ? text : "python failed: " + text;
  }

  CqEpubMovieSeen m_seen;
};

const std::string kStillInWork = "~qd";

// The names in the temporary folder that start with "~qd".
std::vector<std::string> fnTempLeftovers() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fnGetTempFolder()))
    if (entry.path().filename().string().starts_with(kStillInWork)) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

// Two books, one written by python's zipfile, one by the zip tool: the
// library opens the first, the movie takes its items, draws and marks; the
// library button closes it into its file; reopened, the movie finds its
// data; opening the second from the EPUB movie writes the first back, as
// does opening the second again; the exit writes the second back.
TEST_F(EpubView, ReadingMarkingAndClosingKeepTheUserData) {
  const fs::path python = fnPythonBook("python.epub");
  const fs::path ziptool = m_scratch / "ziptool.epub";
  ASSERT_EQ(fnRunCommand("cd " + fnQuote(m_source) + " && zip -qX0 " + fnQuote(ziptool) + " mimetype && zip -qrX9 " +
                         fnQuote(ziptool) + " META-INF OEBPS 2>&1")
                .first,
            0);
  fnInstall("B0001", python);
  fnInstall("Z0001", ziptool);
  const fs::path cwd = fs::current_path();

  fnRun("epub-read");

  // Every item reached the movie with its bytes; an unknown id got no path.
  std::map<std::string, std::vector<std::string>> items;
  for (const auto& item : m_seen.m_arrItems) items[item.id].push_back(item.exists ? item.bytes : "<none:" + item.path + ">");
  EXPECT_EQ(items["ch1"], (std::vector<std::string>{kChapter, kChapter, kChapter}));
  EXPECT_EQ(items["cover-image"], std::vector<std::string>{fnFromHex(kPngHex)});
  EXPECT_EQ(items["ncx"], std::vector<std::string>{kNcx});
  EXPECT_EQ(items["nosuch"], std::vector<std::string>{"<none:>"});
  // "MN_EPUB_GET_FILE_FINISH" took the chapter's files; the cover's stayed
  // until the book closed.
  ASSERT_EQ(m_seen.m_arrItems[2].id, "nosuch");
  EXPECT_EQ(m_seen.m_arrItems[1].stillThere, "ch1 ");
  EXPECT_EQ(m_seen.m_arrItems[2].stillThere, "cover-image ");
  // Closing took the rest.
  ASSERT_EQ(m_seen.m_arrItems[4].id, "ch1");
  EXPECT_EQ(m_seen.m_arrItems[4].stillThere, "");

  // At the second opening the movie found the first session's data.
  ASSERT_EQ(m_seen.m_arrUserXml.size(), 4u);
  EXPECT_EQ(m_seen.m_arrUserXml[0].find("chapter"), std::string::npos);
  EXPECT_NE(m_seen.m_arrUserXml[1].find("<line start=\"9\">caf\xc3\xa9</line>"), std::string::npos);
  // Reading the open book again wrote its lines back first.
  EXPECT_NE(m_seen.m_arrUserXml[3].find("<line start=\"5\" />"), std::string::npos);

  // Both books hold their user data, and the tools read them as before.
  EXPECT_EQ(fnUserData(fnBookshelf() / "B0001.epub"),
            "bookmarks ch1: mark[('page', '3')]\n"
            "bookmarks ch2: mark[('page', '8')]\n"
            "lines ch1: line[('end', '4'), ('start', '1')] line[('start', '9')]caf\xc3\xa9\n"
            "lines ch2: line[('start', '2')]\n");
  EXPECT_EQ(fnUserData(fnBookshelf() / "Z0001.epub"), "lines ch1: line[('start', '5')]\n");
  for (const char* book : {"B0001.epub", "Z0001.epub"}) {
    EXPECT_EQ(fnRunCommand("unzip -tqq " + fnQuote(fnBookshelf() / book) + " 2>&1").first, 0) << book;
    EXPECT_FALSE(fs::exists(fnBookshelf() / (std::string(book) + ".tmp"))) << book;
  }
  // The book brought no errors (the publication tests check it) and gains none.
  EXPECT_EQ(fnEpubcheckErrors(fnBookshelf() / "B0001.epub"), "");
  // Nothing is left in the temporary folder, and the current folder stayed.
  EXPECT_EQ(fnTempLeftovers(), std::vector<std::string>{});
  EXPECT_EQ(fs::current_path(), cwd);
}

// Damaged books: entries that would leave the work folder, no container, a
// zip cut short, a record without its file. Each shows its path and text
// 381 (after the publication's own "File Error" where it has one), the
// library stays, and the book file is left byte for byte.
TEST_F(EpubView, DamagedBooksAreRefusedAndKeptAsTheyWere) {
  const fs::path good = fnPythonBook("good.epub");
  const fs::path escape = fnPythonBook("escape.epub",
                                       "    for n in ['../evil.txt', '../../evil.txt', '/tmp/evil-abs.txt', "
                                       "'OEBPS/../../evil2.txt']:\n"
                                       "        z.writestr(n, 'payload')\n");
  fs::remove(m_source / "META-INF/container.xml");
  const fs::path noContainer = fnPythonBook("nocontainer.epub");
  const std::string whole = fnReadTestFile(good);
  const fs::path truncated = m_scratch / "truncated.epub";
  fnWriteTestFile(truncated, whole.substr(0, whole.size() / 2));
  fnInstall("E0001", escape);
  fnInstall("E0002", noContainer);
  fnInstall("E0003", truncated);
  fnInstall("E0004", {});

  fnRun("epub-damaged");

  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "E0001.epub"), fnReadTestFile(escape));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "E0002.epub"), fnReadTestFile(noContainer));
  EXPECT_EQ(fnReadTestFile(fnBookshelf() / "E0003.epub"), fnReadTestFile(truncated));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "E0004.epub"));
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 4);
  for (const fs::path& evil : {fnGetTempFolder().parent_path() / "evil.txt", fnGetTempFolder() / "evil.txt",
                               fs::path("/tmp/evil-abs.txt"), fnGetTempFolder() / "evil2.txt"})
    EXPECT_FALSE(fs::exists(evil)) << evil;
  EXPECT_EQ(fnTempLeftovers(), std::vector<std::string>{});
}

// The book cannot be written back (a folder stands where the new file would
// be written), when it closes and at the exit: the user is told, and the
// book keeps its bytes.
TEST_F(EpubView, AFailedWriteBackLeavesTheBookAsItWas) {
  const fs::path python = fnPythonBook("python.epub");
  for (const char* script : {"epub-unsaved", "epub-unsaved-exit"}) {
    fnInstall("B0001", python);
    fs::create_directories(fnBookshelf() / "B0001.epub.tmp/in-the-way");
    fnRun(script);
    EXPECT_EQ(fnReadTestFile(fnBookshelf() / "B0001.epub"), fnReadTestFile(python)) << script;
    EXPECT_TRUE(fs::exists(fnBookshelf() / "B0001.epub.tmp/in-the-way")) << script;
    theApp.fnReset();
  }
}

// Unit-level edges of the view on a dialog that has started.
class EpubViewDialog : public CqDialogTest {};

TEST_F(EpubViewDialog, ItemsGoOnlyToTheEpubViewAndTheProgressRangeIsSixToNine) {
  const fs::path source = m_scratch / "source";
  fnWriteTestFile(source / "mimetype", "application/epub+zip");
  fnWriteTestFile(source / "META-INF/container.xml", kContainer);
  fnWriteTestFile(source / "OEBPS/content.opf", fnOpf("cover-image", "", "dc:title"));
  fnWriteTestFile(source / "OEBPS/Text/ch1.xhtml", kChapter);
  fnMakeEpub(m_scratch, source, theApp.fnGetFsPath(kPathBookshelf) / "B1.epub");
  auto lines = fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    // Nothing is open: the EPUB words are taken and do nothing.
    for (const char16_t* word : {u"MN_EPUB_GET_FILE", u"MN_EPUB_GET_FILE_FINISH", u"MN_EPUB_LINE", u"MN_EPUB_BOOKMARK"})
      EXPECT_EQ(dlg.fnOnEpubCommand(word, u"ch1,<a/>", 0), 1);
    // Ids that cannot name a file open nothing.
    for (const char16_t* id : {u"", u"../B1", u"a/b"}) EXPECT_EQ(dlg.fnOnEpubCommand(u"MN_READ", id, 0), 1);
    EXPECT_EQ(dlg.m_pEpubBook, nullptr);
    EXPECT_EQ(dlg.fnOnEpubCommand(u"MN_EPUB", u"", 0), 0);

    dlg.fnOnEpubCommand(u"MN_READ", u"B1", 0);
    ASSERT_NE(dlg.m_pEpubBook, nullptr);
    EXPECT_EQ(dlg.m_pEpubBook->m_strStoreId, u"B1");  // the book id stands in for a missing store id
    EXPECT_EQ(dlg.m_nViewMode, kViewEpub);
    EXPECT_EQ(dlg.m_bLibraryMode, 0);
    EXPECT_EQ(dlg.m_strEpubDir, dlg.m_strTempPath + u"~qdB1/");
    EXPECT_EQ(fnGetFileAttributes(fs::path(dlg.m_strEpubWorkFile)),
              kFileAttributeHidden | kFileAttributeNotContentIndexed);
    // Another view is current: the movie's request is taken and nothing is sent.
    dlg.m_bEpubView = 0;
    const size_t before = CqDriver::fnGetActive()->fnGetTranscript().size();
    EXPECT_EQ(dlg.fnOnEpubCommand(u"MN_EPUB_GET_FILE", u"ch1", 0), 1);
    EXPECT_EQ(CqDriver::fnGetActive()->fnGetTranscript().size(), before);
    // Closing writes back and closes even then.
    dlg.fnOnEpubCommand(u"MN_EPUB_LINE", u"c9,<l/>", 0);
    dlg.fnCloseEpub();
    EXPECT_EQ(dlg.m_pEpubBook, nullptr);

    std::map<int, int> seen;
    dlg.m_randomLoading.seed(1);
    for (int i = 0; i < 200; ++i) ++seen[dlg.fnLoadingProgressTop()];
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.begin()->first, 6);
    EXPECT_EQ(seen.rbegin()->first, 9);
  });
  (void)lines;
  auto [rc, text] = fnRunPython(m_scratch,
                                "import zipfile, sys\n"
                                "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('User.xml').decode())\n",
                                fnQuote(theApp.fnGetFsPath(kPathBookshelf) / "B1.epub"));
  EXPECT_NE(text.find("<chapter id=\"c9\">"), std::string::npos) << text;
}
