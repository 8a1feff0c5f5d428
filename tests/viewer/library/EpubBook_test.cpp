/*
 * Tests for opening, unpacking, querying and saving EPUB publications through CqEpubBook. The
 * fixture writes a small book tree under a scratch folder, fnMakeEpub zips it (some tests pass
 * extra python lines that add, name or corrupt entries), and each test opens the result into a
 * work folder that is set before fnOpenEpub. Opening fills the metadata members and the item map,
 * unpacks entries into the work folder and fonts into the fonts folder, and loads or creates
 * User.xml. Chapter updates then change the user data in memory until fnSaveUserXml,
 * fnExportUserXml or fnImportUserXml writes it. Failures reach the message sink, usually as "File
 * Error".
 */
#include "library/EpubBook.h"

#include <gtest/gtest.h>

#include <map>

#include "ScratchFolder.h"
#include "EpubTestBooks.h"
#include "ZipTestHelpers.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using namespace epub_test;

namespace {

// Each test gets a fresh scratch folder: m_source is the unpacked book tree, m_epub the zipped
// book, and m_work the folder it is opened into.
struct CqEpubFixture : ::testing::Test {
  CqScratchFolder m_scratch;
  fs::path m_source = m_scratch / "source";
  fs::path m_epub = m_scratch / "book.epub";
  fs::path m_work = m_scratch / "work";

  // Writes a minimal book: mimetype, container, package document, navigation file, one chapter and
  // a cover image. coverId sets what the cover meta names, extraItems adds manifest markup, and
  // titleTag sets the title element's name, so tests can vary just those parts of the package
  // document.
  void fnWriteBook(const std::string& coverId = "cover-image", const std::string& extraItems = "",
                   const std::string& titleTag = "dc:title") {
    fnWriteTestFile(m_source / "mimetype", "application/epub+zip");
    fnWriteTestFile(m_source / "META-INF/container.xml", kContainer);
    fnWriteTestFile(m_source / "OEBPS/content.opf", fnOpf(coverId, extraItems, titleTag));
    fnWriteTestFile(m_source / "OEBPS/toc.ncx", kNcx);
    fnWriteTestFile(m_source / "OEBPS/Text/ch1.xhtml", kChapter);
    // A 1x1 PNG.
    fnWriteTestFile(m_source / "OEBPS/Images/cover.png", fnFromHex(kPngHex));
  }

  // Manifest ids by entry name.
  static std::map<std::u16string, std::u16string> fnIds(const CqEpubBook& book) {
    std::map<std::u16string, std::u16string> ids;
    // Covers every item in the map, including entries that are not in the manifest, whose id is
    // empty.
    for (const auto& item : book.fnGetItemMap()) ids[item->m_strEntryName] = item->m_strId;
    return ids;
  }
  // The bytes of the item with that id, extracted as the movie gets it.
  static std::string fnExtracted(CqEpubBook& book, std::u16string_view id) {
    fs::path first, second;
    // Only the first of the two paths holds the item's bytes; on failure a marker comes back that
    // no real content can equal.
    if (!book.fnExtractItem(id, first, second)) return "<not extracted>";
    return fnReadTestFile(first);
  }

  // What opening `epub` into `work` showed the user when it failed; "opened"
  // when it did not fail.
  static std::u16string fnRefusal(const fs::path& epub, const fs::path& work) {
    // A fresh book on each call, so no state from an earlier open carries over.
    CqEpubBook book;
    book.fnSetWorkFolder(work);
    std::u16string shown;
    // The sink keeps only the last message shown.
    book.fnSetMessageSink([&](const std::u16string& text) { shown = text; });
    return book.fnOpenEpub(epub) ? u"opened" : shown;
  }

  // Opens the publication, sets one chapter's lines and saves it to `saved`.
  void fnSaveWithLines(std::u16string_view lines, const fs::path& saved) {
    CqEpubBook book;
    book.fnSetWorkFolder(m_work);
    // An ASSERT in a void helper ends only the helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_TRUE(book.fnOpenEpub(m_epub));
    // The argument is "id,markup": the chapter id, a comma, then that chapter's elements.
    book.fnSetChapterLines(lines);
    ASSERT_TRUE(book.fnSaveUserXml(saved));
  }

};

}  // namespace

TEST_F(CqEpubFixture, OpensAPublication) {
  // "DC:Title" shows that the title element is matched whatever its case.
  fnWriteBook("cover-image", "", "DC:Title");
  fnMakeEpub(m_scratch, m_source, m_epub);
  // Kept so the test can show that opening leaves the process's current folder unchanged.
  const fs::path cwd = fs::current_path();
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub)) << fnUtf16ToUtf8(book.fnGetLastError());
  EXPECT_EQ(fs::current_path(), cwd);

  EXPECT_EQ(book.m_strPackageFolder, u"OEBPS");
  EXPECT_EQ(book.m_strPackageFile, u"content.opf");
  // The prefix is the package folder in lower case with a trailing slash; the container prefix is
  // empty because the container sits in the archive's own META-INF.
  EXPECT_EQ(book.m_strPackageFolderPrefix, u"oebps/");
  EXPECT_EQ(book.m_strContainerPrefix, u"");
  EXPECT_EQ(book.m_strTitle, u"Caf\u00e9 Stories");
  EXPECT_EQ(book.m_strCreator, u"A. Writer");
  EXPECT_EQ(book.m_strPublisher, u"Second");
  EXPECT_EQ(book.m_strLanguage, u"en");
  EXPECT_TRUE(book.m_strRights.empty());
  EXPECT_TRUE(book.m_bHasCover);
  EXPECT_EQ(book.m_strCoverId, u"cover-image");
  EXPECT_EQ(book.m_strCoverPath, u"OEBPS/Images/cover.png");
  // The size is shown in MB to two decimals; a book this small shows 0.00.
  EXPECT_EQ(book.m_strSize, u"0.00 MB");

  std::map<std::u16string, std::pair<std::u16string, std::u16string>> ids;
  for (const auto& item : book.fnGetItemMap()) ids[item->m_strEntryName] = {item->m_strId, item->m_strMediaType};
  EXPECT_EQ(ids[u"OEBPS/Text/ch1.xhtml"], (std::pair<std::u16string, std::u16string>{u"ch1", u"application/xhtml+xml"}));
  EXPECT_EQ(ids[u"OEBPS/Images/cover.png"].first, u"cover-image");
  EXPECT_EQ(ids[u"mimetype"].first, u"");
  // Six entries, the six files fnWriteBook writes, whether or not the manifest lists them.
  EXPECT_EQ(book.fnGetItemMap().size(), 6u);

  // Everything is unpacked, and a new User.xml waits in the work folder.
  EXPECT_EQ(fnReadTestFile(m_work / "OEBPS/Text/ch1.xhtml"), kChapter);
  // The user data a fresh open writes: a declaration, content version 1.0, empty bookmarks and
  // lines, indented by four spaces.
  const std::string emptyUser =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<content version=\"1.0\">\n"
      "    <bookmarks />\n"
      "    <lines />\n"
      "</content>\n";
  EXPECT_EQ(fnReadTestFile(m_work / "User.xml"), emptyUser);
  // fnPrintUserXml prints the in-memory document in the same form as the file.
  EXPECT_EQ(book.fnPrintUserXml(), emptyUser);
}

TEST_F(CqEpubFixture, CoverNamingNoItemIsDropped) {
  // The cover meta names an id that no manifest item has.
  fnWriteBook("no-such-item");
  fnMakeEpub(m_scratch, m_source, m_epub);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub));
  EXPECT_FALSE(book.m_bHasCover);
  EXPECT_TRUE(book.m_strCoverPath.empty());
}

// A package document two folders deep: its items and its cover are found
// relative to its own folder.
TEST_F(CqEpubFixture, PackageDocumentInANestedFolder) {
  fnWriteBook();
  // OEBPS is moved out under another name first, since a folder cannot be moved into itself.
  fs::rename(m_source / "OEBPS", m_scratch / "pkg");
  fs::create_directories(m_source / "OEBPS");
  fs::rename(m_scratch / "pkg", m_source / "OEBPS/pkg");
  std::string container = kContainer;
  // Replaces the six characters "OEBPS/" so the container's path becomes OEBPS/pkg/content.opf.
  container.replace(container.find("OEBPS/"), 6, "OEBPS/pkg/");
  fnWriteTestFile(m_source / "META-INF/container.xml", container);
  fnMakeEpub(m_scratch, m_source, m_epub);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub));
  // The package folder keeps only the first path part, and the rest goes into the package file;
  // the prefix holds the whole folder in lower case.
  EXPECT_EQ(book.m_strPackageFolder, u"OEBPS");
  EXPECT_EQ(book.m_strPackageFile, u"pkg/content.opf");
  EXPECT_EQ(book.m_strPackageFolderPrefix, u"oebps/pkg/");
  EXPECT_EQ(book.m_strTitle, u"Caf\u00e9 Stories");
  EXPECT_EQ(book.m_strCoverPath, u"OEBPS/pkg/Images/cover.png");
  EXPECT_EQ(fnIds(book)[u"OEBPS/pkg/Text/ch1.xhtml"], u"ch1");
  EXPECT_EQ(fnExtracted(book, u"ch1"), kChapter);
}

// A container that names no package document: no entry is taken for one,
// and the user data and fonts are still found.
TEST_F(CqEpubFixture, ContainerWithoutPackageDocument) {
  fnWriteBook();
  // The container has an empty rootfiles element.
  fnWriteTestFile(m_source / "META-INF/container.xml",
                  "<?xml version=\"1.0\"?>\n<container version=\"1.0\"><rootfiles/></container>\n");
  fnWriteTestFile(m_source / "User.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<content version=\"1.0\"><bookmarks><chapter "
                  "id=\"c\"><m/></chapter></bookmarks><lines/></content>\n");
  // A font in a folder outside any package, so that font collection is shown to cover the whole
  // archive.
  fnWriteTestFile(m_source / "zz/last.ttf", "last font");
  fnMakeEpub(m_scratch, m_source, m_epub);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub));
  EXPECT_TRUE(book.m_strPackageFile.empty());
  EXPECT_TRUE(book.m_strPackageFolderPrefix.empty());
  EXPECT_TRUE(book.m_strTitle.empty());
  ASSERT_NE(book.fnGetBookmarksNode(), nullptr);
  EXPECT_NE(book.fnGetBookmarksNode()->FirstChildElement("chapter"), nullptr);
  EXPECT_EQ(fnReadTestFile(fnGetFontsFolder() / "last.ttf"), "last font");
}

TEST_F(CqEpubFixture, OpenFailures) {
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  std::u16string shown;
  book.fnSetMessageSink([&](const std::u16string& text) { shown = text; });
  // A missing file fails with some message, its wording not fixed here.
  EXPECT_FALSE(book.fnOpenEpub(m_scratch / "missing.epub"));
  EXPECT_FALSE(shown.empty());
  fnWriteTestFile(m_scratch / "junk.epub", "not a zip at all");
  shown.clear();
  CqEpubBook junk;
  junk.fnSetWorkFolder(m_work);
  junk.fnSetMessageSink([&](const std::u16string& text) { shown = text; });
  EXPECT_FALSE(junk.fnOpenEpub(m_scratch / "junk.epub"));
  // A file that is not a zip fails with "File Error".
  EXPECT_EQ(shown, u"File Error");
}

// A publication with entries that would leave the work folder, or with a
// damaged entry, is refused; nothing lands outside the work folder.
TEST_F(CqEpubFixture, MaliciousPublicationsAreRefused) {
  fnWriteBook();
  // The absolute name points into the scratch folder, where a fault would show.
  const fs::path absolute = m_scratch / "evil-abs.txt";
  // The names, in order: climbing out, an absolute path, climbing after a folder, backslash
  // separators (each "\\\\" here is one backslash in the name), a drive letter, and a name through
  // the link made below.
  fnMakeEpub(m_scratch, m_source, m_epub,
             "    for n in ['../evil.txt', " + fnQuote(absolute) + ", 'OEBPS/../../evil2.txt', 'x\\\\..\\\\..\\\\evil3.txt',\n"
             "              'C:/evil4.txt', 'link/evil5.txt']:\n"
             "        z.writestr(n, 'payload')\n");
  fs::create_directories(m_work);
  fnWriteTestFile(m_scratch / "elsewhere/evil5.txt", "keep");
  // work/link points outside the work folder, so writing through it would overwrite the "keep"
  // file.
  fs::create_directory_symlink(m_scratch / "elsewhere", m_work / "link");
  {
    CqEpubBook book;
    book.fnSetWorkFolder(m_work);
    std::u16string shown;
    book.fnSetMessageSink([&](const std::u16string& text) { shown = text; });
    // The open fails as a whole, yet entries unpacked before the refusal stay readable.
    EXPECT_FALSE(book.fnOpenEpub(m_epub));
    EXPECT_EQ(shown, u"File Error");
    // The sound entries are still there to read.
    EXPECT_EQ(fnReadTestFile(m_work / "OEBPS/Text/ch1.xhtml"), kChapter);
  }
  EXPECT_FALSE(fs::exists(m_scratch / "evil.txt"));
  EXPECT_FALSE(fs::exists(m_scratch / "evil2.txt"));
  EXPECT_FALSE(fs::exists(m_scratch / "evil3.txt"));
  EXPECT_FALSE(fs::exists(absolute));
  // The file behind the link keeps its content.
  EXPECT_EQ(fnReadTestFile(m_scratch / "elsewhere/evil5.txt"), "keep");

  // A bad CRC in one stored entry.
  fnMakeEpub(m_scratch, m_source, m_scratch / "crc.epub",
             "    z.writestr(zipfile.ZipInfo('OEBPS/extra.txt'), 'stored payload text')\n"
             "b = bytearray(open(out, 'rb').read()); at = b.find(b'stored payload')\n"
             "b[at] ^= 0xFF; open(out, 'wb').write(b)\n");
  // A separate work folder, so what lands there comes from this archive alone.
  CqEpubBook damaged;
  damaged.fnSetWorkFolder(m_scratch / "work2");
  EXPECT_FALSE(damaged.fnOpenEpub(m_scratch / "crc.epub"));
  // The entry whose CRC fails is not left behind, while entries before it are.
  EXPECT_FALSE(fs::exists(m_scratch / "work2/OEBPS/extra.txt"));
  EXPECT_TRUE(fs::exists(m_scratch / "work2/OEBPS/Text/ch1.xhtml"));
}

TEST_F(CqEpubFixture, FontsGoToTheProgramsFontsFolder) {
  fnWriteBook();
  fnWriteTestFile(m_source / "OEBPS/Fonts/a.ttf", "font a");
  // An upper-case extension still counts as a font.
  fnWriteTestFile(m_source / "OEBPS/Fonts/b.OTF", "font b from the book");
  // A name that only contains ".ttf" but ends in another extension is not copied.
  fnWriteTestFile(m_source / "OEBPS/Fonts/c.ttf.sh", "not a font");
  fnMakeEpub(m_scratch, m_source, m_epub);
  const fs::path fonts = fnGetFontsFolder();
  // A font already in the fonts folder under the same name is kept, not overwritten.
  fnWriteTestFile(fonts / "b.OTF", "the user's own font");
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub));
  EXPECT_EQ(fnReadTestFile(fonts / "a.ttf"), "font a");
  EXPECT_EQ(fnReadTestFile(fonts / "b.OTF"), "the user's own font");
  EXPECT_FALSE(fs::exists(fonts / "c.ttf.sh"));
}

TEST_F(CqEpubFixture, ChapterUpdates) {
  fnWriteBook();
  fnMakeEpub(m_scratch, m_source, m_epub);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub));

  // The text before the first comma is the chapter id; the rest is parsed as that chapter's
  // elements under lines. The call also writes lineTest.txt to the temp folder.
  book.fnSetChapterLines(u"ch3,<line start=\"1\" end=\"4\"/><line start=\"9\">caf\u00e9</line>");
  EXPECT_EQ(book.m_strCurrentChapterId, u"ch3");
  EXPECT_TRUE(fs::exists(fnGetTempFolder() / "lineTest.txt"));
  // The é is printed as its UTF-8 bytes C3 A9.
  EXPECT_EQ(book.fnPrintUserXml(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<content version=\"1.0\">\n"
            "    <bookmarks />\n"
            "    <lines>\n"
            "        <chapter id=\"ch3\">\n"
            "            <line start=\"1\" end=\"4\" />\n"
            "            <line start=\"9\">caf\xc3\xa9</line>\n"
            "        </chapter>\n"
            "    </lines>\n"
            "</content>\n");

  // The next update of ch3 (ids compare ignoring case) replaces it.
  book.fnSetChapterLines(u"CH3,<line start=\"2\"/>");
  // Bookmarks take the same "id,markup" form, land under bookmarks and write BookmarkTest.txt.
  book.fnSetChapterBookmarks(u"ch1,<mark page=\"7\"/>");
  EXPECT_TRUE(fs::exists(fnGetTempFolder() / "BookmarkTest.txt"));
  const std::string after =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<content version=\"1.0\">\n"
      "    <bookmarks>\n"
      "        <chapter id=\"ch1\">\n"
      "            <mark page=\"7\" />\n"
      "        </chapter>\n"
      "    </bookmarks>\n"
      "    <lines>\n"
      "        <chapter id=\"ch3\">\n"
      "            <line start=\"2\" />\n"
      "        </chapter>\n"
      "    </lines>\n"
      "</content>\n";
  EXPECT_EQ(book.fnPrintUserXml(), after);

  // Markup that does not parse changes nothing; markup without elements
  // empties the chapter.
  book.fnSetChapterLines(u"ch3,<line start=\"3\">");
  EXPECT_EQ(book.fnPrintUserXml(), after);
  // Text with no elements keeps the chapter but empties it, printed as a self-closing element.
  book.fnSetChapterLines(u"ch3,just text");
  EXPECT_NE(book.fnPrintUserXml().find("<chapter id=\"ch3\" />"), std::string::npos);
  // Updates stay in memory until saved or exported.
  EXPECT_EQ(fnReadTestFile(m_work / "User.xml").find("ch1"), std::string::npos);
}

TEST_F(CqEpubFixture, ItemsAsTemporaryFiles) {
  fnWriteBook();
  fnMakeEpub(m_scratch, m_source, m_epub);
  fs::path first, second;
  {
    CqEpubBook book;
    book.fnSetWorkFolder(m_work);
    ASSERT_TRUE(book.fnOpenEpub(m_epub));
    // An unknown id fails and leaves the first path empty.
    EXPECT_FALSE(book.fnExtractItem(u"nothing", first, second));
    EXPECT_TRUE(first.empty());
    ASSERT_TRUE(book.fnExtractItem(u"ch1", first, second));
    // Item files go to the temp folder with names that start with "~qd".
    EXPECT_EQ(first.parent_path(), fnGetTempFolder());
    EXPECT_EQ(first.filename().string().substr(0, 3), "~qd");
    EXPECT_EQ(fnReadTestFile(first), kChapter);
    EXPECT_TRUE(fs::exists(second));
    // fnDeleteItemFiles removes both files made for that id.
    book.fnDeleteItemFiles(u"ch1");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    // The cover's files are left for the book's destructor to remove.
    ASSERT_TRUE(book.fnExtractItem(u"cover-image", first, second));
  }
  // The book removes what is left when it goes.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

// Saving writes the work folder back: "mimetype" first and stored, the user
// data inside, peers and epubcheck content, and the book opens again.
TEST_F(CqEpubFixture, SavesThePublicationBack) {
  fnWriteBook();
  fnMakeEpub(m_scratch, m_source, m_epub);
  const fs::path saved = m_scratch / "saved.epub";
  // An old file at the target is replaced; the .tmp path next to it must be gone afterwards.
  fnWriteTestFile(saved, "the old book");
  ASSERT_NO_FATAL_FAILURE(fnSaveWithLines(u"ch1,<line start=\"5\"/>", saved));
  EXPECT_FALSE(fs::exists(m_scratch / "saved.epub.tmp"));
  std::string bytes = fnReadTestFile(saved);
  ASSERT_GT(bytes.size(), 60u);
  // A zip local header has 30 fixed bytes before the name: byte 8 starts the method (0 is stored)
  // and bytes 28 to 29 the extra field length, so with no extra field the content begins at 38.
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes[8], 0);  // stored
  EXPECT_EQ(bytes.substr(28, 2), std::string(2, '\0'));  // no extra field
  EXPECT_EQ(bytes.substr(30 + 8, 20), "application/epub+zip");
  // unzip -t checks every entry's CRC; exit status 0 means all passed.
  EXPECT_EQ(fnRunCommand("unzip -t -qq " + fnQuote(saved) + " 2>&1").first, 0);
  auto [rc, listing] = fnRunPython(m_scratch,
                                   "import zipfile, sys\n"
                                   "print(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))\n",
                                   fnQuote(saved));
  // After mimetype the names come in byte order, upper case before lower case, with User.xml among
  // them.
  EXPECT_EQ(listing,
            "mimetype META-INF/container.xml OEBPS/Images/cover.png OEBPS/Text/ch1.xhtml OEBPS/content.opf "
            "OEBPS/toc.ncx User.xml\n");

  {
    CqEpubBook again;
    again.fnSetWorkFolder(m_scratch / "work-again");
    ASSERT_TRUE(again.fnOpenEpub(saved));
    EXPECT_NE(again.fnPrintUserXml().find("<line start=\"5\" />"), std::string::npos);
    EXPECT_EQ(again.m_strTitle, u"Caf\u00e9 Stories");
  }

  // The source book has no epubcheck errors, and saving must add none.
  const std::string before = fnEpubcheckErrors(m_epub);
  EXPECT_EQ(before, "");
  EXPECT_EQ(fnEpubcheckErrors(saved), before);
}

TEST_F(CqEpubFixture, FailedSavesLeaveTheTargetAlone) {
  fnWriteBook();
  fnMakeEpub(m_scratch, m_source, m_epub);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  std::u16string shown;
  book.fnSetMessageSink([&](const std::u16string& text) { shown = text; });
  ASSERT_TRUE(book.fnOpenEpub(m_epub));

  // The temporary archive cannot be made.
  const fs::path target = m_scratch / "target.epub";
  fnWriteTestFile(target, "original");
  // A non-empty folder at the temporary archive's path keeps the archive from being made.
  fs::create_directories(m_scratch / "target.epub.tmp/x");
  EXPECT_FALSE(book.fnSaveUserXml(target));
  EXPECT_EQ(shown, u"File Error");
  EXPECT_EQ(fnReadTestFile(target), "original");
  fs::remove_all(m_scratch / "target.epub.tmp");

  // The walk fails half way: a name too long for an item.
  fs::path deep = m_work;
  // Three folders with 200-character names make a path the walk cannot store, so saving stops part
  // way and the target keeps its old content.
  for (int i = 0; i < 3; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  fnWriteTestFile(deep / "f.txt", "x");
  EXPECT_FALSE(book.fnSaveUserXml(target));
  EXPECT_EQ(fnReadTestFile(target), "original");
  EXPECT_FALSE(fs::exists(m_scratch / "target.epub.tmp"));
}

TEST_F(CqEpubFixture, UserDataFromThePublicationAndExchange) {
  fnWriteBook();
  fnWriteTestFile(m_source / "User.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<content version=\"1.0\"><bookmarks><chapter "
                  "id=\"c\"><m/></chapter></bookmarks><lines/></content>\n");
  fnMakeEpub(m_scratch, m_source, m_epub);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub));
  // The User.xml that came with the publication was loaded, not replaced by an empty one.
  ASSERT_NE(book.fnGetBookmarksNode(), nullptr);
  ASSERT_NE(book.fnGetLinesNode(), nullptr);
  EXPECT_NE(book.fnGetBookmarksNode()->FirstChildElement("chapter"), nullptr);

  const fs::path exported = m_scratch / "export.xml";
  ASSERT_TRUE(book.fnExportUserXml(exported));
  // The exported file holds exactly what fnPrintUserXml prints.
  EXPECT_EQ(fnReadTestFile(exported), book.fnPrintUserXml());

  // A file that is not XML is not taken, and nothing changes.
  fnWriteTestFile(m_scratch / "bad.xml", "<content><bookmarks>");
  // An import that does not parse returns false and keeps the current document.
  EXPECT_FALSE(book.fnImportUserXml(m_scratch / "bad.xml"));
  EXPECT_EQ(book.fnPrintUserXml(), fnReadTestFile(exported));

  fnWriteTestFile(m_scratch / "other.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<content version=\"1.0\"><bookmarks/><lines><chapter "
                  "id=\"z\"/></lines></content>\n");
  // A successful import replaces both bookmarks and lines, and writes User.xml to the work folder
  // at once.
  ASSERT_TRUE(book.fnImportUserXml(m_scratch / "other.xml"));
  EXPECT_EQ(book.fnGetBookmarksNode()->FirstChildElement(), nullptr);
  EXPECT_NE(book.fnGetLinesNode()->FirstChildElement("chapter"), nullptr);
  EXPECT_NE(fnReadTestFile(m_work / "User.xml").find("id=\"z\""), std::string::npos);
}

// User data that does not parse (here a mistyped end tag) is neither
// understood nor lost: the saved publication carries the file as it came.
TEST_F(CqEpubFixture, UnreadableUserDataIsKept) {
  fnWriteBook();
  // The bookmarks end tag is misspelt, so the whole file fails to parse.
  const std::string broken =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<content version=\"1.0\"><bookmarks><chapter id=\"c\"><m/></chapter>"
      "</bookmarkz><lines><chapter id=\"d\"><l a=\"1\"/></chapter></lines></content>\n";
  fnWriteTestFile(m_source / "User.xml", broken);
  fnMakeEpub(m_scratch, m_source, m_epub);
  const fs::path saved = m_scratch / "saved.epub";
  // Saving after a lines update still writes the unparsed file's bytes.
  ASSERT_NO_FATAL_FAILURE(fnSaveWithLines(u"d,<l a=\"2\"/>", saved));
  auto [rc, text] = fnRunPython(m_scratch,
                                "import zipfile, sys\n"
                                "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('User.xml').decode())\n",
                                fnQuote(saved));
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(text, broken);
}

// User data stored as "user.xml" is saved back under that name: the saved
// publication holds one user data file, with the update in it.
TEST_F(CqEpubFixture, UserDataSpeltInLowerCaseIsSavedInPlace) {
  fnWriteBook();
  // The user data is named in lower case.
  fnWriteTestFile(m_source / "user.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<content version=\"1.0\"><bookmarks/><lines/></content>\n");
  fnMakeEpub(m_scratch, m_source, m_epub);
  const fs::path saved = m_scratch / "saved.epub";
  ASSERT_NO_FATAL_FAILURE(fnSaveWithLines(u"ch1,<line start=\"5\"/>", saved));
  auto [rc, listing] = fnRunPython(m_scratch,
                                   "import zipfile, sys\n"
                                   "print(' '.join(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if 'user' in n.lower()))\n",
                                   fnQuote(saved));
  // Exactly one user data entry, under the lower-case name.
  EXPECT_EQ(listing, "user.xml\n");
  CqEpubBook again;
  again.fnSetWorkFolder(m_scratch / "work-again");
  ASSERT_TRUE(again.fnOpenEpub(saved));
  EXPECT_NE(again.fnPrintUserXml().find("<line start=\"5\" />"), std::string::npos);
}

// Addresses of the package document are URLs relative to it.
TEST(EpubHref, ResolvesAgainstThePackageFolder) {
  // Each case is a package folder with its slash, an address, and the archive name it resolves to.
  // Dot segments are applied, percent escapes decoded (a bad one stays as written), and fragment
  // and query dropped; a leading slash means the archive root. Climbing above the root, a URL with
  // a scheme, or a fragment alone give empty.
  const struct {
    std::u16string_view base, href, resolved;
  } cases[] = {
      {u"OEBPS/", u"Text/ch1.xhtml", u"OEBPS/Text/ch1.xhtml"},
      {u"OEBPS/", u"../Images/cover.jpg", u"Images/cover.jpg"},
      {u"OEBPS/", u"Text%20A.xhtml", u"OEBPS/Text A.xhtml"},
      {u"OEBPS/", u"./B.xhtml#start", u"OEBPS/B.xhtml"},
      {u"OEBPS/", u"caf%C3%A9.xhtml?x=1", u"OEBPS/caf\u00e9.xhtml"},
      {u"OEBPS/", u"%zz.xhtml", u"OEBPS/%zz.xhtml"},
      {u"", u"a/./b/../c.xhtml", u"a/c.xhtml"},
      {u"OEBPS/", u"/Root.xhtml", u"Root.xhtml"},
      {u"OEBPS/", u"../../up.xhtml", u""},
      {u"OEBPS/", u"http://example.com/x.xhtml", u""},
      {u"OEBPS/", u"#only", u""},
  };
  // "../Images/cover.jpg" against "OEBPS/": the ".." removes OEBPS, giving "Images/cover.jpg";
  // "../../up.xhtml" climbs once more than there are folders and gives empty.
  for (const auto& c : cases)
    EXPECT_EQ(fnEpubResolveHref(c.base, c.href), c.resolved) << fnUtf16ToUtf8(c.href);
}

// A publication as python's zipfile writes one with prefixed elements
// ("opf:package", "opf:metadata", "dc:title") and manifest addresses that
// climb, escape and point into the document: the title, every item and the
// cover are found.
TEST_F(CqEpubFixture, PrefixedElementsAndRelativeAddresses) {
  fnWriteTestFile(m_source / "mimetype", "application/epub+zip");
  // Container elements carry the ocf: prefix.
  fnWriteTestFile(m_source / "META-INF/container.xml",
                  "<?xml version=\"1.0\"?><ocf:container version=\"1.0\" "
                  "xmlns:ocf=\"urn:oasis:names:tc:opendocument:xmlns:container\"><ocf:rootfiles>"
                  "<ocf:rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                  "</ocf:rootfiles></ocf:container>");
  // Package, metadata, manifest and spine all carry the opf: prefix.
  fnWriteTestFile(m_source / "OEBPS/content.opf",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n"
                  "<opf:metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Prefixed</dc:title>"
                  "<dc:creator>A. Writer</dc:creator><opf:meta name=\"cover\" content=\"cover\"/></opf:metadata>\n"
                  "<opf:manifest>"
                  "<opf:item id=\"cover\" href=\"../Images/cover.png\" media-type=\"image/png\"/>"
                  "<opf:item id=\"a\" href=\"Text%20A.xhtml\" media-type=\"application/xhtml+xml\"/>"
                  "<opf:item id=\"b\" href=\"./B.xhtml#start\" media-type=\"application/xhtml+xml\"/>"
                  "</opf:manifest><opf:spine><opf:itemref idref=\"a\"/></opf:spine></opf:package>\n");
  fnWriteTestFile(m_source / "OEBPS/Text A.xhtml", kChapter);
  fnWriteTestFile(m_source / "OEBPS/B.xhtml", "<html><body><p id=\"start\">B</p></body></html>");
  // The cover lies outside OEBPS, reached through the manifest's "../".
  fnWriteTestFile(m_source / "Images/cover.png", fnFromHex(kPngHex));
  // A look-alike the container search must not take.
  fnWriteTestFile(m_source / "old/META-INF/container.xml.bak", "<broken");
  fnMakeEpub(m_scratch, m_source, m_epub);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub)) << fnUtf16ToUtf8(book.fnGetLastError());
  EXPECT_EQ(book.m_strTitle, u"Prefixed");
  EXPECT_EQ(book.m_strCreator, u"A. Writer");
  // The container prefix stays empty; the look-alike under old/ was not taken.
  EXPECT_EQ(book.m_strContainerPrefix, u"");
  EXPECT_TRUE(book.m_bHasCover);
  EXPECT_EQ(book.m_strCoverPath, u"Images/cover.png");
  auto ids = fnIds(book);
  EXPECT_EQ(ids[u"Images/cover.png"], u"cover");
  EXPECT_EQ(ids[u"OEBPS/Text A.xhtml"], u"a");
  EXPECT_EQ(ids[u"OEBPS/B.xhtml"], u"b");
  EXPECT_EQ(fnExtracted(book, u"a"), kChapter);
}

// bsdtar writes a "./" entry first and "./" before every name: such a
// publication opens like any other.
TEST_F(CqEpubFixture, DotEntriesOfBsdtar) {
  fnWriteBook();
  const fs::path epub = m_scratch / "bsdtar.epub";
  // bsdtar archives ".", so every name begins with "./".
  ASSERT_EQ(fnRunCommand("cd " + fnQuote(m_source) + " && bsdtar --format zip -cf " + fnQuote(epub) + " . 2>&1").first, 0);
  // Confirms the "./" entry is in the archive, so the case below is really tested.
  ASSERT_NE(fnRunCommand("unzip -Z1 " + fnQuote(epub)).second.find("./\n"), std::string::npos);
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(epub)) << fnUtf16ToUtf8(book.fnGetLastError());
  EXPECT_EQ(book.m_strTitle, u"Caf\u00e9 Stories");
  // The prefix matches a plain archive's: the leading "./" plays no part in it.
  EXPECT_EQ(book.m_strPackageFolderPrefix, u"oebps/");
  EXPECT_TRUE(book.m_bHasCover);
  EXPECT_EQ(book.m_strCoverPath, u"OEBPS/Images/cover.png");
  EXPECT_EQ(fnExtracted(book, u"ch1"), kChapter);
  EXPECT_EQ(fnReadTestFile(m_work / "OEBPS/Text/ch1.xhtml"), kChapter);
}

// A small publication that would unpack into far more than it could hold
// is refused before anything is unpacked.
TEST_F(CqEpubFixture, UnpackingIsBounded) {
  fnWriteBook();
  // 64 MB of zeros deflate to about 64 KB: a ratio near 1000.
  fnMakeEpub(m_scratch, m_source, m_epub,
             "    z.writestr('OEBPS/padding.txt', bytes(64 << 20))\n");
  // The archive is under 1 MiB though it unpacks to 64 MiB.
  ASSERT_LT(fs::file_size(m_epub), 1u << 20);
  EXPECT_EQ(fnRefusal(m_epub, m_work), u"File Error");
  // Not even the package document was unpacked, so the check ran before any unpacking.
  EXPECT_FALSE(fs::exists(m_work / "OEBPS/padding.txt"));
  EXPECT_FALSE(fs::exists(m_work / "OEBPS/content.opf"));
}

// A publication whose User.xml, container or package document is a folder
// entry is refused with the usual message: no parser is handed a folder.
TEST_F(CqEpubFixture, DocumentsThatAreFoldersAreRefused) {
  // Each round stores a folder entry (a name ending in "/") where one of these documents is
  // expected.
  for (const char* folder : {"User.xml/", "META-INF/container.xml/", "OEBPS/content.opf/"}) {
    SCOPED_TRACE(folder);
    // Each round uses its own scratch folder for the archive and the work folder, while m_source
    // is rebuilt.
    CqScratchFolder scratch;
    fs::remove_all(m_source);
    fnWriteBook();
    // The regular file is removed, so only the folder entry carries that name; fnWriteBook writes
    // no User.xml, so that case needs no removal.
    if (std::string_view(folder) == "META-INF/container.xml/") fs::remove(m_source / "META-INF/container.xml");
    if (std::string_view(folder) == "OEBPS/content.opf/") fs::remove(m_source / "OEBPS/content.opf");
    const fs::path epub = scratch / "f.epub";
    fnMakeEpub(scratch, m_source, epub, std::string("    z.writestr('") + folder + "', '')\n");
    EXPECT_EQ(fnRefusal(epub, scratch / "work"), u"File Error");
  }
}

// Package documents nested deeper than any real one (written by python) are
// not parsed: the publication opens as one without a package document.
TEST_F(CqEpubFixture, DeeplyNestedPackageDocumentsAreNotParsed) {
  fnWriteBook();
  fs::remove(m_source / "OEBPS/content.opf");
  // Sixty thousand metadata elements nested inside each other.
  fnMakeEpub(m_scratch, m_source, m_epub,
             "    z.writestr('OEBPS/content.opf', '<package>' + '<metadata>' * 60000 + '</metadata>' * 60000 + "
             "'</package>')\n");
  CqEpubBook book;
  book.fnSetWorkFolder(m_work);
  ASSERT_TRUE(book.fnOpenEpub(m_epub));
  // The title stays empty: the book opened as one without a package document.
  EXPECT_TRUE(book.m_strTitle.empty());
}
