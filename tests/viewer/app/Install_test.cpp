// The main dialog's installers and XML writers: what the dialog keeps of a
// package (version flags, service bases, book id) and the messages it
// shows; the annotation XML of the open book from its files.
#include <gtest/gtest.h>

#include <filesystem>

#include "../library/PackageBytes.h"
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

class DialogInstall : public CqAppTest {
 protected:
  DialogInstall()
      : m_dialogs([this](CqDialog& dialog) {
          if (auto* box = dynamic_cast<CqErrorMeaasgeBox*>(&dialog)) m_arrShown.push_back(box->fnGetText());
          dialog.EndDialog(IDOK);
        }) {}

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

const std::u16string kId = u"0f8fad5b-d9cb-469f-a165-70867728950e";

}  // namespace

TEST_F(DialogInstall, HeaderOnlyKeepsTheFlagsAndBasesOfTheLastPackage) {
  CqPackageSpec spec;
  spec.version = kBookVersion40001;
  std::u16string outName = u"untouched";
  m_dlg.m_bPackageV20001 = 1;
  ASSERT_TRUE(m_dlg.fnImportBookPackage(fnWrite(spec), outName, true));
  EXPECT_EQ(m_dlg.m_bPackageV20001, 0);
  EXPECT_EQ(m_dlg.m_bPackageV40001, 1);
  EXPECT_EQ(m_dlg.m_strPackageUrl1, u"https://one.example/base/");
  EXPECT_EQ(m_dlg.m_strPackageUrl2, u"https://two.example/base/");
  EXPECT_EQ(outName, u"untouched");
  EXPECT_EQ(m_dlg.m_strBookId, u"");
  // A version-1 header sets no flag; the bases stay from before.
  spec.version = kBookVersion1;
  ASSERT_TRUE(m_dlg.fnImportPackageV1(fnWrite(spec), outName, true));
  EXPECT_EQ(m_dlg.m_bPackageV40001, 0);
  EXPECT_EQ(m_dlg.m_strPackageUrl1, u"https://one.example/base/");
  EXPECT_TRUE(m_arrShown.empty());
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);
}

TEST_F(DialogInstall, InstallingSetsTheBookAndRefusalsSayWhy) {
  CqPackageSpec spec;
  spec.magic = u"Tamso2";
  spec.version = kBookVersion50001;
  spec.slotCount = 7;
  std::u16string outName;
  ASSERT_TRUE(m_dlg.fnImportBookPackage(fnWrite(spec), outName, false));
  EXPECT_EQ(outName, kId + u".tmb");
  EXPECT_EQ(m_dlg.m_strBookId, kId);
  EXPECT_EQ(m_dlg.m_bPackageV50001, 1);
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(kId), nullptr);
  EXPECT_TRUE(fs::exists(theApp.fnGetFsPath(kPathBookshelf) / (kId + u".tmb.tmp3")));
  EXPECT_TRUE(m_arrShown.empty());

  // Another magic: false without a word; an empty file, another version or
  // a damaged package: the "incorrect file" message.
  spec.magic = u"Nope";
  outName.clear();
  EXPECT_FALSE(m_dlg.fnImportBookPackage(fnWrite(spec), outName, false));
  EXPECT_FALSE(m_dlg.fnInstallFromHeader2(u"", outName, false));
  EXPECT_TRUE(m_arrShown.empty());
  fnWriteTestFile(m_scratch / "empty.tmb", "");
  EXPECT_FALSE(m_dlg.fnImportBookPackage((m_scratch / "empty.tmb").u16string(), outName, false));
  spec.magic = u"Tamso";
  spec.version = kBookVersion20001;
  EXPECT_FALSE(m_dlg.fnImportPackageV30001(fnWrite(spec), outName, false));
  spec.withSize = false;
  EXPECT_FALSE(m_dlg.fnImportPackageV20001(fnWrite(spec), outName, false));
  EXPECT_EQ(m_arrShown, std::vector<std::u16string>(3, u"Sorry! The file is incorrect! Please download it again!"));
  EXPECT_EQ(outName, u"");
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
  for (bool as3 : {false, true}) {
    const std::u16string path = (m_scratch / "B1_Note.xml").u16string();
    ASSERT_TRUE(as3 ? m_dlg.fnWriteNoteXmlAS3(u"", path) : m_dlg.fnWriteNoteXml(u"", path));
    auto [out, status] = fnRunCommand(
        "python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
        "print('|'.join(p.get('label') + ':' + ','.join(c.tag for c in p) for p in r))\" " +
        (m_scratch / "B1_Note.xml").string());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Page 12 :Note|Cover:Draw\n");
  }
  ASSERT_EQ(m_dlg.m_DrawDataList.m_arrEntries.size(), 1u);
  EXPECT_EQ(m_dlg.m_DrawDataList.m_arrEntries[0].m_strPage, u"1");
  // The book XML of an unpacked book without pages.
  ASSERT_TRUE(m_dlg.fnWriteBookXml((m_scratch / "book.xml").u16string(), 1, 0, 1, u"prev"));
  EXPECT_NE(fnReadTestFile(m_scratch / "book.xml").find("pages=\"0\""), std::string::npos);
  // An id that cannot name a file has no annotation files to load.
  m_dlg.m_strBookId = u"../B1";
  ASSERT_TRUE(m_dlg.fnWriteNoteXmlAS3(u"", (m_scratch / "x.xml").u16string()));
  EXPECT_TRUE(m_dlg.m_TextDataList.m_arrEntries.empty());
}
