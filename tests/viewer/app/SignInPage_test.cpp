// Sign-in through the service's page in the sign-in window: the user posts
// the page's form, the page's title hands the result back.
#include <optional>

#include "ServiceFixture.h"
#include "platform/Registry.h"
#include "platform/Screen.h"
#include "platform/WebCtrl.h"

namespace {

constexpr char16_t kBook[] = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr char kPageTitle[] = "Sign in to the bookstore";

}  // namespace

class SignInPageTest : public ServiceTest {
 protected:
  // The user fills in the page's form once it has loaded and posts it, or
  // (without a form) closes the window once the page is there.
  void fnPostFormWhenLoaded(const std::optional<std::string>& form) {
    fnRespondToDialogs([this](CqDialog& dialog) {
      fnTakeMessageDialog(dialog);
      if (auto* login = dynamic_cast<CWebLoginDlg*>(&dialog)) {
        m_pLogin = login;
        m_bFlagWhileShown = m_pDlg->m_bSignInShown;
        m_rectWindow = login->fnGetWindowRect();
        m_rectWeb = login->fnGetWebBrowser().fnGetRelativeRect();
        m_rectClose = login->fnGetDlgItem(CWebLoginDlg::kIdClose)->fnGetRelativeRect();
      }
    });
    m_pWait = std::make_unique<CqScopedWaitHandler>([this, form] {
      if (!m_pLogin || m_bPosted) return false;
      CqWebCtrl& web = m_pLogin->fnGetWebBrowser();
      if (web.fnIsBusy() || A(web.fnGetTitle()) != kPageTitle) return false;
      m_bPosted = true;
      if (!form) {
        fnCloseSignInWindow(*m_pLogin);
        return true;
      }
      web.Navigate2(U(fnStore().fnUrl("/signin/page")), u"Content-Type: application/x-www-form-urlencoded\r\n",
                    std::vector<uint8_t>(form->begin(), form->end()));
      return true;
    });
  }
  void TearDown() override {
    m_pWait.reset();
    ServiceTest::TearDown();
  }

  std::unique_ptr<CqScopedWaitHandler> m_pWait;
  CWebLoginDlg* m_pLogin = nullptr;
  bool m_bPosted = false;
  uint8_t m_bFlagWhileShown = 0;
  CqRect m_rectWindow, m_rectWeb, m_rectClose;
};

TEST_F(SignInPageTest, APostedFormSignsInThroughThePagesTitle) {
  m_pDlg->fnAppSilentSignIn() = 0;
  fnPostFormWhenLoaded("user=reader&password=secret");
  ASSERT_TRUE(m_pDlg->fnSignIn(kBook, 1));
  EXPECT_TRUE(m_bPosted);
  EXPECT_EQ(m_bFlagWhileShown, 1);
  EXPECT_EQ(m_pDlg->m_bSignInShown, 0);
  EXPECT_EQ(m_pDlg->m_strSessionToken.rfind(u"SESSION-", 0), 0u);
  EXPECT_EQ(m_pDlg->m_strUserId, u"reader-042");
  EXPECT_TRUE(fnTakeMessages().empty());

  // Centred as if 304 high; the page under a 30-pixel strip, the close
  // button at its right end.
  const CqSize screen = fnGetScreenSize();
  EXPECT_EQ(m_rectWindow, (CqRect{(screen.cx - 464) / 2, (screen.cy - 304) / 2, (screen.cx - 464) / 2 + 464,
                                  (screen.cy - 304) / 2 + 289}));
  EXPECT_EQ(m_rectWeb, (CqRect{0, 30, 464, 289}));
  EXPECT_EQ(m_rectClose, (CqRect{432, 0, 464, 30}));

  // Both tokens are stored: the session for the book, the quiet token for
  // the (unasked, so empty) merchant.
  CqTamsoViewerDlg restarted;
  restarted.fnAppSilentSignIn() = 1;
  EXPECT_TRUE(restarted.fnReadOTPInfo(kBook));
  EXPECT_EQ(restarted.m_strSessionToken, m_pDlg->m_strSessionToken);
  std::u16string mute;
  EXPECT_TRUE(restarted.fnReadMuteOTPInfo(u"", mute));
  EXPECT_EQ(mute.rfind(u"MUTE-", 0), 0u);
}

TEST_F(SignInPageTest, AnErrorTitleShowsItsCodeAndStoresNothing) {
  m_pDlg->fnAppSilentSignIn() = 0;
  fnPostFormWhenLoaded("user=&password=");
  EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0));
  EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{fnSystemErrorText("9003")});
  EXPECT_EQ(m_pDlg->m_strSessionToken, u"");
  CqRegKey key;
  EXPECT_FALSE(key.fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\OTPInfo"));
}

TEST_F(SignInPageTest, ClosingTheWindowCancelsAndTheMerchantsInformationGoesAlong) {
  // The merchant's information (set outside the program) goes into the
  // page's address, encoded.
  {
    CqRegKey key;
    ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\TamsoViewer\\Merchant"));
    ASSERT_TRUE(key.fnSetString(u"M-0001", u"school 7&x=1"));
  }
  m_pDlg->fnAppSilentSignIn() = 1;  // asks the merchant; no quiet token stored
  fnPostFormWhenLoaded(std::nullopt);
  EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0));
  EXPECT_TRUE(m_bPosted);
  EXPECT_TRUE(fnTakeMessages().empty());
  EXPECT_EQ(m_pDlg->m_strSessionToken, u"");
  const auto asked = fnServicesAsked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "MUTELOGIN"), 0);
  bool pageAsked = false;
  for (const auto& line : fnStore().fnRequests()) {
    if (line.find("/signin/page?") == std::string::npos) continue;
    pageAsked = true;
    EXPECT_NE(line.find("?bookid=6F9619FF-8B86-D011-B42D-00C04FC964FF&Info=school+7%26x%3D1"), std::string::npos)
        << line;
  }
  EXPECT_TRUE(pageAsked);
}

TEST_F(SignInPageTest, APageThatIsNotTheServicesIsNeverShown) {
  m_pDlg->fnAppSilentSignIn() = 0;
  for (const std::string& origin : {"http://" + fnStore().fnHost(), "https://localhost:" + std::to_string(fnStore().m_nPort)}) {
    fnStore().fnClearRecords();
    fnStore().fnSetControl("{\"signin_origin\": \"" + origin + "\"}");
    bool shown = false;
    fnRespondToDialogs([&](CqDialog& dialog) {
      fnTakeMessageDialog(dialog);
      if (dynamic_cast<CWebLoginDlg*>(&dialog)) {
        shown = true;
        dialog.EndDialog(IDCANCEL);
      }
    });
    EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0)) << origin;
    EXPECT_FALSE(shown) << origin;
    EXPECT_EQ(fnTakeMessages(), std::vector<std::string>{kNetworkText}) << origin;
    for (const auto& line : fnStore().fnRequests()) EXPECT_EQ(line.find("/signin/page"), std::string::npos) << line;
  }
}

TEST_F(SignInPageTest, APageThatSendsTheWindowAwayFromTheServiceIsNotFollowed) {
  m_pDlg->fnAppSilentSignIn() = 0;
  const std::string other = "https://localhost:" + std::to_string(fnStore().m_nPort);
  fnStore().fnSetControl("{\"redirects\": {\"" + fnStore().fnUrl("/signin/page") + "\": \"" + other +
                         "/signin/page?via=elsewhere\"}}");
  for (const bool listed : {false, true}) {
    fnWriteProfile(listed ? "AllowedHosts=localhost:" + std::to_string(fnStore().m_nPort) + "\n" : "");
    fnStore().fnClearRecords();
    CWebLoginDlg* login = nullptr;
    std::string title;
    fnRespondToDialogs([&](CqDialog& dialog) {
      fnTakeMessageDialog(dialog);
      if (auto* shown = dynamic_cast<CWebLoginDlg*>(&dialog)) login = shown;
    });
    // Once the page has loaded or failed, the user closes the window.
    CqScopedWaitHandler wait([&] {
      if (!login) return false;
      CqWebCtrl& web = login->fnGetWebBrowser();
      if (web.fnIsBusy() || web.LocationURL().empty()) return false;
      title = A(web.fnGetTitle());
      fnCloseSignInWindow(*login);
      login = nullptr;
      return true;
    });
    EXPECT_FALSE(m_pDlg->fnSignIn(kBook, 0)) << listed;
    // Outside the list the page it was sent to is never asked for.
    EXPECT_EQ(title == kPageTitle, listed) << title;
    bool askedElsewhere = false;
    for (const auto& line : fnStore().fnRequests()) askedElsewhere |= line.find("via=elsewhere") != std::string::npos;
    EXPECT_EQ(askedElsewhere, listed);
    EXPECT_TRUE(fnTakeMessages().empty()) << listed;
  }
}
