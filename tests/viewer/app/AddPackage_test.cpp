// Adding a package from disk: its stored copy is made on a helper thread
// while the package installs (CqCopyAhead), and taken or dropped whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "../library/PackageBytes.h"
#include "AppFixture.h"
#include "app/CopyAhead.h"
#include "app/ErrorMessageBox.h"
#include "app/TamsoViewerDlg.h"
#include "library/LibraryJournal.h"
#include "platform/DiskCallLog.h"
#include "platform/Text.h"

using namespace package_test;
namespace fs = std::filesystem;

namespace {

// True when both name one folder (however each is spelt).
bool fnSameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

std::set<std::string> fnNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class AddPackage : public CqAppTest {
 protected:
  fs::path fnWrite(const CqPackageSpec& spec, const std::string& name, size_t cut = 0) {
    const auto bytes = fnBuildPackage(spec);
    fnWriteTestFile(m_scratch / name, std::string(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut)));
    return m_scratch / name;
  }

  // The refusal's messages are answered at once (and counted).
  CqScopedDialogResponder m_dialogs{[this](CqDialog& dialog) {
    ++m_nShown;
    dialog.EndDialog(IDOK);
  }};
  CqScopedMessageBoxResponder m_boxes{fnAnswerAtOnce([](const CqMessageBox&) { return IDOK; })};
  int m_nShown = 0;
  CqTamsoViewerDlg m_dlg;
};


}  // namespace

TEST(CopyAhead, ACopyIsTakenWholeOrLeavesNothing) {
  CqScratchFolder scratch;
  const std::string bytes(1 << 20, 'b');
  fnWriteTestFile(scratch / "source", bytes);
  ASSERT_EQ(chmod((scratch / "source").c_str(), 0640), 0);
  fs::create_directories(scratch / "shelf");
  {
    CqCopyAhead ahead(scratch / "source", scratch / "shelf");
    // The file as it was when the copy started, whatever becomes of its name.
    fs::remove(scratch / "source");
    ASSERT_TRUE(ahead.fnMoveTo(scratch / "shelf" / "book.tmb"));
  }
  EXPECT_EQ(fnReadTestFile(scratch / "shelf" / "book.tmb"), bytes);
  struct stat st {};
  ASSERT_EQ(stat((scratch / "shelf" / "book.tmb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  fnWriteTestFile(scratch / "source", "new");
  {
    // Never over a file that is there: the copy goes with the object.
    CqCopyAhead ahead(scratch / "source", scratch / "shelf");
    EXPECT_FALSE(ahead.fnMoveTo(scratch / "shelf" / "book.tmb"));
  }
  {
    CqCopyAhead untaken(scratch / "source", scratch / "shelf");
  }
  {
    CqCopyAhead missing(scratch / "missing", scratch / "shelf");
    EXPECT_FALSE(missing.fnMoveTo(scratch / "shelf" / "other.tmb"));
  }
  EXPECT_EQ(fnNames(scratch / "shelf"), (std::set<std::string>{"book.tmb"}));
  EXPECT_EQ(fnReadTestFile(scratch / "shelf" / "book.tmb"), bytes);
}

// A copy renamed into place whose folder the device fails to flush is at
// its target: taken (the object keeps no name of it to remove), and said
// not to be on the device.
TEST(CopyAhead, ACopyRenamedIntoPlaceIsTakenWhenItsNameCannotBeFlushed) {
  CqScratchFolder scratch;
  const std::string bytes(1 << 20, 'b');
  fnWriteTestFile(scratch / "source", bytes);
  const fs::path shelf = scratch / "shelf";
  fs::create_directories(shelf);
  {
    CqDiskCallLog log;
    log.fnFailFolderFlushes([&](const fs::path& folder) { return fnSameFolder(folder, shelf); });
    CqCopyAhead ahead(scratch / "source", shelf);
    EXPECT_EQ(ahead.fnMoveTo(shelf / "book.tmb").fnGetState(), CqMoveResult::kMovedNotFlushed);
  }
  EXPECT_EQ(fnNames(shelf), (std::set<std::string>{"book.tmb"}));
  EXPECT_EQ(fnReadTestFile(shelf / "book.tmb"), bytes);
}

// The stored copy made ahead lands in place, but the device fails to flush
// its name: the store is a save that failed (reported), no second copy is
// made over it, and the change keeps its journal entry for the next start,
// whether or not a later save of its own meets the failing folder. One
// package alone and a list take it alike.
TEST_F(AddPackage, AStoredCopyWhoseNameCannotBeFlushedIsReportedAndNotCopiedAgain) {
  CqPackageSpec spec;
  spec.slots = {std::string(1 << 20, 'c'), "cover", "<cate/>", "preview", "<text/>", "logo"};
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  const fs::path package = fnWrite(spec, "book.tmb"), stored = shelf / (kId8 + ".tmb");
  const std::function<void()> roads[] = {
      [&] { EXPECT_FALSE(m_dlg.fnAddPackageFile(package.u16string(), false)); },
      [&] { m_dlg.fnAddBookFiles({package.u16string()}, false); },
  };
  for (const auto& add : roads) {
    SCOPED_TRACE(&add == &roads[0] ? "one package" : "a list");
    // A library without the book.
    theApp.m_BookshelfMngr.fnRemoveBook(kId);
    fs::remove(stored);
    fs::remove(shelf / fs::path(CqLibraryJournal::kFileName));
    CqErrorMeaasgeBox::fnClearShownTexts();
    std::vector<CqDiskCall> calls;
    {
      CqDiskCallLog log;
      int failed = 0;
      // From the moment the stored copy has its name.
      log.fnFailFolderFlushes([&](const fs::path& folder) {
        const bool fail = fnSameFolder(folder, shelf) && fs::exists(stored);
        failed += fail;
        return fail;
      });
      add();
      calls = log.fnGetCalls();
      EXPECT_GT(failed, 0);
    }
    const std::vector<std::u16string> shown = CqErrorMeaasgeBox::fnGetShownTexts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), theApp.fnLoadLangString(208) + u"\n" + stored.u16string());
    EXPECT_EQ(fnReadTestFile(stored), fnReadTestFile(package));
    // A copy made again would have gone when its rename found the target.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const CqDiskCall& call) {
      return call.m_nKind == CqDiskCall::kRemove && call.m_path.filename().string().starts_with("~qd");
    }));
    for (const std::string& name : fnNames(shelf)) EXPECT_FALSE(name.starts_with("~qd")) << name;
    EXPECT_TRUE(fs::exists(shelf / fs::path(CqLibraryJournal::kFileName)));
  }
}

// A large package is stored and installed byte for byte with nothing left
// beside it; one cut short in its content writes nothing at all.
TEST_F(AddPackage, TheStoredCopyAndTheSideFilesAreWholeOrAbsent) {
  CqPackageSpec spec;
  spec.slots = {std::string(5 << 20, 'c'), "cover", "<cate/>", "preview", "<text/>", "logo"};
  const fs::path shelf = theApp.fnGetFsPath(kPathBookshelf);
  const std::set<std::string> before = fnNames(shelf);

  EXPECT_FALSE(m_dlg.fnAddPackageFile(fnWrite(spec, "cut.tmb", (1 << 20)).u16string(), false));
  EXPECT_EQ(fnTakeMessages(), std::vector<std::u16string>{u"IDS_NOT_CORRECT_TMB 6"});
  EXPECT_EQ(m_nShown, 2);  // "incorrect file", then the path and text 243
  EXPECT_EQ(fnNames(shelf), before);
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);

  const fs::path package = fnWrite(spec, "book.tmb");
  ASSERT_TRUE(m_dlg.fnAddPackageFile(package.u16string(), false));
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".tmb")), fnReadTestFile(package));
  EXPECT_EQ(fnReadTestFile(shelf / (kId8 + ".tmb.tmp3")), spec.slots[0]);
  for (const char* suffix : {"_Big.tmb", "_Cate.xml", "_Prev.tmb", "_FullText.xml", "_LOGO.tmb"})
    EXPECT_TRUE(fs::exists(shelf / (kId8 + suffix))) << suffix;
  for (const std::string& name : fnNames(shelf)) EXPECT_FALSE(name.starts_with("~qd")) << name;
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(fnUtf8ToUtf16(kId8)), nullptr);
}
