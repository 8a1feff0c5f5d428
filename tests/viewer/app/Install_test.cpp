// The main dialog's installers and XML writers: what the dialog keeps of a
// package (version flags, service bases, book id) and the messages it
// shows; the annotation XML of the open book from its files; the headers
// in tag 998 of a movie (ffmpeg's, the tag put in by python).
#include <gtest/gtest.h>

#include <filesystem>

#include "../library/PackageBytes.h"
#include "../library/RecordBytes.h"
#include "../library/ShelfTestHelpers.h"
#include "AppFixture.h"
#include "app/ErrorMessageBox.h"
#include "app/TamsoViewerDlg.h"
#include "platform/MessageBox.h"

using namespace package_test;
using namespace shelf_test;
namespace fs = std::filesystem;

namespace {

using D = CqTamsoViewerDlg;

// Fixture for the dialog's installers: every dialog opened during a test is ended at once with
// IDOK, the text of each error box is appended to m_arrShown in the order shown, and every message
// box is answered with IDOK, so no test waits on a modal window.
class DialogInstall : public CqAppTest {
 protected:
  DialogInstall()
      : m_dialogs([this](CqDialog& dialog) {
          // Only error boxes are recorded; any other dialog is just closed.
          if (auto* box = dynamic_cast<CqErrorMeaasgeBox*>(&dialog)) m_arrShown.push_back(box->fnGetText());
          dialog.EndDialog(IDOK);
        }) {}

  // All calls with the default name write the same file, so each call replaces the package the
  // previous one wrote.
  std::u16string fnWrite(const CqPackageSpec& spec, const std::string& name = "p.tmb") {
    const auto bytes = fnBuildPackage(spec);
    fnWriteTestFile(m_scratch / name, std::string(bytes.begin(), bytes.end()));
    return (m_scratch / name).u16string();
  }

  CqScopedDialogResponder m_dialogs;
  CqScopedMessageBoxResponder m_boxes{fnAnswerAtOnce([](const CqMessageBox&) { return IDOK; })};
  std::vector<std::u16string> m_arrShown;
  D m_dlg;
};

}  // namespace

// The third argument true reads only the header: the flags and service bases change, but no book
// is installed.
TEST_F(DialogInstall, HeaderOnlyKeepsTheFlagsAndBasesOfTheLastPackage) {
  CqPackageSpec spec;
  spec.version = kBookVersion40001;
  std::u16string outName = u"untouched";
  // Set beforehand so the test shows that an import clears the flags of other versions, not only
  // sets its own.
  m_dlg.m_bPackageV20001 = 1;
  ASSERT_TRUE(m_dlg.fnImportBookPackage(fnWrite(spec), outName, true));
  EXPECT_EQ(m_dlg.m_bPackageV20001, 0);
  EXPECT_EQ(m_dlg.m_bPackageV40001, 1);
  EXPECT_EQ(m_dlg.m_strPackageUrl1, u"https://one.example/base/");
  EXPECT_EQ(m_dlg.m_strPackageUrl2, u"https://two.example/base/");
  // The header-only path leaves the output name and the book id as they were.
  EXPECT_EQ(outName, u"untouched");
  EXPECT_EQ(m_dlg.m_strBookId, u"");
  // A version-1 header sets no flag; the bases stay from before.
  spec.version = kBookVersion1;
  ASSERT_TRUE(m_dlg.fnImportPackageV1(fnWrite(spec), outName, true));
  EXPECT_EQ(m_dlg.m_bPackageV40001, 0);
  EXPECT_EQ(m_dlg.m_strPackageUrl1, u"https://one.example/base/");
  EXPECT_TRUE(m_arrShown.empty());
  // Neither header-only call added a book to the library.
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);
}

TEST_F(DialogInstall, InstallingSetsTheBookAndRefusalsSayWhy) {
  CqPackageSpec spec;
  spec.magic = u"Tamso2";
  spec.version = kBookVersion50001;
  spec.slotCount = 7;
  std::u16string outName;
  ASSERT_TRUE(m_dlg.fnImportBookPackage(fnWrite(spec), outName, false));
  // A full install names its stored copy after the book id, as kId + ".tmb".
  EXPECT_EQ(outName, kId + u".tmb");
  EXPECT_EQ(m_dlg.m_strBookId, kId);
  EXPECT_EQ(m_dlg.m_bPackageV50001, 1);
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(kId), nullptr);
  // The install leaves the ".tmb.tmp3" side file in the bookshelf folder.
  EXPECT_TRUE(fs::exists(theApp.fnGetFsPath(kPathBookshelf) / (kId + u".tmb.tmp3")));
  EXPECT_TRUE(m_arrShown.empty());

  // Another magic: false without a word; an empty file, another version or
  // a damaged package: the "incorrect file" message.
  spec.magic = u"Nope";
  outName.clear();
  EXPECT_FALSE(m_dlg.fnImportBookPackage(fnWrite(spec), outName, false));
  // An empty path fails without a message.
  EXPECT_FALSE(m_dlg.fnInstallFromHeader2(u"", outName, false));
  EXPECT_TRUE(m_arrShown.empty());
  fnWriteTestFile(m_scratch / "empty.tmb", "");
  EXPECT_FALSE(m_dlg.fnImportBookPackage((m_scratch / "empty.tmb").u16string(), outName, false));
  spec.magic = u"Tamso";
  spec.version = kBookVersion20001;
  // A version-20001 package handed to the 30001 importer is refused.
  EXPECT_FALSE(m_dlg.fnImportPackageV30001(fnWrite(spec), outName, false));
  spec.withSize = false;
  // Without its size field the package counts as damaged.
  EXPECT_FALSE(m_dlg.fnImportPackageV20001(fnWrite(spec), outName, false));
  // Three messages: one for the empty file, one for the wrong version, and one for the damaged
  // package.
  EXPECT_EQ(m_arrShown, std::vector<std::u16string>(3, u"Sorry! The file is incorrect! Please download it again!"));
  EXPECT_EQ(outName, u"");
  // Only the book from the first install is in the library.
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 1);
}

TEST_F(DialogInstall, TheAnnotationXmlOfTheOpenBookComesFromItsFiles) {
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  CqTextDataList notes;
  notes.fnSetTextData(u"12<n<1<2<hello");
  notes.fnSaveTextData(shelf / "B1.txd");
  CqDrawDataList drawings;
  drawings.fnSetDrawData(u"1<svg/>");
  drawings.fnSaveDrawData(shelf / "B1.drw");
  m_dlg.m_strBookId = u"B1";
  m_dlg.m_strBookTitle = u"Title";
  m_dlg.m_DrawDataList.fnSetDrawData(u"7<stale/>");  // another book's, replaced by the files
  // Both writers must produce the same labels and child elements.
  for (bool as3 : {false, true}) {
    const std::u16string path = (m_scratch / "B1_Note.xml").u16string();
    ASSERT_TRUE(as3 ? m_dlg.fnWriteNoteXmlAS3(u"", path) : m_dlg.fnWriteNoteXml(u"", path));
    // The script prints, for each top-level element, its label and its children's tags, with the
    // elements joined by '|'.
    auto [out, status] = fnRunCommand(
        "python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
        "print('|'.join(p.get('label') + ':' + ','.join(c.tag for c in p) for p in r))\" " +
        (m_scratch / "B1_Note.xml").string());
    EXPECT_EQ(status, 0);
    // The trailing newline comes from print; the note's page is labelled "Page 12 " and the
    // drawing's page "1" is labelled "Cover".
    EXPECT_EQ(out, "Page 12 :Note|Cover:Draw\n");
  }
  // Writing reloaded the draw list from B1.drw, so the stale entry on page "7" is gone.
  ASSERT_EQ(m_dlg.m_DrawDataList.m_arrEntries.size(), 1u);
  EXPECT_EQ(m_dlg.m_DrawDataList.m_arrEntries[0].m_strPage, u"1");
  // The book XML of an unpacked book without pages.
  ASSERT_TRUE(m_dlg.fnWriteBookXml((m_scratch / "book.xml").u16string(), 1, 0, 1, u"prev"));
  // The pages count is written even when it is zero.
  EXPECT_NE(fnReadTestFile(m_scratch / "book.xml").find("pages=\"0\""), std::string::npos);
  // An id that cannot name a file has no annotation files to load.
  m_dlg.m_strBookId = u"../B1";
  ASSERT_TRUE(m_dlg.fnWriteNoteXmlAS3(u"", (m_scratch / "x.xml").u16string()));
  // The write still succeeds, but no text data was loaded for this id.
  EXPECT_TRUE(m_dlg.m_TextDataList.m_arrEntries.empty());
}

// ------------------------------------------------------------ movie tags

namespace {

// A movie ffmpeg made, with a version-1 header (content and cover, `slots`
// in all) put into tag 998 by python.

void fnTagMovie(const CqScratchFolder& scratch, const fs::path& movie, uint32_t slotCount) {
  // The header is the magic, the version, four 32-bit numbers, eight strings, the slot count, one
  // blob per slot and a final 32-bit value.
  CqRecordBytes b;
  b.fnW(u"Tamso").fnU32(kBookVersion1).fnU32(5).fnU32(3).fnU32(7).fnU32(8);
  // kId is the third string and "Tagged" the fourth; the install test expects "Tagged" as info
  // text 1.
  for (const auto& t : {u"Main", u"Sub", kId.c_str(), u"Tagged", u"i2", u"i3", u"i4", u"i5"}) b.fnW(t);
  b.fnU32(slotCount);
  // slotCount must be at most 5, the size of this array.
  const char* slots[] = {"content", "cover", "<category/>", "preview", "<fulltext/>"};
  for (uint32_t i = 0; i < slotCount; ++i) b.fnBlob(slots[i]);
  b.fnU32(2048);
  const auto& body = b.fnBytes();
  fnWriteTestFile(scratch / "body.bin", std::string(body.begin(), body.end()));
  // The SWF record header keeps the tag code in its upper 10 bits; 63 in the low 6 bits selects
  // the long form, with a 32-bit length after it. The tag goes before the last two bytes (the end
  // tag), and the file length at bytes 4 to 8 is rewritten.
  auto [out, status] = fnRunCommand(
      "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=32x32:d=0.2 -r 5 -f swf " + (scratch / "plain.swf").string() +
      " && python3 -c \"import struct, sys\n"
      "d = open(sys.argv[1], 'rb').read(); body = open(sys.argv[2], 'rb').read()\n"
      "d = d[:-2] + struct.pack('<HI', (998 << 6) | 63, len(body)) + body + d[-2:]\n"
      "open(sys.argv[3], 'wb').write(d[:4] + struct.pack('<I', len(d)) + d[8:])\" " +
      (scratch / "plain.swf").string() + " " + (scratch / "body.bin").string() + " " + movie.string() + " 2>&1");
  // stderr is merged into out so a failure shows why.
  ASSERT_EQ(status, 0) << out;
}

}  // namespace

TEST_F(DialogInstall, ATaggedMovieInstallsItsBookAndLoadsItsXml) {
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  // Five slots, so the tag carries the full-text slot as well.
  fnTagMovie(m_scratch, shelf / "book.swf", 5);
  m_dlg.fnInstallFromTag(u"book.swf", 2);  // installed, not opened
  EXPECT_TRUE(m_arrShown.empty());
  EXPECT_EQ(m_dlg.m_strBookId, kId);
  const CqBookData* book = theApp.m_BookshelfMngr.fnFindBook(kId);
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->fnGetInfoText1(), u"Tagged");
  const std::string fullText(reinterpret_cast<const char*>(book->fnGetFullText().data()), book->fnGetFullText().size());
  EXPECT_EQ(fullText, "<fulltext/>");
  // The content slot becomes the stored package.
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".tmb")), "content");
  // The members of each version refuse another version's tag.
  m_dlg.fnInstallTagV50001(u"book.swf", 1);
  EXPECT_EQ(m_arrShown, std::vector<std::u16string>{u"Sorry! The file is incorrect! Please download it again!"});
}

TEST_F(DialogInstall, WithoutItsXmlTheBookIsInstalledButNotOpened) {
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  // With two slots the tag holds only content and cover.
  fnTagMovie(m_scratch, shelf / "two.swf", 2);
  // An untagged movie in the bookshelf folder.
  fnWriteTestFile(shelf / "plain.swf", fnReadTestFile(m_scratch / "plain.swf"));
  m_dlg.fnInstallFromTag(u"two.swf", 1);
  // The book is added even though its XML slots are missing.
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(kId), nullptr);
  // No tag; a name that leaves the bookshelf folder.
  m_dlg.fnInstallFromTag(u"plain.swf", 1);
  m_dlg.fnInstallFromTag(u"../Bookshelf/two.swf", 1);
  m_dlg.fnInstallTagV1(u"../Bookshelf/two.swf", 1);
  // Four messages: one from installing two.swf, whose tag lacks the slots after the cover, then
  // one each for the untagged movie and for the two names that leave the folder.
  EXPECT_EQ(m_arrShown, std::vector<std::u16string>(4, u"Sorry! The file is incorrect! Please download it again!"));
}

TEST_F(DialogInstall, ATamso2PackageWhoseContentCannotBeMovedFails) {
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  // A non-empty folder at the target path stops the content from being moved there.
  fs::create_directories(shelf / (kId8 + ".tmb.tmp3") / "inside");
  CqPackageSpec spec;
  spec.magic = u"Tamso2";
  spec.version = kBookVersion20001;
  spec.slotCount = 1;
  std::u16string outName;
  EXPECT_FALSE(m_dlg.fnImportBookPackage(fnWrite(spec), outName, false));
  EXPECT_EQ(m_arrShown, std::vector<std::u16string>{u"Sorry! The file is incorrect! Please download it again!"});
  EXPECT_EQ(outName, u"");
  EXPECT_EQ(m_dlg.m_strBookId, u"");
  // The content stays in the ".tmb.tmp4" work file.
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".tmb.tmp4")), "slot0");
  // No book was added when the move failed.
  EXPECT_EQ(theApp.m_BookshelfMngr.fnFindBook(kId), nullptr);
}
