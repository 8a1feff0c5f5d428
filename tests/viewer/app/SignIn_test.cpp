// Sign-in, quiet sign-in, user and merchant against the fake bookstore.
#include "ServiceFixture.h"
#include "platform/Registry.h"

namespace {

constexpr char16_t kBook[] = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";

}  // namespace

class SignInTest : public ServiceTest {
 protected:
  // A merchant token stored as a previous sign-in would have left it.
  void fnStoreMuteToken(const std::string& token) {
    m_pDlg->fnWriteMuteOTPInfo(U(token), u"M-0001");
    fnStore().fnSetControl("{\"mute_token\": \"" + token + "\"}");
  }
};

TEST_F(SignInTest, QuietSignInTakesANewSessionStoresItAndFetchesTheUser) {
  fnStoreMuteToken("MUTE-STORED");
  m_pDlg->fnAppSilentSignIn() = 1;
  ASSERT_TRUE(m_pDlg->fnSignIn(kBook, 0));
  EXPECT_EQ(m_pDlg->m_strSessionToken.rfind(u"SESSION-", 0), 0u);
  EXPECT_EQ(m_pDlg->m_strUserId, u"reader-042");
  EXPECT_EQ(m_pDlg->fnAppSilentSignIn(), 1);
  EXPECT_TRUE(fnTakeMessages().empty());
  EXPECT_EQ(fnServicesAsked(),
            (std::vector<std::string>{"entry:GETMERCHANT@/GlobalAPIs/", "GETMERCHANT", "entry:MUTELOGIN@/GlobalAPIs/",
                                      "MUTELOGIN", "entry:GETUSER@/GlobalAPIs/", "GETUSER"}));

  // Stored: the session for the book, the new merchant token, the user id;
  // a restarted dialog takes them from the registry.
  CqTamsoViewerDlg restarted;
  restarted.fnAppSilentSignIn() = 1;
  EXPECT_EQ(restarted.fnReadIDInfo(kBook), u"reader-042");
  EXPECT_TRUE(restarted.fnReadOTPInfo(kBook));
  EXPECT_EQ(restarted.m_strSessionToken, m_pDlg->m_strSessionToken);
  std::u16string mute;
  ASSERT_TRUE(restarted.fnReadMuteOTPInfo(u"M-0001", mute));
  EXPECT_NE(mute, u"MUTE-STORED");

  // The token went URL-encoded and the time as a valid query.
  for (const auto& line : fnStore().fnRequests()) {
    EXPECT_EQ(line.find(' ', 4), std::string::npos) << line;
    if (line.find("/svc/MUTELOGIN") != std::string::npos) {
      EXPECT_NE(line.find("?mlotp=MUTE%2DSTORED&bookid=6F9619FF%2D8B86"), std::string::npos) << line;
      EXPECT_NE(line.find("&T=20"), std::string::npos) << line;
      EXPECT_NE(line.find("%2F"), std::string::npos) << line;
    }
  }
}

TEST_F(SignInTest, WithTheOptionOffNoQuietSignInIsTried) {
  fnStoreMuteToken("MUTE-STORED");
  m_pDlg->fnAppSilentSignIn() = 0;
  // The sign-in page's window is closed by the user.
  EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0));
  EXPECT_EQ(m_pDlg->m_bSignInShown, 0);
  EXPECT_EQ(m_pDlg->m_strSessionToken, u"");
  const auto asked = fnServicesAsked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GETMERCHANT"), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "MUTELOGIN"), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "SIGNIN"), 1);
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST_F(SignInTest, AQuietSignInWithoutASessionGoesOnToThePage) {
  fnStoreMuteToken("MUTE-STORED");
  fnStore().fnSetControl("{\"mute_token\": \"MUTE-STORED\", \"empty_session\": true}");
  m_pDlg->fnAppSilentSignIn() = 1;
  EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0));
  const auto asked = fnServicesAsked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "MUTELOGIN"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "SIGNIN"), 1);
}

TEST_F(SignInTest, EachErrorCodeOfTheServiceShowsItsMessage) {
  const std::pair<std::string, std::string> codes[] = {
      {"0003", fnSystemErrorText("0003")},
      {"0004", fnSystemErrorText("0004")},
      {"0005", fnSystemErrorText("0005")},
      {"0006", "A new version of Tamso Viewer is available now. \n Please re-start the Tamso Viewer to upgrade."},
      {"0007", fnSystemErrorText("0007")},
      {"9000", fnSystemErrorText("9000")},
      {"9001", fnSystemErrorText("9001")},
      {"9002", fnSystemErrorText("9002")},
      {"9003", fnSystemErrorText("9003")},
      {"9900", fnSystemErrorText("9900")},
  };
  m_pDlg->fnAppSilentSignIn() = 0;
  for (const auto& [code, message] : codes) {
    fnStore().fnSetControl("{\"error\": {\"SIGNIN\": \"" + code + "\"}}");
    EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0)) << code;
    EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{message}) << code;
  }
  // The entry point's own error answers, coded like its addresses.
  for (const std::string code : {"0003", "9001"}) {
    fnStore().fnSetControl("{\"entry_error\": {\"SIGNIN\": \"" + code + "\"}}");
    EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0)) << code;
    EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{fnSystemErrorText(code)}) << code;
  }
  // GETUSER's entry point is tested before it is decoded.
  fnStore().fnSetControl("{\"entry_error\": {\"GETUSER\": \"9002\"}}");
  EXPECT_FALSE(m_pDlg->fnGetUser(u"SESSION-1", kBook));
  EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{fnSystemErrorText("9002")});
  // An unknown session: no user, no message.
  fnStore().fnSetControl("{}");
  EXPECT_FALSE(m_pDlg->fnGetUser(u"SESSION-unknown", kBook));
  EXPECT_TRUE(fnTakeMessages().empty());
  // GETMERCHANT's errors are shown and give no merchant.
  fnStore().fnSetControl("{\"error\": {\"GETMERCHANT\": \"9900\"}}");
  EXPECT_EQ(m_pDlg->fnGetMerchant(kBook), u"");
  EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{fnSystemErrorText("9900")});
}

TEST_F(SignInTest, AnUnreachableOrBrokenServiceFailsCleanly) {
  m_pDlg->fnAppSilentSignIn() = 1;
  fnStoreMuteToken("MUTE-STORED");
  // No answer at all: the merchant lookup ends silently, SIGNIN says 258.
  fnStore().fnSetControl("{\"broken\": {\"entry:GETMERCHANT\": \"close\", \"entry:SIGNIN\": \"close\"}}");
  EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0));
  EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{kNetworkText});
  // An answer that is not Base64 and a server error status: no session.
  for (const char* mode : {"garbage", "status500", "close"}) {
    fnStore().fnSetControl(std::string("{\"mute_token\": \"MUTE-STORED\", \"broken\": {\"MUTELOGIN\": \"") + mode +
                           "\"}}");
    EXPECT_FALSE(m_pDlg->fnMuteLogin(kBook, *std::make_unique<std::u16string>())) << mode;
    EXPECT_EQ(m_pDlg->m_strSessionToken, u"") << mode;
  }
  fnTakeMessages();
  // A slow answer is waited for.
  fnStore().fnSetControl("{\"mute_token\": \"MUTE-STORED\", \"slow\": {\"MUTELOGIN\": 1.0}}");
  std::u16string merchant;
  EXPECT_TRUE(m_pDlg->fnMuteLogin(kBook, merchant));
  EXPECT_EQ(merchant, u"M-0001");
  // No service host at all.
  fnWriteTestFile(fnGetAppProfilePath(), "[Service]\n");
  m_pDlg->fnAppSilentSignIn() = 0;
  EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0));
  EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{kNetworkText});
}

TEST_F(SignInTest, BookBasesAreTriedFirstAndOnlyWhenTheyLeadToTheService) {
  m_pDlg->fnAppSilentSignIn() = 0;
  const std::u16string base1 = U(fnStore().fnUrl("/book1/")), base2 = U(fnStore().fnUrl("/book2/"));
  m_pDlg->m_strPackageUrl1 = base1;
  m_pDlg->m_strPackageUrl2 = base2;
  m_pDlg->fnSignIn(kBook, 0);
  auto asked = fnServicesAsked();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], "entry:SIGNIN@/book1/");
  EXPECT_EQ(asked[1], "SIGNIN");

  // The first base gives nothing: the second is asked, not the built-in one.
  fnStore().fnClearRecords();
  fnStore().fnSetControl("{\"entry_down\": [\"/book1/\"]}");
  m_pDlg->fnSignIn(kBook, 0);
  asked = fnServicesAsked();
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0], "entry:SIGNIN@/book1/");
  EXPECT_EQ(asked[1], "entry:SIGNIN@/book2/");
  EXPECT_EQ(asked[2], "SIGNIN");

  // Bases that are not https or name another host are skipped.
  fnStore().fnClearRecords();
  fnStore().fnSetControl("{}");
  m_pDlg->m_strPackageUrl1 = U("http://" + fnStore().fnHost() + "/book1/");
  m_pDlg->m_strPackageUrl2 = U("https://localhost:" + std::to_string(fnStore().m_nPort) + "/book2/");
  m_pDlg->fnSignIn(kBook, 0);
  asked = fnServicesAsked();
  ASSERT_GE(asked.size(), 1u);
  EXPECT_EQ(asked[0], "entry:SIGNIN@/GlobalAPIs/");
  // ... unless the host is listed.
  fnStore().fnClearRecords();
  fnWriteProfile("AllowedHosts=localhost:" + std::to_string(fnStore().m_nPort) + "\n");
  m_pDlg->fnSignIn(kBook, 0);
  asked = fnServicesAsked();
  ASSERT_GE(asked.size(), 1u);
  EXPECT_EQ(asked[0], "entry:SIGNIN@/book2/");
}
