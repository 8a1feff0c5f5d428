// The program's own lines under the driver, end to end from its start: help
// on its controls and words, "books" with the samples that try.sh offers
// (made by scripts/make-samples.py), "!" lines for words nothing takes and
// for a chapter the open EPUB book has not, and "box" answering the
// viewer's own message box. The transcript is compared with a golden file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DialogFixture.h"
#include "app/App.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(TAMSO_TEST_DATA) / "drive";
const fs::path kRoot = fs::path(TAMSO_TEST_DATA) / "../../../..";

class DriveLines : public CqDialogTest {};

}  // namespace

TEST_F(DriveLines, HelpBooksNotesAndTheViewersBox) {
  const std::string make = "python3 '" + (kRoot / "scripts/make-samples.py").string() + "' '" +
                           fnGetDocumentsFolder().string() + "' >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  fnRunScript(kData / "lines.script", kData / "lines.golden", [] { theApp.InitInstance({}); });
  EXPECT_NE(theApp.m_BookshelfMngr.fnFindBook(u"sample"), nullptr);
}
