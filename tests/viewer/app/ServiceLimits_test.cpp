// A hostile or broken service: answers that trickle, never end or send the
// program away from the service. No request holds the interface thread past
// the request timeout, no answer fills the memory, and nothing that must come
// from the service is taken from a host outside its list.
#include <algorithm>

#include "ServiceFixture.h"
#include "net/ServiceRequest.h"

namespace fs = std::filesystem;

class ServiceLimitsTest : public ServiceTest {
 protected:
  // "https://localhost:<port>": this service under a name outside its list
  // (its certificate names it too).
  std::string fnOtherOrigin() const { return "https://localhost:" + std::to_string(fnStore().m_nPort); }
  std::string fnAllowOther() const { return "AllowedHosts=localhost:" + std::to_string(fnStore().m_nPort) + "\n"; }

  // The control that puts `service` in a mode: one that trickles from the
  // head on or after it, or one whose answer never ends.
  static std::string fnModeControl(const std::string& mode, const std::string& service) {
    if (mode == "endless") return "{\"endless\": [\"" + service + "\"]}";
    return "{\"" + mode + "\": {\"" + service + "\": 0.2}}";
  }
  static constexpr const char* kModes[] = {"trickle", "trickle_all", "endless"};

};

TEST_F(ServiceLimitsTest, NoAnswerHoldsARequestPastTheTimeout) {
  // A second: the answers below never end, so each request passes it
  // however fast the machine is, and fails whether the deadline finds it in
  // the answer's head or its body. (The test's own time limit only guards
  // against a hang.)
  fnWriteProfile("RequestTimeout=1000\n");
  m_pDlg->m_strLogUrl = U(fnStore().fnUrl("/svc/LOG.aspx"));
  for (const std::string mode : kModes) {
    // The update check takes nothing and starts nothing.
    fnStore().fnSetControl(fnModeControl(mode, "VERSION"));
    m_pDlg->fnQueryViewerVersion();
    EXPECT_TRUE(m_pDlg->m_arrUpdateDownloads.empty()) << mode;
    // An entry point, and a service behind one, give no address or answer.
    fnStore().fnSetControl(fnModeControl(mode, "entry:GETMERCHANT"));
    EXPECT_EQ(m_pDlg->fnGetMerchant(u"book-1"), u"") << mode;
    fnStore().fnSetControl(fnModeControl(mode, "GETMERCHANT"));
    EXPECT_EQ(m_pDlg->fnGetMerchant(u"book-1"), u"") << mode;
    // The institution's library fails as when the connection fails.
    fnStore().fnSetControl(fnModeControl(mode, "LIBRARY"));
    m_pDlg->fnOpenInstitutionLibrary();
    EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{"Connection error"}) << mode;
    // So does the upload: a refused one keeps its record; an accepted one
    // reads its answer to the end, which ends at the deadline (whether the
    // record went depends on whether its status came before it).
    for (const int status : {500, 200}) {
      fnStore().fnSetControl(fnModeControl(mode, "LOG").insert(1, "\"log_status\": " + std::to_string(status) + ", "));
      m_pDlg->fnAppCatalogue().fnPushLog(u"2012/03/05 14:07:09;;;O;;3.1.8");
      m_pDlg->fnUploadLog();
      if (status == 500) {
        EXPECT_EQ(m_pDlg->fnAppCatalogue().fnGetLogs().size(), 1u) << mode;
      }
      while (!m_pDlg->fnAppCatalogue().fnGetLastLog().empty()) m_pDlg->fnAppCatalogue().fnPopLog();
    }
  }
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST_F(ServiceLimitsTest, StartUpGoesOnPastATricklingServiceWithinOneTimeout) {
  // The requests on the way to the dialog share one timeout: the version
  // query trickles through all of it, and the log address is not asked
  // for at all (one after the other, each with its own, they took two).
  fnWriteProfile("RequestTimeout=1000\n");
  fnStore().fnSetControl(R"({"trickle": {"VERSION": 0.2, "entry:LOG": 0.2}})");
  ASSERT_TRUE(m_pDlg->fnCreateModeless(false));
  EXPECT_TRUE(m_pDlg->m_arrUpdateDownloads.empty());
  EXPECT_TRUE(m_pDlg->m_strLogUrl.empty());
  EXPECT_EQ(m_pDlg->m_pRequestDeadline, nullptr);
  m_pDlg->DestroyWindow();
  // (Whether the version query reached the service within the second is
  // the machine's.)
  const auto requests = fnStore().fnRequests();
  EXPECT_LE(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.find("/ViewerVersion2.aspx") != std::string::npos; }),
            1);
  EXPECT_TRUE(fnServicesAsked().empty());
  // After start-up each request has its own timeout again.
  fnWriteProfile("");
  fnStore().fnSetControl("{}");
  m_pDlg->fnGetLogServiceUrl();
  EXPECT_EQ(fnServicesAsked(), std::vector<std::string>{"entry:LOG@/GlobalAPIs/"});
}

TEST_F(ServiceLimitsTest, AServiceOrLogAddressOutsideTheListIsNeverAsked) {
  // The addresses the service's answers name carry the session's tokens:
  // they and their redirects are held to the list, as the entry point is.
  const std::string svc = "/svc/GETMERCHANT.aspx";
  fnStore().fnSetControl("{\"redirects\": {\"" + fnStore().fnUrl(svc) + "\": \"" + fnOtherOrigin() + svc + "\"}}");
  EXPECT_EQ(m_pDlg->fnGetMerchant(u"book-1"), u"");
  EXPECT_EQ(fnServicesAsked(), (std::vector<std::string>{"entry:GETMERCHANT@/GlobalAPIs/", "GETMERCHANT"}));
  // The upload of the usage log: its check is on its session before the
  // one-step open sends; the record stays for a later upload.
  fnStore().fnSetControl("{}");
  fnStore().fnClearRecords();
  m_pDlg->m_strLogUrl = U(fnOtherOrigin() + "/svc/LOG.aspx");
  m_pDlg->fnAppCatalogue().fnPushLog(u"2012/03/05 14:07:09;;;O;;3.1.8");
  m_pDlg->fnUploadLog();
  EXPECT_EQ(m_pDlg->fnAppCatalogue().fnGetLogs().size(), 1u);
  EXPECT_TRUE(fnStore().fnRequests().empty());
  // On the list, both go.
  fnWriteProfile(fnAllowOther());
  m_pDlg->fnUploadLog();
  EXPECT_TRUE(m_pDlg->fnAppCatalogue().fnGetLogs().empty());
  EXPECT_EQ(fnStore().fnReceivedLogs().size(), 1u);
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST_F(ServiceLimitsTest, AnAnswerLongerThanAnyServiceAnswerIsNone) {
  // The default timeout: the bound ends these answers.
  fnStore().fnSetControl(fnModeControl("endless", "VERSION"));
  EXPECT_EQ(fnServiceRequest(U(fnStore().fnUrl("/GlobalAPIs/ViewerVersion2.aspx?en-us"))), u"");
  fnStore().fnSetControl("{}");
  EXPECT_NE(fnServiceRequest(U(fnStore().fnUrl("/GlobalAPIs/ViewerVersion2.aspx?en-us"))), u"");
}

TEST_F(ServiceLimitsTest, AnEntryPointSentAwayFromTheServiceIsNotFollowed) {
  const std::string entry = "/GlobalAPIs/AccessPointAsk2.aspx";
  fnStore().fnSetControl("{\"redirects\": {\"" + fnStore().fnUrl(entry) + "\": \"" + fnOtherOrigin() + entry +
                         "?service=GETMERCHANT&T=x\"}}");
  // Outside the list: the lookup ends at the redirect, which is never asked.
  EXPECT_EQ(m_pDlg->fnGetMerchant(u"book-1"), u"");
  EXPECT_EQ(fnServicesAsked(), std::vector<std::string>{"entry:GETMERCHANT@/GlobalAPIs/"});
  // The same host on the list is followed.
  fnStore().fnClearRecords();
  fnWriteProfile(fnAllowOther());
  EXPECT_EQ(m_pDlg->fnGetMerchant(u"book-1"), u"M-0001");
  EXPECT_EQ(fnServicesAsked(),
            (std::vector<std::string>{"entry:GETMERCHANT@/GlobalAPIs/", "entry:GETMERCHANT@/GlobalAPIs/", "GETMERCHANT"}));
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST_F(ServiceLimitsTest, TheInstallerAndEveryRedirectOnItsWayStayWithTheService) {
  const std::string port = std::to_string(fnStore().m_nPort);
  const std::string setup = "/files/TamsoSetup.exe";
  struct Case {
    const char* name;
    std::string from;   // the address the version answer names
    std::string to;     // where the service sends it ("" stays)
    std::string extra;  // profile lines
    bool saved;
  };
  const Case cases[] = {
      {"no redirect", fnStore().fnUrl(setup), "", "", true},
      {"a redirect on the service's host", fnStore().fnUrl("/files/Old.exe"), fnStore().fnUrl(setup), "", true},
      {"a redirect to a host outside the list", fnStore().fnUrl("/files/Old.exe"), fnOtherOrigin() + setup, "", false},
      {"a redirect to a host on the list", fnStore().fnUrl("/files/Old.exe"), fnOtherOrigin() + setup, fnAllowOther(),
       true},
      {"a redirect to http", fnStore().fnUrl("/files/Old.exe"), "http://127.0.0.1:" + port + setup, "", false},
      {"a second redirect outside the list", fnStore().fnUrl("/files/Old.exe"), fnStore().fnUrl("/files/Mid.exe"), "",
       false},
  };
  for (const auto& c : cases) {
    fnWriteProfile(c.extra);
    std::string redirects = c.to.empty() ? "" : "\"" + c.from + "\": \"" + c.to + "\"";
    // The second hop of the last case leaves the list.
    if (c.to == fnStore().fnUrl("/files/Mid.exe")) redirects += ", \"" + c.to + "\": \"" + fnOtherOrigin() + setup + "\"";
    fnStore().fnSetControl("{\"version_answer\": \"220 OK 3.2.0 " + c.from + "#\", \"redirects\": {" + redirects + "}}");
    m_pDlg->fnQueryViewerVersion();
    ASSERT_EQ(m_pDlg->m_arrUpdateDownloads.size(), 1u) << c.name;
    fnWaitForUpdateDownloads();
    const fs::path installer = m_pDlg->fnAppProgramFolder() / fs::path(c.from.substr(c.from.rfind('/') + 1));
    {
      CqScopedMessageBoxResponder responder([](CqMessageBox& box) { box.fnAnswer(IDNO); });
      m_pDlg->fnWatchUpdateDownloads();
    }
    EXPECT_TRUE(m_pDlg->m_arrUpdateDownloads.empty()) << c.name;
    // Only a saved installer is offered.
    EXPECT_EQ(fnTakeMessages(), c.saved ? std::vector<std::string>{"Do you want to upgrade the TamsoViewer?"}
                                        : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(fs::exists(installer), c.saved) << c.name;
    if (c.saved) {
      EXPECT_EQ(fnReadTestFile(installer).substr(0, 18), "MZ fake installer ") << c.name;
    }
    fs::remove(installer);
  }
}

TEST_F(ServiceLimitsTest, AVersionAnswerFromOutsideTheListIsNotTaken) {
  const std::string query = "/GlobalAPIs/ViewerVersion2.aspx";
  // The answer names the service's own installer, wherever it comes from.
  const std::string control = "{\"version_answer\": \"220 OK 3.2.0 " + fnStore().fnUrl("/files/TamsoSetup.exe") +
                              "#\", \"redirects\": {\"" + fnStore().fnUrl(query) + "\": \"" + fnOtherOrigin() + query +
                              "?en-us\"}}";
  for (const bool allowed : {false, true}) {
    fnWriteProfile(allowed ? fnAllowOther() : "");
    fnStore().fnSetControl(control);
    m_pDlg->fnQueryViewerVersion();
    EXPECT_EQ(m_pDlg->m_arrUpdateDownloads.size(), allowed ? 1u : 0u) << allowed;
    fnWaitForUpdateDownloads();
    m_pDlg->m_arrUpdateDownloads.clear();
    fs::remove(m_pDlg->fnAppProgramFolder() / "TamsoSetup.exe");
  }
}
