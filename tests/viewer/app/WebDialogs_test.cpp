// The small dialogs under the driver against golden transcripts: options
// through the main dialog, tooltips and their hit tests, the mouse's browser
// buttons, the web panel, the dictionary and help on nginx's pages, the
// open-URL and library-search windows on nginx and the fake bookstore.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DialogFixture.h"
#include "DriverTest.h"
#include "FakeBookstore.h"
#include "TestPeers.h"
#include "app/App.h"
#include "app/Resources.h"
#include "app/TamsoViewerDlg.h"
#include "app/WebDlgs.h"
#include "app/WebLoginDlg.h"
#include "platform/Driver.h"
#include "platform/Gdi.h"
#include "platform/Icon.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/ToolTip.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(TAMSO_TEST_DATA) / "webdlg";
constexpr char16_t kBook1[] = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr char16_t kBook2[] = u"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";

// The main dialog with a view laid out at its start and a few test words
// that call the members the reader and library commands call:
//   TEST_DICT <address>, TEST_HELP <interface language>,
//   TEST_URLWINDOW <address>, TEST_SEARCHWINDOW <address>,
//   TEST_SEARCH <terms>, TEST_PANEL <address> (the panel navigates),
//   TEST_LAYOUT <address> (the panel is shown with the address).
class CqTestViewerDlg : public CqTamsoViewerDlg {
 public:
  int m_nStartView = kViewLibrary;
  bool m_bSearchResult = false;
  intptr_t m_nWindowResult = 0;

  bool OnInitDialog() override {
    const bool focus = CqTamsoViewerDlg::OnInitDialog();
    if (m_nStartView == kViewReader) {
      fnShowView1();
      fnSetViewMode(kViewReader);
    } else if (m_nStartView == kViewReaderAS3) {
      fnShowView3();
      fnSetViewMode(kViewReaderAS3);
    } else if (m_nStartView == kViewWeb) {
      fnSetViewMode(kViewWeb);
    }
    return focus;
  }
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override {
    if (command == u"TEST_DICT")
      fnOpenDictionary(args);
    else if (command == u"TEST_HELP")
      theApp.m_nUiLanguage = std::stoi(fnUtf16ToUtf8(args)), fnOpenReadingHelp();
    else if (command == u"TEST_URLWINDOW")
      m_nWindowResult = fnOpenUrlWindow(args, false);
    else if (command == u"TEST_SEARCHWINDOW")
      m_nWindowResult = fnOpenUrlWindow(args, true);
    else if (command == u"TEST_SEARCH")
      m_bSearchResult = fnSearchBooks(args);
    else if (command == u"TEST_PANEL")
      m_webBrowser.Navigate(args);
    else if (command == u"TEST_LAYOUT")
      fnLayoutBrowser(true, args);
    else
      CqTamsoViewerDlg::OnFSCommand(nCtrlId, command, args);
  }
};

class WebDialogs : public CqDriverTest {
 protected:
  static void SetUpTestSuite() {
    fnClearProxyEnvironment();
    if (!s_pStore) s_pStore = CqFakeBookstore::fnStartNew();
    if (!s_pNginx) {
      s_pNginxFolder = new CqScratchFolder;
      s_pNginx = new CqNginxPeer(s_pNginxFolder->fnPath());
      if (!s_pNginx->fnStart()) {
        delete s_pNginx;
        s_pNginx = nullptr;
      } else {
        fnPutPages();
      }
    }
  }
  static void TearDownTestSuite() {
    delete s_pStore;
    s_pStore = nullptr;
    delete s_pNginx;
    s_pNginx = nullptr;
    delete s_pNginxFolder;
    s_pNginxFolder = nullptr;
  }
  static void fnPutPages() {
    const fs::path root = s_pNginx->fnRoot();
    auto page = [&](const fs::path& path, const std::string& title) {
      fnWriteTestFile(root / path, "<html><head><title>" + title + "</title></head><body>" + title + "</body></html>");
    };
    page("_help/2/ViewerReadingHelp.aspx", "Reading help");
    page("dict/apple.html", "apple - a fruit");
    page("dict/pear.html", "pear - another fruit");
    page("open/page.html", "A page of the book");
    page("panel/home.html", "Store home");
    page("panel/next.html", "Store next");
  }

  void SetUp() override {
    ASSERT_NE(s_pStore, nullptr) << "the fake bookstore did not start";
    ASSERT_NE(s_pNginx, nullptr) << "nginx did not start";
    setenv("LANG", "C", 1);
    setenv("TAMSO_OPEN_COMMAND", "true", 1);
    // Both peers' certificates come from one test CA each: trust the
    // bookstore's and nginx's.
    const fs::path bundle = m_scratch.fnPath() / "ca.pem";
    fnWriteTestFile(bundle, fnReadTestFile(s_pStore->fnCertificates().m_caCert) +
                                fnReadTestFile(s_pNginx->fnCertificates().m_caCert));
    setenv("TAMSO_CA_BUNDLE", bundle.c_str(), 1);
    fnWriteTestFile(fnGetAppProfilePath(), s_pStore->fnProfileSection() + "[Settings]\nHelpSite=" +
                                               s_pNginx->fnHttpsUrl("/") + "\n");
    // No newer version: the start-up downloads nothing.
    s_pStore->fnSetControl("{\"version\": \"3.1.8\"}");
    s_pStore->fnClearRecords();
    s_pNginx->fnClearHttpsRequests();
    fnSetToken("bookstore", s_pStore->fnUrl(""));
    fnSetToken("nginx", s_pNginx->fnHttpsUrl(""));
    theApp.fnReset();
    theApp.fnSetupFolders();
  }
  void TearDown() override {
    unsetenv("TAMSO_CA_BUNDLE");
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }

  // Runs the main dialog from its start under the script; the dialog is
  // kept for the test's checks.
  void fnRun(const std::string& name, int view = kViewLibrary, const std::function<void(CqTestViewerDlg&)>& before = {}) {
    fnRunScript(kData / (name + ".script"), kData / (name + ".golden"), [&] {
      m_pDlg = std::make_unique<CqTestViewerDlg>();
      m_pDlg->m_nStartView = view;
      if (before) before(*m_pDlg);
      m_pDlg->DoModal();
    });
  }
  // The nginx requests of the help, dictionary and other pages, in order.
  static std::vector<std::string> fnPagesAsked(size_t atLeast) {
    std::vector<std::string> pages;
    for (const std::string& line : s_pNginx->fnHttpsRequests(atLeast)) pages.push_back(line);
    return pages;
  }

  static inline CqFakeBookstore* s_pStore = nullptr;
  static inline CqNginxPeer* s_pNginx = nullptr;
  static inline CqScratchFolder* s_pNginxFolder = nullptr;
  std::unique_ptr<CqTestViewerDlg> m_pDlg;
};

std::u16string U(const char* s) { return fnUtf8ToUtf16(s); }

}  // namespace

// ------------------------------------------------------------------ tables

TEST(AnswerTitle, ReadsTheSearchsAnswer) {
  struct Case {
    const char* title;
    bool answer;
    const char* first;
    const char* second;
  } cases[] = {
      {"Tamso:A::B#C", true, "A", "B"},
      {"Tamso:6F9619FF::12#rest#more", true, "6F9619FF", "12"},
      // The first "::" is the one at the prefix's own colon.
      {"Tamso:::B#C", true, "", ":B"},
      {"Tamso:A::B", true, "A", ""},
      {"Tamso:", true, "", ""},
      {"Tamso:A::#", true, "A", ""},
      // "#" without "::", or before it: no second result.
      {"Tamso:A#B", true, "", ""},
      {"Tamso:A#B::C", true, "A#B", ""},
      {"Tamso:A::B::C#D", true, "A", "B::C"},
      {"tamso:A::B#C", false, "", ""},
      {" Tamso:A::B#C", false, "", ""},
      {"Search results", false, "", ""},
  };
  for (const Case& c : cases) {
    std::u16string first, second;
    EXPECT_EQ(CqLibrarySearchDlg::fnParseAnswerTitle(U(c.title), first, second), c.answer) << c.title;
    EXPECT_EQ(fnUtf16ToUtf8(first), c.first) << c.title;
    EXPECT_EQ(fnUtf16ToUtf8(second), c.second) << c.title;
  }
}

TEST(AnswerTitle, TheFormAddressIsCutAfterItsAspx) {
  struct Case {
    const char* address;
    bool form;
    const char* page;
    const char* data;
  } cases[] = {
      {"https://h/s/Search.aspx?terms=a b&booklist=X:Y:", true, "https://h/s/Search.aspx", "terms=a b&booklist=X:Y:"},
      {"https://h/s/Search.aspx", true, "https://h/s/Search.aspx", ""},
      {"https://h/s/Search.aspx?", true, "https://h/s/Search.aspx", ""},
      // The first ".aspx", case-sensitive.
      {"https://h/a.aspx?x=b.aspx", true, "https://h/a.aspx", "x=b.aspx"},
      {"https://h/a.ASPX?x=1", false, "", ""},
      {"https://h/page.html?x=1", false, "", ""},
  };
  for (const Case& c : cases) {
    std::u16string page, data;
    EXPECT_EQ(CqLibrarySearchDlg::fnSplitFormAddress(U(c.address), page, data), c.form) << c.address;
    EXPECT_EQ(fnUtf16ToUtf8(page), c.page) << c.address;
    EXPECT_EQ(fnUtf16ToUtf8(data), c.data) << c.address;
  }
}

TEST(Tooltips, IdsNameTheirTexts) {
  const std::pair<const char*, int> cases[] = {
      {"ISD_CATEGORY_1", 1000}, {"ISD_CATEGORY_5", 360}, {"ISD_NEXT_PAGE", 1033}, {"ISD_ZOOMIN", 1054},
      {"ISD_OPTION", 157},      {"ISD_MAX", 452},        {"ISD_EPUB_FONT_MINUS", 428},
      {"ISD_MAX ", 0},          {"isd_max", 0},          {"", 0},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(CqTamsoViewerDlg::fnTooltipTextId(U(id)), text) << id;
}

// ------------------------------------------------------- options, tooltips

TEST_F(WebDialogs, OptionsReachTheApplicationAndTheReader) {
  theApp.m_nAutoPlayTime = 5;
  theApp.m_bFlipEffect = 0;
  theApp.m_bShowTooltips = 0;
  fnRun("options_reader", kViewReader);
  // The second run of "MN_SHOW_OPTION" was cancelled: the first one's values.
  EXPECT_EQ(theApp.m_bFlipEffect, 1);
  EXPECT_EQ(theApp.m_bOption2, 0);
  EXPECT_EQ(theApp.m_nDefaultLanguage, 2);
  EXPECT_EQ(theApp.m_nUiLanguage, 2);
  EXPECT_EQ(theApp.m_nAutoPlayTime, 10);
  EXPECT_EQ(theApp.m_bSilentSignIn, 0);
  EXPECT_EQ(theApp.m_bShowTooltips, 1);
}

TEST_F(WebDialogs, OptionsOnAPublicComputerKeepTheSilentSignIn) {
  CqRegKey key;
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer"));
  key.fnSetString(u"PublicComputer", u"1");
  fnRun("options_as3", kViewReaderAS3);
  EXPECT_EQ(theApp.m_bFlipEffect, 0);
  EXPECT_EQ(theApp.m_bSilentSignIn, 1);
  EXPECT_EQ(theApp.m_nAutoPlayTime, 7);  // kept; no clip names it
}

TEST_F(WebDialogs, TooltipsShowHideAndTimeOut) {
  fnRun("tooltips", kViewReader);
  EXPECT_EQ(theApp.m_bShowTooltips, 0);
}

TEST_F(WebDialogs, TheMousesBrowserButtonsTurnPages) {
  fnRun("appcommand_reader", kViewReader);
  fnRun("appcommand_as3", kViewReaderAS3);
}

TEST_F(WebDialogs, TheWebPanelShowsAtTheEndOfTheOpenAnimation) {
  fnRun("webpanel", kViewWeb, [](CqTestViewerDlg& dlg) {
    theApp.m_nSkinOption = 1;
    dlg.m_arrFrameAnimNames = {u"MN_OPEN", u"MN_CLOSE"};
    dlg.m_arrFrameAnimFirst = {1, 6};
    dlg.m_arrFrameAnimLast = {5, 9};
  });
  EXPECT_EQ(fnPagesAsked(4), (std::vector<std::string>{"GET /panel/home.html", "GET /panel/next.html",
                                                       "GET /panel/home.html", "GET /panel/missing.html"}));
}

// ------------------------------------------------------ dictionary, help

TEST_F(WebDialogs, TheDictionaryHidesAndComesBackWithItsPage) {
  fnRun("dictionary", kViewReader, [](CqTestViewerDlg& dlg) {
    dlg.m_nDictWidth = 400;
    dlg.m_nDictHeight = 300;
  });
  EXPECT_EQ(fnPagesAsked(2), (std::vector<std::string>{"GET /dict/apple.html?q=apple", "GET /dict/pear.html?q=pear"}));
}

TEST_F(WebDialogs, HelpOpensThePageOfTheInterfaceLanguage) {
  // English, Traditional and Simplified Chinese; a fourth value has no page.
  fnRun("help", kViewReader);
  EXPECT_EQ(fnPagesAsked(3), (std::vector<std::string>{"GET /_help/2/ViewerReadingHelp.aspx?en-us",
                                                       "GET /_help/2/ViewerReadingHelp.aspx?zh-tw",
                                                       "GET /_help/2/ViewerReadingHelp.aspx?zh-cn"}));
}

TEST_F(WebDialogs, OneOptionsOrHelpDialogAtATime) { fnRun("one_at_a_time", kViewReader); }

// ------------------------------------------------- open-URL, library search

TEST_F(WebDialogs, TheOpenUrlWindowShowsItsAddressUntilClosed) {
  fnRun("openurl", kViewReader);
  EXPECT_EQ(m_pDlg->m_nWindowResult, IDCANCEL);
  EXPECT_EQ(fnPagesAsked(1), (std::vector<std::string>{"GET /open/page.html?from=book"}));
}

TEST_F(WebDialogs, TheLibrarySearchPostsItsFormAndReturnsABookAndPage) {
  for (const char16_t* id : {kBook1, kBook2, u"not-a-guid"})
    theApp.m_BookshelfMngr.fnAddBook(1, 0, 0, id, 0, 0, u"t", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
                                     u"", u"");
  fnRun("search");
  EXPECT_TRUE(m_pDlg->m_bSearchResult);
  EXPECT_EQ(m_pDlg->m_strSearchBookId, kBook1);
  EXPECT_EQ(m_pDlg->m_strSearchPage, u"12");
  // The page got the form as UTF-16LE with its content type.
  const std::string form = "terms=sea & sky&booklist=" + fnUtf16ToUtf8(kBook1) + ":" + fnUtf16ToUtf8(kBook2) + ":";
  std::string hex;
  for (char c : form) {
    char buf[8];
    snprintf(buf, sizeof buf, "%02x00", static_cast<unsigned char>(c));
    hex += buf;
  }
  EXPECT_EQ(s_pStore->fnSearchRequests(),
            (std::vector<std::string>{"POST application/x-www-form-urlencoded " + hex}));
}

TEST_F(WebDialogs, TheSearchsAnswerTitlesAndItsClosing) {
  // The page waits; the script plays its titles: an empty first part, then
  // closing without an answer, then an error answer.
  s_pStore->fnSetControl("{\"version\": \"3.1.8\", \"search_wait\": true}");
  fnRun("search_titles");
  EXPECT_FALSE(m_pDlg->m_bSearchResult);
  EXPECT_EQ(m_pDlg->m_strSearchBookId, u"");
  EXPECT_EQ(m_pDlg->m_strSearchPage, u":B");
}

TEST_F(WebDialogs, OnlyAPageOfTheServiceAnswersTheSearch) {
  // The search window on a page elsewhere (an address without ".aspx" is
  // opened as it stands): its "Tamso:" title chooses nothing.
  fnRun("search_elsewhere", kViewReaderAS3);
  EXPECT_EQ(m_pDlg->m_nWindowResult, IDCANCEL);
}

// ------------------------------------------------------------------ drawing

namespace {

// Writes a skin of the given size with PIL (a strip of bands, then a
// gradient; `shift` makes another picture) as a 24-bit BMP, and its pixels
// as a PPM for comparison.
const char* const kSkinScript = R"PY(
import sys
from PIL import Image
folder, name, width, height, shift = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
im = Image.new("RGB", (width, height))
for y in range(height):
    for x in range(width):
        im.putpixel((x, y), ((x * 7 + y + shift) % 256, (y * 3 + shift) % 256, 40 + shift if y < 30 else (x + y) % 256))
im.save(folder + "/" + name + ".bmp")
im.save(folder + "/" + name + ".ppm")
)PY";

class SkinWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    CqEventLoop::fnGet().fnBindInterfaceThread();
    std::ofstream(m_scratch / "skin.py") << kSkinScript;
  }
  void TearDown() override {
    // The test's skins and what fnRegisterViewerResources added.
    for (unsigned id : {CqSkinWebDlg::kIdSkin, CWebLoginDlg::kIdSkin, CWebLoginDlg::kIdSkinSet}) fnRemoveBitmapResource(id);
    for (unsigned id : {CqSkinWebDlg::kIdCloseIcon, CWebLoginDlg::kIdCloseIcon}) fnRemoveIconResource(id);
  }
  // PIL's skin `name` of that size as bitmap resource `id`.
  void fnMakeSkin(unsigned id, const std::string& name, int width, int height, int shift) {
    // Debian's python3 has Pillow (a python3 of a user's own may not).
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    ASSERT_EQ(std::system((python + " '" + (m_scratch / "skin.py").string() + "' '" + m_scratch.fnPath().string() + "' " +
                           name + " " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(shift))
                              .c_str()),
              0);
    ASSERT_TRUE(fnAddBitmapResourceFile(id, m_scratch / (name + ".bmp")));
  }
  // The window's own pixels in its top `strip` rows left of `right` are
  // PIL's skin `name`.
  void fnExpectSkin(CqWnd& window, const std::string& name, int right) {
    window.fnInvalidate();
    window.fnUpdateWindow();
    std::ifstream in(m_scratch / (name + ".ppm"), std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    const CqDib& surface = window.fnGetSurface();
    ASSERT_EQ(surface.fnGetWidth(), w);
    int wrong = 0;
    for (int y = 0; y < CqSkinWebDlg::kStrip; ++y)
      for (int x = 0; x < right; ++x) {
        const uint32_t c = surface.fnGetPixel(x, y);
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        if ((fnGetRValue(c) != rgb[i] || fnGetGValue(c) != rgb[i + 1] || fnGetBValue(c) != rgb[i + 2]) && wrong++ < 3)
          ADD_FAILURE() << name << " at " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0) << name;
  }

  CqScratchFolder m_scratch;
  CqTestClock m_clock;
};

}  // namespace

TEST_F(SkinWindow, TheSkinIsTheBackgroundAndTheCloseButtonHasItsIcon) {
  fnMakeSkin(CqSkinWebDlg::kIdSkin, "web", 800, 600, 0);
  fnRegisterViewerResources();  // keeps the test's skin, adds the icons
  CqOpenUrlWindowDlg dialog(u"", nullptr);
  ASSERT_TRUE(dialog.fnCreateModeless());
  EXPECT_EQ(dialog.fnGetSkinSize(), (CqSize{800, 600}));
  EXPECT_TRUE(dialog.fnGetCloseButton().fnHasImage());
  EXPECT_EQ(dialog.fnGetCloseButton().fnGetIconSize(), (CqSize{32, 30}));
  // The strip the page does not cover, but the close button.
  fnExpectSkin(dialog, "web", 752);
  dialog.DestroyWindow();
}

TEST_F(SkinWindow, TheSignInWindowTakesTheSkinItsCallerChose) {
  fnMakeSkin(CWebLoginDlg::kIdSkin, "plain", CWebLoginDlg::kWidth, CWebLoginDlg::kHeight, 0);
  fnMakeSkin(CWebLoginDlg::kIdSkinSet, "set", CWebLoginDlg::kWidth, CWebLoginDlg::kHeight, 90);
  fnRegisterViewerResources();
  for (const auto& [flag, name] : {std::pair{0, "plain"}, std::pair{1, "set"}}) {
    CWebLoginDlg dialog(u"", uint8_t(flag), nullptr);
    ASSERT_TRUE(dialog.fnCreateModeless());
    EXPECT_EQ(dialog.fnGetSkinSize(), (CqSize{464, 289})) << name;
    fnExpectSkin(dialog, name, 432);
    dialog.DestroyWindow();
  }
  // Without its skin the window still shows, on the plain background.
  fnRemoveBitmapResource(CWebLoginDlg::kIdSkinSet);
  CWebLoginDlg bare(u"", 1, nullptr);
  ASSERT_TRUE(bare.fnCreateModeless());
  EXPECT_EQ(bare.fnGetSkinSize(), (CqSize{0, 0}));
  bare.fnInvalidate();
  bare.fnUpdateWindow();
  EXPECT_EQ(bare.fnGetSurface().fnGetPixel(10, 10), bare.fnGetBackgroundColor());
}

TEST(SkinResources, TheProgramsOwnResourcesLoad) {
  const auto ico = fnMakeCloseIcon();
  std::string error;
  const CqIconHandle icon = fnParseIcon(ico, &error);
  ASSERT_TRUE(icon) << error;
  EXPECT_EQ(icon->fnGetWidth(), 32);
  EXPECT_EQ(icon->fnGetHeight(), 30);
  struct Case {
    std::vector<uint8_t> packed;
    int width, height;
    uint32_t strip;
  };
  const Case cases[] = {{fnMakeSkinBitmap(), 800, 600, fnRgb(0x2E, 0x3B, 0x4E)},
                        {fnMakeSignInSkinBitmap(false), 464, 289, fnRgb(0x2E, 0x3B, 0x4E)},
                        {fnMakeSignInSkinBitmap(true), 464, 289, fnRgb(0x1F, 0x4A, 0x3A)}};
  for (const Case& c : cases) {
    fnAddBitmapResource(60249, c.packed);
    CqBitmap skin;
    ASSERT_TRUE(skin.fnLoadBitmap(60249));
    EXPECT_EQ(skin.fnGetDib()->fnGetWidth(), c.width);
    EXPECT_EQ(skin.fnGetDib()->fnGetHeight(), c.height);
    EXPECT_EQ(skin.fnGetDib()->fnGetPixel(c.width - 1, 0), c.strip);
    EXPECT_EQ(skin.fnGetDib()->fnGetPixel(0, 30), fnRgb(0xF4, 0xF4, 0xF4));
    fnRemoveBitmapResource(60249);
  }
}

// ------------------------------------------------------------ context menu

namespace {

class ContextMenu : public CqDialogTest {};

}  // namespace

TEST_F(ContextMenu, ARightClickOpensTheReadersMenuOnlyWithABookOpen) {
  const auto lines = fnWithDialog([](CqTamsoViewerDlg& dlg) {
    dlg.fnSendMessage(WM_RBUTTONUP, 0, 0);  // no book
    theApp.m_strOpenBookId = kBook1;
    dlg.fnSendMessage(WM_RBUTTONUP, 0, 0);  // the dialog has none
    dlg.m_strBookId = kBook1;
    dlg.fnSendMessage(WM_RBUTTONUP, 0, 0);
  });
  int menus = 0;
  for (const std::string& line : lines) menus += line == "movie 1039 play ShowContextMenu";
  EXPECT_EQ(menus, 1);
}
