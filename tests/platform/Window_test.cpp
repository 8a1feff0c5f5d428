/*
 * Tests the window model through a subclass that logs every message and can veto showing. They
 * cover what showing, moving, enabling, retitling and destroying do to a window and its children,
 * and how destruction follows owner chains. They also cover input being dropped for disabled
 * windows, z-order bands and focus, and screen metrics and centring read from environment
 * settings. Modal dialogs and message boxes are answered by global responder callbacks, which the
 * tests reset afterwards so later tests never call lambdas whose captures are gone. CqEnv saves
 * and restores each environment setting around one scope.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Screen.h"

namespace {

class CqLogWnd : public CqWnd {
 public:
  // Every message in arrival order, including those sent during creation.
  std::vector<uint32_t> m_messages;
  bool m_bRefuseShow = false;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    m_messages.push_back(message);
    // Forwarding to the base keeps the normal handling, so logging does not change behaviour.
    return CqWnd::WindowProc(message, wParam, lParam);
  }
  void OnWindowPosChanging(CqWindowPos& pos) override {
    // Clearing the show flag from the pending change keeps the window hidden even though
    // fnShowWindow(SW_SHOW) was called.
    if (m_bRefuseShow) pos.m_nFlags &= ~SWP_SHOWWINDOW;
  }
  bool fnGot(uint32_t message) const { return std::find(m_messages.begin(), m_messages.end(), message) != m_messages.end(); }
};

// Sets an environment variable for one test.
class CqEnv {
 public:
  // Only the pointer is kept, so name must outlive the object; the tests pass string literals.
  CqEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old;
    setenv(name, value, 1);
  }
  ~CqEnv() {
    // Restores the earlier value, or removes the variable if there was none, so no setting leaks
    // into later tests.
    if (m_old) setenv(m_name, m_old->c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace

TEST(Window, ModelKeepsPlaceVisibilityAndEnabledStateThroughTheParentChain) {
  CqLogWnd top, child;
  ASSERT_TRUE(top.fnCreate(u"TamsoViewer", 0, {100, 50, 1124, 780}));
  ASSERT_TRUE(child.fnCreate(u"", WS_CHILD | WS_VISIBLE, {10, 20, 110, 70}, &top));
  EXPECT_EQ(child.fnGetParent(), &top);
  EXPECT_EQ(child.fnGetOwner(), nullptr);
  // A child is placed in its parent's client area; its window rectangle is
  // on the screen.
  EXPECT_EQ(child.fnGetRelativeRect(), (CqRect{10, 20, 110, 70}));
  // The screen rectangle adds the parent's corner: 100+10 = 110 and 50+20 = 70, with the 100x50
  // size kept.
  EXPECT_EQ(child.fnGetWindowRect(), (CqRect{110, 70, 210, 120}));
  EXPECT_EQ(child.fnGetClientRect(), (CqRect{0, 0, 100, 50}));
  // Visibility needs the whole parent chain visible, and top was created without WS_VISIBLE.
  EXPECT_FALSE(child.fnIsWindowVisible());  // its parent is hidden
  // Returns false here, the window having been hidden before the call.
  EXPECT_FALSE(top.fnShowWindow(SW_SHOW));
  EXPECT_TRUE(child.fnIsWindowVisible());
  EXPECT_TRUE(top.fnGot(WM_SHOWWINDOW));

  top.fnMoveWindow(0, 0, 800, 600);
  EXPECT_EQ(top.fnGetWindowRect(), (CqRect{0, 0, 800, 600}));
  EXPECT_TRUE(top.fnGot(WM_MOVE));
  EXPECT_TRUE(top.fnGot(WM_SIZE));

  // The disable call returns true and the enable call false; in between, the child reports
  // disabled through its parent without its own state being touched.
  EXPECT_TRUE(top.fnEnableWindow(false));
  EXPECT_FALSE(child.fnIsWindowEnabled());
  EXPECT_FALSE(top.fnEnableWindow(true));
  EXPECT_TRUE(child.fnIsWindowEnabled());

  top.fnSetWindowText(u"Other");
  EXPECT_EQ(top.fnGetWindowText(), u"Other");
  // The title search ignores case, since "other" finds "Other"; the old title no longer matches
  // anything.
  EXPECT_EQ(CqWnd::fnFindWindow(u"other"), &top);
  EXPECT_EQ(CqWnd::fnFindWindow(u"TamsoViewer"), nullptr);

  // Destroying the parent takes the child with it.
  top.fnPostMessage(WM_USER, 0, 0);
  EXPECT_TRUE(top.DestroyWindow());
  EXPECT_FALSE(child.fnIsCreated());
  EXPECT_TRUE(top.fnGot(WM_DESTROY));
  EXPECT_TRUE(child.fnGot(WM_DESTROY));
  const size_t seen = top.m_messages.size();
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(top.m_messages.size(), seen);  // the queued message was dropped
}

TEST(Window, AWindowThatDeletesItselfWhenDestroyedGoesWithItsOwnersChain) {
  // main owns a dialog, the dialog owns a splash window that deletes itself;
  // destroying main reaches the splash through the dialog first.
  struct Splash : CqLogWnd {
    bool* m_pGone;
    explicit Splash(bool* gone) : m_pGone(gone) {}
    ~Splash() override { *m_pGone = true; }
    // Deleting itself means the object must come from new, and the pointer is invalid once
    // destruction finishes; the test then checks only the flag.
    void PostNcDestroy() override { delete this; }
  };
  CqLogWnd main, dialog;
  bool splashGone = false;
  ASSERT_TRUE(main.fnCreate(u"main", WS_VISIBLE, {}));
  ASSERT_TRUE(dialog.fnCreate(u"dialog", WS_VISIBLE, {}, &main));
  // Owned by the dialog (a top-level owner), not its child.
  auto* splash = new Splash(&splashGone);
  ASSERT_TRUE(splash->fnCreate(u"splash", WS_VISIBLE, {}, &dialog));
  dialog.fnBringWindowToTop();  // the splash is walked after the dialog, which destroys it
  EXPECT_TRUE(main.DestroyWindow());
  EXPECT_TRUE(splashGone);
  EXPECT_FALSE(dialog.fnIsCreated());
  EXPECT_TRUE(dialog.fnGot(WM_DESTROY));
}

TEST(Window, ADisabledWindowGetsPostedMessagesButNoInput) {
  CqLogWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", WS_VISIBLE, {}));
  wnd.fnEnableWindow(false);
  // Drops the messages from creation and disabling so only what the pump delivers is compared.
  wnd.m_messages.clear();
  wnd.fnPostMessage(WM_LBUTTONDOWN, 0, 0);
  wnd.fnPostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
  wnd.fnPostMessage(WM_USER + 2, 1, 0);
  CqEventLoop::fnGet().fnPumpWaiting();
  // Mouse and key input posted to a disabled window is dropped; the user message still arrives.
  EXPECT_EQ(wnd.m_messages, std::vector<uint32_t>{WM_USER + 2});
}

TEST(Window, ZOrderKeepsTopmostWindowsAboveAndFocusFollowsTheWindows) {
  CqLogWnd a, b, c;
  ASSERT_TRUE(a.fnCreate(u"a", WS_VISIBLE, {}));
  ASSERT_TRUE(b.fnCreate(u"b", WS_VISIBLE, {}));
  ASSERT_TRUE(c.fnCreate(u"c", WS_VISIBLE, {}, nullptr, WS_EX_TOPMOST));
  auto order = [] {
    std::u16string s;
    // With a null argument, top-level windows are listed from the top down; windows created later
    // start higher, so a, b, then topmost c gives "cba".
    for (CqWnd* w : CqWnd::fnGetZOrder(nullptr)) s += w->fnGetWindowText();
    return s;
  };
  EXPECT_EQ(order(), u"cba");
  a.fnBringWindowToTop();
  // Bringing a to the top only lifts it within the normal band; c stays above it.
  EXPECT_EQ(order(), u"cab");  // still below the topmost one
  b.fnSetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // HWND_TOPMOST moves b into the topmost band and above c.
  EXPECT_EQ(order(), u"bca");
  b.fnSetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // HWND_NOTOPMOST returns b to the top of the normal band.
  EXPECT_EQ(order(), u"cba");
  c.fnSetWindowPos(HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Sent to the bottom, c no longer stays above the others, and the order becomes "bac".
  EXPECT_EQ(order(), u"bac");
  a.fnSetWindowPos(c.fnGetSafeHwnd(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Given a window, a is placed directly below it.
  EXPECT_EQ(order(), u"bca");

  // Returns the window that had focus before, none at first.
  EXPECT_EQ(a.fnSetFocus(), nullptr);
  EXPECT_EQ(b.fnSetFocus(), &a);
  EXPECT_TRUE(a.fnGot(WM_KILLFOCUS));
  EXPECT_TRUE(b.fnGot(WM_SETFOCUS));
  b.fnShowWindow(SW_HIDE);
  // Hiding the focused window leaves no window with focus.
  EXPECT_EQ(CqWnd::fnGetFocus(), nullptr);
  EXPECT_TRUE(c.fnSetForegroundWindow());
  EXPECT_EQ(CqWnd::fnGetForegroundWindow(), &c);
  c.DestroyWindow();
  // Destroying the foreground window leaves none in the foreground.
  EXPECT_EQ(CqWnd::fnGetForegroundWindow(), nullptr);
}

TEST(Window, APositionHandlerCanKeepAWindowHiddenAndMaximisingFillsTheWorkArea) {
  CqEnv screen("TAMSO_SCREEN", "1280x800");
  // The work area is 1280x760 starting at 0,40, below a 40-pixel strip.
  CqEnv work("TAMSO_WORK_AREA", "1280x760+0+40");
  CqLogWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", 0, {10, 10, 1034, 740}));
  wnd.m_bRefuseShow = true;
  wnd.fnShowWindow(SW_SHOW);
  EXPECT_FALSE(wnd.fnIsWindowVisible());
  wnd.m_bRefuseShow = false;
  wnd.fnShowWindow(SW_MAXIMIZE);
  EXPECT_TRUE(wnd.fnIsWindowVisible());
  EXPECT_TRUE(wnd.fnIsZoomed());
  // Maximising fills the work area, from y = 40 down to the screen's bottom at 800.
  EXPECT_EQ(wnd.fnGetWindowRect(), (CqRect{0, 40, 1280, 800}));
  wnd.fnShowWindow(SW_RESTORE);
  EXPECT_FALSE(wnd.fnIsZoomed());
  // Restoring returns to the rectangle held before maximising.
  EXPECT_EQ(wnd.fnGetWindowRect(), (CqRect{10, 10, 1034, 740}));
  wnd.fnCenterWindow();
  // A top-level window is centred on the whole screen: (1280-1024)/2 = 128 and (800-730)/2 = 35,
  // without the 15-pixel lift used by fnCenterOnScreen.
  EXPECT_EQ(wnd.fnGetWindowRect(), (CqRect{128, 35, 1152, 765}));
}

TEST(Screen, CentringPutsAWindowOnTheWholeScreenFifteenPixelsHigh) {
  // x = (screen width - w) / 2, y = (screen height - h - 15) / 2, whatever
  // the work area and the owner.
  struct Case {
    const char* screen;
    const char* work;
    CqSize size;
    CqPoint at;
  } cases[] = {
      {"1920x1080", nullptr, {350, 68}, {785, 498}},
      {"1920x1080", "1920x1040+0+0", {350, 68}, {785, 498}},
      {"1920x1080", "1920x1040+0+0", {1920, 1040}, {0, 12}},
      {"1920x1080", "1920x1040+0+40", {1024, 730}, {448, 167}},
      {"1280x800", nullptr, {464, 289}, {408, 248}},
      {"1025x769", nullptr, {500, 191}, {262, 281}},  // halves rounded down
      {"800x600", nullptr, {1024, 730}, {-112, -72}},  // larger than the screen
  };
  CqWnd owner;
  // The popup below is owned by this window, and the expected positions ignore it.
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {0, 0, 300, 300}));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + " " + (c.work ? c.work : "-"));
    CqEnv screen("TAMSO_SCREEN", c.screen);
    // Set directly rather than through CqEnv; the value is removed once the loop ends.
    c.work ? setenv("TAMSO_WORK_AREA", c.work, 1) : unsetenv("TAMSO_WORK_AREA");
    EXPECT_EQ(fnCentredOnScreen(c.size), c.at);
    CqWnd wnd;
    ASSERT_TRUE(wnd.fnCreate(u"w", WS_POPUP, {5, 5, 15, 15}, &owner));
    // With a size given, the window is resized to it as well as centred.
    wnd.fnCenterOnScreen(c.size.cx, c.size.cy);
    EXPECT_EQ(wnd.fnGetWindowRect(), (CqRect{c.at.x, c.at.y, c.at.x + c.size.cx, c.at.y + c.size.cy}));
    wnd.fnMoveWindow(1, 2, c.size.cx, c.size.cy);
    // Moved off-centre first, so the expected rectangle shows that centring without arguments
    // keeps the current size.
    wnd.fnCenterOnScreen();  // keeps its size
    EXPECT_EQ(wnd.fnGetWindowRect(), (CqRect{c.at.x, c.at.y, c.at.x + c.size.cx, c.at.y + c.size.cy}));
  }
  unsetenv("TAMSO_WORK_AREA");
}

TEST(Screen, SettingsGiveTheScreenAndBadValuesFallBackToTheDefaults) {
  struct Case {
    const char* screen;
    const char* work;
    CqSize size;
    CqRect area;
  } cases[] = {
      {nullptr, nullptr, {1920, 1080}, {0, 0, 1920, 1080}},
      {"1024x768", nullptr, {1024, 768}, {0, 0, 1024, 768}},
      {"1024x768", "1024x728+0+0", {1024, 768}, {0, 0, 1024, 728}},
      {"1024x768", "2000x2000+100+0", {1024, 768}, {100, 0, 1024, 768}},  // kept inside the screen
      {"1024", "junk", {1920, 1080}, {0, 0, 1920, 1080}},
      {"0x768", "10x10+-5+0", {1920, 1080}, {0, 0, 1920, 1080}},
      {"800x600x", nullptr, {1920, 1080}, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    c.screen ? setenv("TAMSO_SCREEN", c.screen, 1) : unsetenv("TAMSO_SCREEN");
    c.work ? setenv("TAMSO_WORK_AREA", c.work, 1) : unsetenv("TAMSO_WORK_AREA");
    EXPECT_EQ(fnGetScreenSize(), c.size) << (c.screen ? c.screen : "-");
    EXPECT_EQ(fnGetWorkArea(), c.area) << (c.work ? c.work : "-");
    // The system metric reads the same screen width.
    EXPECT_EQ(fnGetSystemMetrics(SM_CXSCREEN), c.size.cx);
  }
  unsetenv("TAMSO_SCREEN");
  unsetenv("TAMSO_WORK_AREA");
  // With the settings removed, the defaults are 32 bits per pixel and 96 dpi.
  EXPECT_EQ(fnGetScreenBitsPerPixel(), 32);
  EXPECT_EQ(fnGetScreenDpi(), 96);
  {
    CqEnv depth("TAMSO_SCREEN_DEPTH", "16");
    CqEnv dpi("TAMSO_SCREEN_DPI", "120");
    EXPECT_EQ(fnGetScreenBitsPerPixel(), 16);
    EXPECT_EQ(fnGetScreenDpi(), 120);
  }
  CqEnv depth("TAMSO_SCREEN_DEPTH", "15");
  // 15 is not accepted as a depth, so the default 32 comes back.
  EXPECT_EQ(fnGetScreenBitsPerPixel(), 32);
  EXPECT_EQ(fnGetSystemMetrics(SM_CXEDGE), 2);
}

TEST(Dialog, TheResponderEndsADialogAndADialogEndedDuringInitNeverShows) {
  struct Dlg : CqDialog {
    using CqDialog::CqDialog;
    bool m_bEndAtInit = false;
    bool OnInitDialog() override {
      // Ending during initialisation makes DoModal return IDNO without the dialog being shown or
      // the responder being called.
      if (m_bEndAtInit) EndDialog(IDNO);
      return true;
    }
  };
  std::vector<std::u16string> seen;
  // The responder runs while the dialog is visible and ends it by calling EndDialog itself.
  fnSetDialogResponder([&](CqDialog& dlg) {
    seen.push_back(dlg.fnGetWindowText());
    EXPECT_TRUE(dlg.fnIsWindowVisible());
    dlg.EndDialog(IDOK);
  });
  Dlg answered(nullptr, u"Options");
  EXPECT_EQ(answered.DoModal(), IDOK);
  Dlg early(nullptr, u"Early");
  early.m_bEndAtInit = true;
  EXPECT_EQ(early.DoModal(), IDNO);
  // Reset so that no later dialog calls a lambda whose captures are gone.
  fnSetDialogResponder(nullptr);
  EXPECT_EQ(seen, std::vector<std::u16string>{u"Options"});

  // Commands and closing reach OnOK and OnCancel.
  Dlg closed(nullptr, u"Closed");
  fnSetDialogResponder([](CqDialog& dlg) { dlg.fnPostMessage(WM_SYSCOMMAND, SC_CLOSE, 0); });
  EXPECT_EQ(closed.DoModal(), IDCANCEL);

  // Destroyed without an answer (its owner went away): no result but -1.
  CqLogWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"owner", WS_VISIBLE, {}));
  Dlg orphan(&owner, u"Orphan");
  fnSetDialogResponder([&](CqDialog&) { owner.fnPostMessage(WM_CLOSE, 0, 0); });
  // Closing the owner destroys the dialog before it gets an answer, so DoModal returns -1.
  EXPECT_EQ(orphan.DoModal(), -1);
  EXPECT_FALSE(orphan.fnIsCreated());
  fnSetDialogResponder(nullptr);
}

TEST(MessageBox, NobodyAnsweringGivesTheSafeAnswer) {
  struct Case {
    uint32_t type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONEXCLAMATION, IDOK},
      {MB_OKCANCEL, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDNO},
      {MB_YESNOCANCEL, IDCANCEL},
      {MB_RETRYCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
  };
  // Empties the record of shown boxes so the indexes below count from this test's first box.
  fnClearShownMessageBoxes();
  // With no responder, each box gets its least committal answer: IDOK for an OK box, otherwise
  // cancel, no or abort.
  for (const auto& c : cases) EXPECT_EQ(fnMessageBox(u"Question?", u"Caption", c.type), c.answer) << c.type;
  auto shown = fnGetShownMessageBoxes();
  ASSERT_EQ(shown.size(), std::size(cases));
  // Index 3 is the yes/no question case.
  EXPECT_EQ(shown[3].m_strText, u"Question?");
  EXPECT_EQ(shown[3].m_nType & MB_ICONMASK, MB_ICONQUESTION);
  EXPECT_EQ(shown[3].m_nAnswer, IDNO);
}

TEST(MessageBox, AResponderAnswersWhileTheOwnerIsDisabledAndAnImpossibleAnswerIsSafe) {
  CqWnd owner;
  ASSERT_TRUE(owner.fnCreate(u"TamsoViewer", WS_VISIBLE, {}));
  // Registered as the main window so that a box with no owner, like the second one below, records
  // it as owner.
  CqEventLoop::fnGet().fnSetMainWindow(owner.fnGetSafeHwnd());
  fnClearShownMessageBoxes();
  bool ownerEnabledDuring = true;
  auto responder = std::make_unique<CqScopedMessageBoxResponder>(fnAnswerAtOnce([&](const CqMessageBox& box) {
    ownerEnabledDuring = owner.fnIsWindowEnabled();
    return box.fnGetText() == u"Do you want to upgrade the TamsoViewer?" ? IDYES : IDRETRY;
  }));
  EXPECT_EQ(fnMessageBox(u"Do you want to upgrade the TamsoViewer?", u"Upgrade!", MB_YESNO | MB_ICONQUESTION, &owner), IDYES);
  // The owner is disabled while the box waits for its answer and enabled again after.
  EXPECT_FALSE(ownerEnabledDuring);
  EXPECT_TRUE(owner.fnIsWindowEnabled());
  EXPECT_EQ(fnMessageBox(u"Export Success"), IDOK);  // IDRETRY is no button of an OK box
  responder.reset();
  auto shown = fnGetShownMessageBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].m_strCaption, u"Upgrade!");
  EXPECT_EQ(shown[0].m_hOwner, owner.fnGetSafeHwnd());
  // A box given only text takes the application's name as its caption.
  EXPECT_EQ(shown[1].m_strCaption, fnGetAppName());
  EXPECT_EQ(shown[1].m_hOwner, owner.fnGetSafeHwnd());
  EXPECT_EQ(shown[1].m_nAnswer, IDOK);
}
