// The update check: the version answer, the installer download and its offer.
#include "ServiceFixture.h"
#include "Waiting.h"
#include "net/ServiceRequest.h"

namespace fs = std::filesystem;

class UpdateTest : public ServiceTest {};

TEST_F(UpdateTest, OnlyANewerVersionStartsTheDownload) {
  // Each pair is a version string and whether fnIsNewerViewerVersion must call it newer. "3.1.8"
  // is false and "3.1.9" true, so equality is not enough. "3.1.10" is true although it sorts
  // before "3.1.9" as text, so the parts are not compared as plain text. Unreadable and empty
  // strings must come out false.
  const std::pair<std::u16string, bool> versions[] = {
      {u"3.1.8", false}, {u"3.1.9", true},   {u"3.2.0", true}, {u"4.0.0", true},  {u"2.9.9", false},
      {u"3.0.99", false}, {u"3.1", false},   {u"3.1.10", true}, {u"x.y.z", false}, {u"", false},
      {u"3.1.9beta", true}, {u"10.0.0", true}, {u"3.2", false}, {u"3.9", false}, {u"4", true},
  };
  for (const auto& [version, newer] : versions) EXPECT_EQ(fnIsNewerViewerVersion(version), newer) << A(version);
  // End to end: a newer version starts the download, the same one does not.
  for (const auto& [version, newer] : {std::pair<std::string, bool>{"3.1.8", false}, {"3.1.9", true}}) {
    // The fake's control sets the version the service answers. A newer answer must add exactly one
    // download entry and an equal one none.
    fnStore().fnSetControl("{\"version\": \"" + version + "\"}");
    m_pDlg->fnQueryViewerVersion();
    EXPECT_EQ(m_pDlg->m_arrUpdateDownloads.size(), newer ? 1u : 0u) << version;
    // The list is cleared only after the wait, so each round starts with no entries and no
    // transfer left running.
    fnWaitForUpdateDownloads();
    m_pDlg->m_arrUpdateDownloads.clear();
  }
  // Every reply names 3.2.0, which is newer. Each one differs from the accepted form ("220 OK",
  // the version, then an https address on the fake's host ending in a file name and "#") in just
  // the way its reason names. So only that difference can keep the download from starting.
  const std::pair<std::string, std::string> answers[] = {
      {"Error 9001 3.2.0 " + fnStore().fnUrl("/files/TamsoSetup.exe#"), "an error"},
      {"220 OK 3.2.0", "no address"},
      {"220 OK  3.2.0 x#", "a blank first"},
      {"220 OK 3.2.0 " + fnStore().fnUrl("/files/TamsoSetup.exe"), "no #"},
      {"220 OK 3.2.0 http://" + fnStore().fnHost() + "/files/TamsoSetup.exe#", "plain http"},
      {"220 OK 3.2.0 https://localhost:" + std::to_string(fnStore().m_nPort) + "/files/TamsoSetup.exe#", "another host"},
      {"220 OK 3.2.0 " + fnStore().fnUrl("/files/#"), "no file name"},
  };
  for (const auto& [answer, why] : answers) {
    fnStore().fnSetControl("{\"version_answer\": \"" + answer + "\"}");
    m_pDlg->fnQueryViewerVersion();
    EXPECT_TRUE(m_pDlg->m_arrUpdateDownloads.empty()) << why;
  }
  // Rejected replies stay silent: no message is raised for any of them.
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST_F(UpdateTest, TheLanguagePicksTheQuery) {
  // The UI language index picks the query's language code. An index with no code of its own, such
  // as 7, falls back to "en-us".
  EXPECT_EQ(fnVersionQueryLanguage(0), u"en-us");
  EXPECT_EQ(fnVersionQueryLanguage(1), u"zh-tw");
  EXPECT_EQ(fnVersionQueryLanguage(2), u"zh-ch");
  EXPECT_EQ(fnVersionQueryLanguage(7), u"en-us");
  fnStore().fnSetControl("{\"version\": \"3.1.8\"}");
  m_pDlg->fnQueryViewerVersion();
  // The check makes exactly one request, and its query string is the code for the dialog's own UI
  // language.
  EXPECT_EQ(fnStore().fnRequests(),
            std::vector<std::string>{"GET /GlobalAPIs/ViewerVersion2.aspx?" +
                                     A(std::u16string(fnVersionQueryLanguage(m_pDlg->fnAppUiLanguage())))});
}

TEST_F(UpdateTest, TheFinishedInstallerIsOfferedAndHandedToTheUsersProgram) {
  // The opener records what it is given instead of opening it; the record
  // appears whole (renamed into place).
  const fs::path opened = m_scratch / "opened.txt";
  const fs::path opener = m_scratch / "opener.sh";
  fnWriteTestFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + opened.string() + ".new && mv " + opened.string() +
                              ".new " + opened.string() + "\n");
  // The script needs execute permission, and TAMSO_OPEN_COMMAND points the program at it as the
  // opener.
  fs::permissions(opener, fs::perms::owner_all);
  setenv("TAMSO_OPEN_COMMAND", opener.c_str(), 1);

  // Each answer gets a fresh dialog, so the declined round leaves nothing behind for the accepted
  // one.
  for (const int answer : {IDNO, IDYES}) {
    m_pDlg = std::make_unique<CqTamsoViewerDlg>();
    // The start-up's update check starts the installer download.
    ASSERT_TRUE(m_pDlg->fnCreateModeless(false));
    ASSERT_EQ(m_pDlg->m_arrUpdateDownloads.size(), 1u);
    fnWaitForUpdateDownloads();
    const fs::path installer = m_pDlg->fnAppProgramFolder() / "TamsoSetup.exe";
    const std::string bytes = fnReadTestFile(installer);
    // The fake serves a file of 64 × 21 = 1344 bytes, and it must arrive whole.
    EXPECT_EQ(bytes.size(), 64u * 21u);
    EXPECT_EQ(bytes.substr(0, 18), "MZ fake installer ");

    struct CqBox {
      std::u16string m_strText, m_strCaption;
      uint32_t m_nType;
    };
    std::vector<CqBox> boxes;
    {
      // While this block runs, every message box is recorded and answered with this round's
      // answer. The responder stops at the closing brace, so the later fnWatchUpdateDownloads call
      // runs without it.
      CqScopedMessageBoxResponder responder([&](CqMessageBox& box) {
        boxes.push_back({box.fnGetText(), box.fnGetCaption(), box.fnGetType()});
        box.fnAnswer(answer);
      });
      m_pDlg->fnWatchUpdateDownloads();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(A(boxes[0].m_strText), "Do you want to upgrade the TamsoViewer?");
    EXPECT_EQ(A(boxes[0].m_strCaption), "Upgrade!");
    // Masking with MB_TYPEMASK compares only the button set and ignores the icon and other flags.
    EXPECT_EQ(boxes[0].m_nType & MB_TYPEMASK, MB_YESNO);
    // Accepted or declined, the entry leaves the list and the installer stays on disk.
    EXPECT_TRUE(m_pDlg->m_arrUpdateDownloads.empty());
    EXPECT_TRUE(fs::exists(installer));
    if (answer == IDYES) {
      // The opener runs on its own, so the test waits for its record. The record must hold the
      // installer's path as a single argument.
      EXPECT_TRUE(fnWaitUntil([&] { return fs::exists(opened); }));
      EXPECT_EQ(fnReadTestFile(opened), installer.string() + "\n");
    } else {
      EXPECT_FALSE(fs::exists(opened));
    }
    // Nothing left to watch.
    m_pDlg->fnWatchUpdateDownloads();
    m_pDlg->DestroyWindow();
    fs::remove(installer);
  }
  // Unsetting the variable keeps later tests from reaching the script.
  unsetenv("TAMSO_OPEN_COMMAND");
}

TEST_F(UpdateTest, AFailedDownloadIsDroppedWithoutAnOffer) {
  // The reply has the accepted form but names a file the fake lacks. The download still starts,
  // but watching drops it with no offer, no message and no file left.
  fnStore().fnSetControl("{\"version_answer\": \"220 OK 3.2.0 " + fnStore().fnUrl("/files/Missing.exe#") + "\"}");
  m_pDlg->fnQueryViewerVersion();
  ASSERT_EQ(m_pDlg->m_arrUpdateDownloads.size(), 1u);
  fnWaitForUpdateDownloads();
  m_pDlg->fnWatchUpdateDownloads();
  EXPECT_TRUE(m_pDlg->m_arrUpdateDownloads.empty());
  EXPECT_TRUE(fnTakeMessages().empty());
  EXPECT_FALSE(fs::exists(m_pDlg->fnAppProgramFolder() / "Missing.exe"));
}
