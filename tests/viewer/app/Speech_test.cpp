// The viewer's speech leaves the engine asleep until it is needed: stopping
// speech, which the dialog does at every view, window, library and calendar
// command and at exit, starts nothing when nothing was spoken; a book that
// reports it has loaded asks whether the engine is there, which starts the
// engine but not its sound output. Shown by the speech layer's own seam,
// each test in a process of its own, where nothing started the engine
// before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AudioPeers.h"
#include "ChildProcess.h"
#include "DialogFixture.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Speech.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(TAMSO_TEST_DATA) / "speech";
const std::u16string kBook = u"3f2504e0-4f89-11d3-9a0c-0305e82c3301";

class ViewerSpeech : public CqDialogTest {
 protected:
  void SetUp() override {
    if (!fnHaveTool("espeak-ng")) GTEST_SKIP() << "espeak-ng is needed (scripts/install-deps.sh)";
  }
  CqScopedSetting m_output{"TAMSO_AUDIO_OUTPUT", "null"};
};

}  // namespace

TEST_F(ViewerSpeech, StopsWithNothingSpokenLeaveTheEngineAsleep) {
  if (!fnGoOnInFreshProcess()) return;
  fnRunScript(kData / "asleep.script", kData / "asleep.golden", [] { theApp.InitInstance({}); });
  EXPECT_FALSE(CqSpeechVoice::fnIsEngineAwake());
  EXPECT_FALSE(CqSpeechVoice::fnIsSoundAwake());
}

TEST_F(ViewerSpeech, ABookThatOffersSpeechStartsTheEngineButNotItsSound) {
  if (!fnGoOnInFreshProcess()) return;
  fnRunScript(kData / "book.script", kData / "book.golden", [] {
    CqEventLoop::fnGet().fnPostTask([] {
      CqTamsoViewerDlg* dlg = fnMainDialog();
      ASSERT_NE(dlg, nullptr);
      theApp.m_BookshelfMngr.fnAddBook(CqBookData(0, 1, 2, kBook, 0, 1, u"The First Book", u"Author", u"Publisher",
                                                  u"2012/03", u"1 MB", u"", kBook + u".tmb", kBook + u"_FullText.xml",
                                                  u"", kBook + u"_Cate.xml", u"", u"", u"", u""));
      dlg->m_strBookId = kBook;
      dlg->m_bLibraryMode = 0;
      dlg->m_bReaderView = 1;
      dlg->m_nViewMode = kViewReader;
    });
    theApp.InitInstance({});
  });
  EXPECT_TRUE(CqSpeechVoice::fnIsEngineAwake());
  EXPECT_FALSE(CqSpeechVoice::fnIsSoundAwake());
}
