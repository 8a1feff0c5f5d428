// The sign-in window under the driver: the page from the fake bookstore, the
// user's side played by a script, the transcript compared with a golden file.
#include <stdlib.h>

#include "BookstoreSuite.h"
#include "DriverTest.h"
#include "app/Resources.h"
#include "app/TamsoViewerDlg.h"
#include "app/WebDlgs.h"
#include "app/WebLoginDlg.h"
#include "platform/Gdi.h"
#include "platform/Icon.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

const std::filesystem::path kData = std::filesystem::path(TAMSO_TEST_DATA) / "signin";
constexpr char16_t kBook[] = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";

}  // namespace

class SignInDriver : public CqBookstoreSuite<CqDriverTest> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(fnUseBookstore(R"({"sessions": ["SESSION-PLAYED"]})")); }

  // Signs in with the page (no quiet sign-in) under the script.
  bool fnSignInWithScript(const std::string& name, int skin = 0) {
    bool signedIn = false;
    fnRunScript(kData / (name + ".script"), kData / (name + ".golden"), [&] {
      m_dlg.fnAppSilentSignIn() = 0;
      signedIn = m_dlg.fnSignIn(kBook, skin);
    });
    return signedIn;
  }

  CqTamsoViewerDlg m_dlg;
};

TEST_F(SignInDriver, ThePagesTitleSignsIn) {
  EXPECT_TRUE(fnSignInWithScript("page"));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"SESSION-PLAYED");
  EXPECT_EQ(m_dlg.m_strUserId, u"reader-042");
  std::u16string mute;
  EXPECT_TRUE(m_dlg.fnReadMuteOTPInfo(u"", mute));
  EXPECT_EQ(mute, u"MUTE-PLAYED");
}

TEST_F(SignInDriver, ClosingTheWindowCancels) {
  EXPECT_FALSE(fnSignInWithScript("cancel"));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"");
}

TEST_F(SignInDriver, AnErrorTitleIsShownThroughItsCode) {
  EXPECT_FALSE(fnSignInWithScript("error"));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"");
}

TEST_F(SignInDriver, PressingCloseAndMovingOffKeepsTheWindow) {
  EXPECT_FALSE(fnSignInWithScript("pointer"));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"");
}

TEST_F(SignInDriver, TheWindowShowsTheSkinItsCallerChoseAndKeepsReturn) {
  // The program's own skins and close icon, as at start-up.
  fnRegisterViewerResources();
  EXPECT_FALSE(fnSignInWithScript("skin", 0));
  EXPECT_FALSE(fnSignInWithScript("skin_set", 1));
  for (unsigned id : {CqSkinWebDlg::kIdSkin, CWebLoginDlg::kIdSkin, CWebLoginDlg::kIdSkinSet}) fnRemoveBitmapResource(id);
  for (unsigned id : {CqSkinWebDlg::kIdCloseIcon, CWebLoginDlg::kIdCloseIcon}) fnRemoveIconResource(id);
}
