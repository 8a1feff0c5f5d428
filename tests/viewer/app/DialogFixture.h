// A driver test that runs the main dialog: the application object starts
// fresh with its folders, in the C language, and the shell opens nothing.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DriverTest.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Driver.h"

class CqDialogTest : public CqDriverTest {
 protected:
  CqDialogTest() {
    setenv("LANG", "C", 1);
    setenv("TAMSO_OPEN_COMMAND", "true", 1);
    // A mount table of the test's own, with no drive: the machine's mounts
    // (another test's, say) come and go without reaching the transcript.
    fnWriteTestFile(m_scratch / "mounts", "");
    setenv("TAMSO_MOUNT_TABLE", (m_scratch / "mounts").c_str(), 1);
    theApp.fnReset();
    theApp.fnSetupFolders();
  }
  ~CqDialogTest() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    unsetenv("TAMSO_MOUNT_TABLE");
    theApp.fnReset();
  }

  // The running main dialog (of a program started with InitInstance), found
  // by its title.
  static CqTamsoViewerDlg* fnMainDialog() {
    return dynamic_cast<CqTamsoViewerDlg*>(CqWnd::fnFindWindow(u"TamsoViewer"));
  }

  // Runs `body` on a main dialog that has gone through its start-up; the
  // lines the body caused.
  std::vector<std::string> fnWithDialog(const std::function<void(CqTamsoViewerDlg&)>& body) {
    size_t from = 0, to = 0;
    auto lines = fnPlay({}, [&] {
      CqTamsoViewerDlg dlg;
      ASSERT_TRUE(dlg.fnCreateModeless());
      from = CqDriver::fnGetActive()->fnGetTranscript().size();
      body(dlg);
      to = CqDriver::fnGetActive()->fnGetTranscript().size();
      dlg.DestroyWindow();
    });
    to = std::min(to, lines.size());
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                                    lines.begin() + static_cast<std::ptrdiff_t>(to));
  }
};
