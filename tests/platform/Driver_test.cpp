// The driver end to end: a dialog hosting a movie control and a web control,
// played by a script against nginx, compared with a golden transcript.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "DriverTest.h"
#include "NetPeers.h"
#include "platform/Controls.h"
#include "platform/Driver.h"
#include "platform/EventSink.h"
#include "platform/MessageBox.h"
#include "platform/MovieCtrl.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/ToolTip.h"
#include "platform/WebCtrl.h"

namespace {

// Folder holding host.script and its golden transcript.
const std::filesystem::path kData = std::filesystem::path(TAMSO_TEST_DATA) / "driver";

// A small program of its own: the movie asks, the dialog answers.
class CqHostDlg : public CqDialog, public CqEventSink {
 public:
  CqHostDlg() : CqDialog(nullptr, u"Host", {100, 100, 740, 580}) {}

  bool OnInitDialog() override {
    // Ids 1040, 1028 and 1036 are the ones the handlers below and the script's lines address.
    m_movie.fnCreate({0, 0, 640, 240}, this, 1040);
    m_web.fnCreate({0, 240, 640, 480}, this, 1028, false);
    m_close.fnCreate(u"Close", WS_VISIBLE | BS_PUSHBUTTON, {600, 0, 640, 30}, this, 1036);
    // Turns tool tips on for the dialog, so OnToolHitTest is asked about the pointer's position.
    fnEnableToolTips(*this);
    return true;
  }

  bool OnCommand(uintptr_t wParam, intptr_t lParam) override {
    (void)lParam;
    // Only a click on Close is handled; false lets any other command pass as unhandled.
    if (fnLoWord(wParam) != 1036 || fnHiWord(wParam) != BN_CLICKED) return false;
    fnShellOpen(u"https://service.test/help");
    return true;
  }

  intptr_t OnToolHitTest(CqPoint point, CqToolInfo* info) const override {
    const CqRect r = m_movie.fnGetRelativeRect();
    // The rect is half-open: a point on its right or bottom edge is outside, and outside gives -1,
    // meaning no tool.
    if (point.x < r.left || point.y < r.top || point.x >= r.right || point.y >= r.bottom) return -1;
    // TTF_IDISHWND says uId holds the movie's window handle, and the movie's control id is
    // returned.
    info->uFlags = TTF_IDISHWND;
    info->uId = static_cast<uintptr_t>(m_movie.fnGetSafeHwnd());
    info->lpszText = u"Next Page";
    return m_movie.fnGetDlgCtrlID();
  }

  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override {
    if (nCtrlId != 1040) return;
    if (command == u"LOAD") {
      m_movie.SetMovie(args);
      m_movie.SetScaleMode(2);
      if (m_movie.FlashVersion() < 10) m_movie.TPlay(u"TooOld");
      m_movie.CallFunction(u"<invoke name='fnSetLanguage' returntype='xml'><arguments><string>EN</string></arguments></invoke>");
      // The frame count goes back to the movie as text.
      m_movie.SetVariable(u"m_nFrames", fnUtf8ToUtf16(std::to_string(m_movie.GetTotalFrames())));
    } else if (command == u"ASK") {
      // The box is up while the timer keeps firing.
      m_nFired = 0;
      fnSetTimer(7, 500);
      const int answer = fnMessageBox(args, u"Host", MB_YESNO | MB_ICONQUESTION, this);
      // Killed once the box returns, so timer 7 fires only while the box is up.
      fnKillTimer(7);
      m_movie.TPlay(answer == IDYES ? u"Yes" : u"No");
    } else if (command == u"NAV") {
      m_web.fnShowWindow(SW_SHOW);
      m_web.Navigate(args);
    } else if (command == u"POST") {
      // The form body is built from the movie's m_strTerms and is sent as POST data with a form
      // content type.
      const std::string form = "terms=" + fnUtf16ToUtf8(m_movie.GetVariable(u"m_strTerms"));
      m_web.Navigate2(args, u"Content-Type: application/x-www-form-urlencoded\r\n",
                      std::vector<uint8_t>(form.begin(), form.end()));
    } else if (command == u"BACK") {
      m_web.GoBack();
    } else if (command == u"MN_EXIT") {
      EndDialog(IDOK);
    }
  }

  void OnFlashCall(int nCtrlId, const std::u16string& request) override {
    (void)request;
    if (nCtrlId == 1040)
      m_movie.CallFunction(u"<invoke name='fnGetSaveDrawAndText' returntype='xml'><arguments></arguments></invoke>");
  }

  void OnTimer(uintptr_t id) override {
    // Counts the firings since the last ASK and hands the count to the movie each time.
    if (id == 7) m_movie.SetVariable(u"m_nFired", fnUtf8ToUtf16(std::to_string(++m_nFired)));
  }

  void OnBeforeNavigate2(int nCtrlId, const std::u16string& url, const std::u16string& headers,
                         const std::vector<uint8_t>& postData, bool& cancel) override {
    (void)nCtrlId, (void)headers, (void)postData;
    // The program's two ways: Stop for its own addresses, cancel for others.
    if (url.starts_with(u"tamso")) m_web.Stop();
    if (url.find(u"blocked") != std::u16string::npos) cancel = true;
  }

  void OnNavigateError(int nCtrlId, const std::u16string& url, int statusCode, bool& cancel) override {
    (void)nCtrlId, (void)url;
    m_movie.SetVariable(u"m_nError", fnUtf8ToUtf16(std::to_string(statusCode)));
    cancel = true;
  }

  void OnTitleChange(int nCtrlId, const std::u16string& title) override {
    (void)nCtrlId;
    m_movie.SetVariable(u"m_strTitle", title);
  }

  void OnDocumentComplete(int nCtrlId, const std::u16string& url) override {
    (void)nCtrlId, (void)url;
    m_movie.TPlay(u"PageLoaded");
  }

  CqMovieCtrl m_movie;
  CqWebCtrl m_web;
  CqButton m_close;
  int m_nFired = 0;
};

class DriverRun : public CqDriverTest {
 protected:
  void SetUp() override {
    // Clears proxy settings from the environment before the server starts, so requests go straight
    // to the local nginx.
    fnClearProxyEnvironment();
    ASSERT_TRUE(m_nginx.fnStart()) << "nginx did not start";
    // Its title spans lines and holds an entity, so the transcript shows the title as the web
    // control reports it.
    fnWriteTestFile(m_nginx.fnRoot() / "page.html",
                    "<html><head><TITLE>\n  Welcome &amp; hello\n</TITLE></head><body>x</body></html>");
    fnWriteTestFile(m_nginx.fnRoot() / "second.html", "<html><head><title>Second</title></head></html>");
    // The token nginx stands for the server's address, so the script and golden text need not hold
    // the address itself.
    fnSetToken("nginx", m_nginx.fnHttpUrl(""));
  }

  CqNginxPeer m_nginx{m_scratch / "peer"};
};

TEST_F(DriverRun, HostDialogPlaysItsScript) {
  intptr_t result = 0;
  // IDOK is the result EndDialog gives on the movie's MN_EXIT.
  fnRunScript(kData / "host.script", kData / "host.golden", [&] {
    CqHostDlg dialog;
    result = dialog.DoModal();
  });
  EXPECT_EQ(result, IDOK);
}

TEST_F(DriverRun, ScriptOverWhileTheProgramWaitsFails) {
  // The failure is the test's; it is checked here through gtest's own spy.
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter spy(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                    &failures);
    // The script ends after LOAD while the dialog still waits in its loop, and the driver reports
    // this as a failure naming the last line played.
    fnPlay({"fs 1040 LOAD {program}/a.tv"}, [] {
      CqHostDlg dialog;
      dialog.DoModal();
    });
  }
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  EXPECT_NE(message.find("the program waits for input"), std::string::npos) << message;
  EXPECT_NE(message.find("after script line 1 (fs 1040 LOAD {program}/a.tv)"), std::string::npos) << message;
}

TEST_F(DriverRun, FailedExpectStopsTheScript) {
  ::testing::TestPartResultArray failures;
  std::vector<std::string> transcript;
  {
    ::testing::ScopedFakeTestPartResultReporter spy(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                    &failures);
    // The expect line asks for b.tv after a.tv was loaded, so it fails and the MN_EXIT line is
    // never played.
    transcript = fnPlay({"fs 1040 LOAD {program}/a.tv", "expect movie 1040 load .*b\\.tv", "fs 1040 MN_EXIT"}, [] {
      CqHostDlg dialog;
      EXPECT_EQ(dialog.DoModal(), -1);  // ended by the driver's quit
    });
  }
  // One failure only: the stopped script is not also reported as a program left waiting.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("expected a line like movie 1040 load .*b\\.tv"),
            std::string::npos);
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "> fs 1040 MN_EXIT"), 0);
}

}  // namespace
