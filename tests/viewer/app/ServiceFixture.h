// The set-up of the main dialog's service tests: the fake bookstore (one per
// test program, started on first use), a scratch folder per test with the
// program's profile pointing at the service, the test CA trusted, and the
// message boxes the dialog shows collected.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "BookstoreSuite.h"
#include "ScratchFolder.h"
#include "Waiting.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "app/WebLoginDlg.h"
#if __has_include("app/ErrorMessageBox.h")
#include "app/ErrorMessageBox.h"
#endif
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "platform/Text.h"

class ServiceTest : public CqBookstoreSuite<::testing::Test> {
 protected:
  void SetUp() override {
    ASSERT_NE(s_pStore, nullptr) << "the fake bookstore did not start";
    CqEventLoop::fnGet().fnBindInterfaceThread();
    setenv("TAMSO_CA_BUNDLE", fnStore().fnCertificates().m_caCert.c_str(), 1);
    fnWriteProfile("");
    fnStore().fnSetControl("{}");
    fnStore().fnClearRecords();
    fnClearShownMessageBoxes();
    theApp.fnReset();  // the catalogue's pending log starts empty
    theApp.fnSetupFolders();  // what the dialog saves goes to the test's folders
    m_pDlg = std::make_unique<CqTamsoViewerDlg>();
    // Unless a test says otherwise, the user closes the sign-in window.
    fnRespondToDialogs([](CqDialog& dialog) {
      if (auto* login = dynamic_cast<CWebLoginDlg*>(&dialog)) fnCloseSignInWindow(*login);
      fnTakeMessageDialog(dialog);
    });
  }
  // Replaces the test's dialog responder (the old one goes first, so that
  // it does not put its predecessor back over the new one).
  void fnRespondToDialogs(std::function<void(CqDialog&)> responder) {
    m_pDialogs.reset();
    m_pDialogs = std::make_unique<CqScopedDialogResponder>(std::move(responder));
  }
  void TearDown() override {
    m_pDialogs.reset();
    m_pDlg.reset();
    theApp.fnReset();
    unsetenv("TAMSO_CA_BUNDLE");
  }

  static void fnCloseSignInWindow(CWebLoginDlg& login) {
    auto* close = dynamic_cast<CqButton*>(login.fnGetDlgItem(CWebLoginDlg::kIdClose));
    ASSERT_NE(close, nullptr);
    close->fnClick();
  }
  // The viewer's message box, when one is up: its text is kept, the user
  // closes it.
  static void fnTakeMessageDialog(CqDialog& dialog) {
#if __has_include("app/ErrorMessageBox.h")
    if (auto* box = dynamic_cast<CqErrorMeaasgeBox*>(&dialog)) {
      s_messages.push_back(fnUtf16ToUtf8(box->fnGetText()));
      box->EndDialog(IDOK);
    }
#else
    (void)dialog;
#endif
  }
  static CqFakeBookstore& fnStore() { return *s_pStore; }
  // Waits for the update downloads' workers to end (the bound only guards
  // against a hang).
  void fnWaitForUpdateDownloads() {
    for (const auto& download : m_pDlg->m_arrUpdateDownloads)
      EXPECT_TRUE(fnWaitUntil([&] { return !download->fnIsWorkerRunning(); }));
  }
  // The profile: the service section, then `extra` lines inside it.
  void fnWriteProfile(const std::string& extra) {
    fnWriteTestFile(fnGetAppProfilePath(), fnStore().fnProfileSection() + extra);
  }
  static std::u16string U(const std::string& s) { return fnUtf8ToUtf16(s); }
  static std::string A(const std::u16string& s) { return fnUtf16ToUtf8(s); }
  // The texts the dialog showed (fnShowMessage) since the last call: plain
  // message boxes, or the viewer's own message box where it exists (read and
  // closed by the dialog responders). The one place the tests read them.
  static std::vector<std::string> fnTakeMessages() {
    std::vector<std::string> texts = std::move(s_messages);
    s_messages.clear();
    for (const auto& box : fnGetShownMessageBoxes()) texts.push_back(fnUtf16ToUtf8(box.m_strText));
    fnClearShownMessageBoxes();
    return texts;
  }
  // The services asked, in order: "SIGNIN" for the service itself,
  // "entry:SIGNIN@/base/" for an entry-point lookup.
  static std::vector<std::string> fnServicesAsked() {
    std::vector<std::string> asked;
    for (const auto& line : fnStore().fnRequests()) {
      const auto path = line.substr(line.find(' ') + 1);
      const auto entry = path.find("AccessPointAsk2.aspx?service=");
      if (entry != std::string::npos) {
        const auto name = path.substr(entry + 29, path.find('&', entry) - entry - 29);
        asked.push_back("entry:" + name + "@" + path.substr(0, entry));
      } else if (path.rfind("/svc/", 0) == 0) {
        asked.push_back(path.substr(5, path.find(".aspx") - 5));
      }
      // Pages (the sign-in page a closed window may still fetch) are no
      // services.
    }
    return asked;
  }

  static const std::string kNetworkText;
  static inline std::vector<std::string> s_messages;
  CqScratchFolder m_scratch;
  std::unique_ptr<CqTamsoViewerDlg> m_pDlg;
  std::unique_ptr<CqScopedDialogResponder> m_pDialogs;
};

inline const std::string ServiceTest::kNetworkText =
    "Please check whether the network connection\nor turn off your firewall and try again";

inline std::string fnSystemErrorText(const std::string& code) {
  return "System error. Error code: " + code + ". \n Please try again later, or contact your sales agency.";
}
