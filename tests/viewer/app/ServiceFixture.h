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

#include "FakeBookstore.h"
#include "ScratchFolder.h"
#include "app/TamsoViewerDlg.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "platform/Text.h"

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fnClearProxyEnvironment();
    if (!s_pBookstore) {
      s_pBookstore = new CqFakeBookstore;
      if (!s_pBookstore->fnStart()) {
        delete s_pBookstore;
        s_pBookstore = nullptr;
      }
    }
  }
  static void TearDownTestSuite() {
    delete s_pBookstore;
    s_pBookstore = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(s_pBookstore, nullptr) << "the fake bookstore did not start";
    setenv("TAMSO_CA_BUNDLE", fnStore().fnCertificates().m_caCert.c_str(), 1);
    fnWriteProfile("");
    fnStore().fnSetControl("{}");
    fnStore().fnClearRecords();
    fnClearShownMessageBoxes();
    m_pDlg = std::make_unique<CqTamsoViewerDlg>();
  }
  void TearDown() override {
    m_pDlg.reset();
    unsetenv("TAMSO_CA_BUNDLE");
  }

  static CqFakeBookstore& fnStore() { return *s_pBookstore; }
  // The profile: the service section, then `extra` lines inside it.
  void fnWriteProfile(const std::string& extra) {
    fnWriteTestFile(fnGetAppProfilePath(), fnStore().fnProfileSection() + extra);
  }
  static std::u16string U(const std::string& s) { return fnUtf8ToUtf16(s); }
  static std::string A(const std::u16string& s) { return fnUtf16ToUtf8(s); }
  // The texts the dialog showed (fnShowMessage) since the last call. The one
  // place the tests read them: it follows fnShowMessage when that changes.
  static std::vector<std::string> fnTakeMessages() {
    std::vector<std::string> texts;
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
      } else {
        asked.push_back(path.substr(0, path.find('?')));
      }
    }
    return asked;
  }

  static const std::string kNetworkText;
  static inline CqFakeBookstore* s_pBookstore = nullptr;
  CqScratchFolder m_scratch;
  std::unique_ptr<CqTamsoViewerDlg> m_pDlg;
};

inline const std::string ServiceTest::kNetworkText =
    "Please check whether the network connection\nor turn off your firewall and try again";

inline std::string fnSystemErrorText(const std::string& code) {
  return "System error. Error code: " + code + ". \n Please try again later, or contact your sales agency.";
}
