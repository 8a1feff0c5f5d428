// Buttons, statics, edits, menus, tooltips and file dialogs as models.
#include <gtest/gtest.h>

#include <vector>

#include "ScratchFolder.h"
#include "platform/Controls.h"
#include "platform/EventLoop.h"
#include "platform/FileDialog.h"
#include "platform/Gdi.h"
#include "platform/Menu.h"
#include "platform/Mouse.h"
#include "platform/MessageBox.h"
#include "platform/ToolTip.h"
#include "platform/Window.h"

namespace {

// Records the WM_COMMAND and WM_DRAWITEM its children send.
class CqRecordingParent : public CqWnd {
 public:
  // One WM_COMMAND: the control ID from wParam's low word, the notification code from its high
  // word, and lParam, which for a button holds its handle.
  struct CqCommand {
    uint16_t m_nId, m_nCode;
    intptr_t m_lParam;
  };
  // Records first, then passes every message on to CqWnd so default handling still runs.
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == WM_COMMAND) m_commands.push_back({fnLoWord(wParam), fnHiWord(wParam), lParam});
    if (message == WM_DRAWITEM) {
      auto* item = reinterpret_cast<CqDrawItemStruct*>(lParam);
      // Keeps a copy of the struct, so the tests can read it after the message returns.
      m_draws.push_back(*item);
      // Draws the face: red while pressed, grey otherwise.
      if (item->pDC)
        item->pDC->fnFillSolidRect({item->rcItem.left, item->rcItem.top, item->rcItem.right, item->rcItem.bottom},
                                   (item->itemState & ODS_SELECTED) ? 0x0000FF : 0xC0C0C0);
    }
    return CqWnd::WindowProc(message, wParam, lParam);
  }
  std::vector<CqCommand> m_commands;
  std::vector<CqDrawItemStruct> m_draws;
};

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binds the event loop to this thread before any window is made; the parent is a visible 400
    // by 300 popup that receives the children's commands.
    CqEventLoop::fnGet().fnBindInterfaceThread();
    ASSERT_TRUE(m_parent.fnCreate(u"parent", WS_POPUP | WS_VISIBLE, {10, 10, 410, 310}));
  }
  void TearDown() override {
    m_parent.DestroyWindow();
    // Pumping after DestroyWindow runs what the destruction posted, so none of it reaches the next
    // test.
    CqEventLoop::fnGet().fnPumpWaiting();
  }
  // Packs a client point into the lParam form that mouse messages carry.
  static intptr_t fnAt(int x, int y) { return fnLParamFromPoint({x, y}); }

  CqTestClock m_clock;
  CqRecordingParent m_parent;
};

TEST_F(Controls, AButtonClicksOnlyWhenReleasedOverItAndEnabled) {
  CqButton button;
  ASSERT_TRUE(button.fnCreate(u"OK", WS_VISIBLE | BS_PUSHBUTTON, {5, 5, 85, 35}, &m_parent, 1036));
  EXPECT_EQ(m_parent.fnGetDlgItem(1036), &button);

  // The button spans 80 by 30 from its own origin: (70, 20) is inside, (90, 20) past its right
  // edge, (-1, 2) left of it; the press alone never clicks.
  struct Case {
    const char* what;
    intptr_t down, up;
    bool enabled;
    size_t clicks;
  } cases[] = {
      {"pressed and released over it", fnAt(3, 3), fnAt(70, 20), true, 1},
      {"released off it", fnAt(3, 3), fnAt(90, 20), true, 0},
      {"released left of it", fnAt(3, 3), fnAt(-1, 2), true, 0},
      {"disabled", fnAt(3, 3), fnAt(4, 4), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_parent.m_commands.clear();
    button.fnEnableWindow(c.enabled);
    CqEventLoop& loop = CqEventLoop::fnGet();
    loop.fnPostMessage(button.fnGetSafeHwnd(), WM_LBUTTONDOWN, 1, c.down);
    loop.fnPostMessage(button.fnGetSafeHwnd(), WM_LBUTTONUP, 0, c.up);
    loop.fnPumpWaiting();
    ASSERT_EQ(m_parent.m_commands.size(), c.clicks);
    // Whatever the release, the button must leave its pressed state.
    EXPECT_FALSE(button.fnIsPressed());
    if (c.clicks) {
      EXPECT_EQ(m_parent.m_commands[0].m_nId, 1036);
      EXPECT_EQ(m_parent.m_commands[0].m_nCode, BN_CLICKED);
      EXPECT_EQ(m_parent.m_commands[0].m_lParam, static_cast<intptr_t>(button.fnGetSafeHwnd()));
    }
  }
  // A hidden button is not clicked either.
  button.fnEnableWindow(true);
  button.fnShowWindow(SW_HIDE);
  m_parent.m_commands.clear();
  // With the button hidden fnClick notifies nothing, though it is enabled.
  button.fnClick();
  EXPECT_TRUE(m_parent.m_commands.empty());
}

TEST_F(Controls, AnOwnerDrawnButtonAsksItsParentToDrawIt) {
  CqButton button;
  ASSERT_TRUE(button.fnCreate(u"", WS_VISIBLE | BS_OWNERDRAW, {0, 0, 32, 30}, &m_parent, 7));
  // An owner-drawn button still answers as a push button that is not the default.
  EXPECT_EQ(button.fnSendMessage(WM_GETDLGCODE), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
  // Pressing invalidates it; the paint that follows draws it pressed.
  button.fnSendMessage(WM_LBUTTONDOWN, 1, fnAt(1, 1));
  CqEventLoop::fnGet().fnPumpWaiting();
  ASSERT_FALSE(m_parent.m_draws.empty());
  // The parent's draw filled the whole item red, so its bottom-right pixel (31, 29) shows the
  // pressed colour; the mask drops the top byte.
  EXPECT_EQ(button.fnGetSurface().fnGetPixel(31, 29) & 0xFFFFFF, 0x0000FFu);
  button.fnEnableWindow(false);
  button.fnInvalidate();
  CqEventLoop::fnGet().fnPumpWaiting();
  ASSERT_GE(m_parent.m_draws.size(), 2u);
  // The second-to-last draw is the pressed one; the last follows disabling and carries
  // ODS_DISABLED.
  const CqDrawItemStruct& pressed = m_parent.m_draws[m_parent.m_draws.size() - 2];
  EXPECT_EQ(pressed.CtlType, ODT_BUTTON);
  EXPECT_EQ(pressed.CtlID, 7u);
  EXPECT_EQ(pressed.hwndItem, button.fnGetSafeHwnd());
  EXPECT_EQ(pressed.rcItem, (CqRect{0, 0, 32, 30}));
  EXPECT_TRUE(pressed.itemState & ODS_SELECTED);
  EXPECT_TRUE(m_parent.m_draws.back().itemState & ODS_DISABLED);
}

TEST_F(Controls, CheckBoxesStaticsAndReadOnlyEdits) {
  CqButton check;
  ASSERT_TRUE(check.fnCreate(u"Flip", WS_VISIBLE | BS_AUTOCHECKBOX, {0, 0, 80, 20}, &m_parent, 3));
  // An auto checkbox toggles on each click, whether by fnClick or by BM_CLICK.
  check.fnClick();
  EXPECT_EQ(check.GetCheck(), BST_CHECKED);
  check.fnSendMessage(BM_CLICK);
  EXPECT_EQ(check.fnSendMessage(BM_GETCHECK), BST_UNCHECKED);

  CqStatic label;
  ASSERT_TRUE(label.fnCreate(u"Name", WS_VISIBLE | SS_NOTIFY, {0, 30, 80, 50}, &m_parent, 4));
  m_parent.m_commands.clear();
  // A static with SS_NOTIFY reports the mouse release to its parent as STN_CLICKED.
  label.fnSendMessage(WM_LBUTTONUP, 0, fnAt(1, 1));
  ASSERT_EQ(m_parent.m_commands.size(), 1u);
  EXPECT_EQ(m_parent.m_commands[0].m_nCode, STN_CLICKED);

  CqEdit edit;
  ASSERT_TRUE(edit.fnCreate(WS_VISIBLE | ES_MULTILINE | ES_READONLY, {0, 60, 200, 160}, &m_parent, 5));
  edit.fnSetWindowText(u"one\r\ntwo\nthree");
  EXPECT_TRUE(edit.fnIsReadOnly());
  EXPECT_EQ(edit.GetLineCount(), 3);
  EXPECT_EQ(edit.fnGetLine(0), u"one");
  EXPECT_EQ(edit.fnGetLine(2), u"three");
  EXPECT_EQ(edit.fnGetLine(3), u"");
  edit.fnSendMessage(EM_SETREADONLY, 0);
  EXPECT_FALSE(edit.fnIsReadOnly());
}

TEST_F(Controls, SystemMenuItemsByCommandAndPosition) {
  CqMenu* menu = fnGetSystemMenu(m_parent);
  ASSERT_NE(menu, nullptr);
  // Asked twice, the same menu object comes back.
  EXPECT_EQ(fnGetSystemMenu(m_parent), menu);  // one per window
  // Seven items: position 5 is the separator with ID 0, position 6 SC_CLOSE, and position 7, past
  // the end, gives 0xFFFFFFFF.
  EXPECT_EQ(menu->GetMenuItemCount(), 7);
  EXPECT_EQ(menu->GetMenuItemID(6), SC_CLOSE);
  EXPECT_EQ(menu->GetMenuItemID(5), 0u);  // the separator
  EXPECT_EQ(menu->GetMenuItemID(7), 0xFFFFFFFFu);

  EXPECT_TRUE(menu->AppendMenu(MF_STRING | MF_CHECKED, 32, u"On &Top"));
  // CheckMenuItem returns the state before the change: checked the first time, unchecked once it
  // has been cleared.
  EXPECT_EQ(menu->CheckMenuItem(32, MF_BYCOMMAND | MF_UNCHECKED), static_cast<int>(MF_CHECKED));
  EXPECT_EQ(menu->CheckMenuItem(32, MF_BYCOMMAND | MF_UNCHECKED), static_cast<int>(MF_UNCHECKED));
  EXPECT_EQ(menu->EnableMenuItem(SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED), static_cast<int>(MF_ENABLED));
  EXPECT_TRUE(menu->GetMenuState(SC_MAXIMIZE, MF_BYCOMMAND) & MF_GRAYED);
  // An unknown command gives -1 here and 0xFFFFFFFF from GetMenuState.
  EXPECT_EQ(menu->EnableMenuItem(999, MF_BYCOMMAND), -1);
  EXPECT_EQ(menu->GetMenuState(999, MF_BYCOMMAND), 0xFFFFFFFFu);
  EXPECT_TRUE(menu->RemoveMenu(0, MF_BYPOSITION));  // Restore
  // Position 0 held Restore, so once removed it is no longer found by command.
  EXPECT_FALSE(menu->RemoveMenu(SC_RESTORE, MF_BYCOMMAND));
  EXPECT_EQ(menu->GetMenuString(32, MF_BYCOMMAND), u"On &Top");

  // Passing true reverts the menu to its seven items, dropping the appended entry and bringing
  // back Restore.
  EXPECT_EQ(fnGetSystemMenu(m_parent, true)->GetMenuItemCount(), 7);  // reverted
  CqWnd other;
  // A window never created has no system menu.
  EXPECT_EQ(fnGetSystemMenu(other), nullptr);
}

// A window whose one tool is a child control, with a text the test sets.
class CqTipOwner : public CqWnd {
 public:
  // Returns -1, meaning no tool, when switched off or when the point is outside the tool's
  // rectangle, whose right and bottom edges are excluded; otherwise it names the tool by its
  // window handle and returns its control ID.
  intptr_t OnToolHitTest(CqPoint point, CqToolInfo* info) const override {
    if (!m_bOn) return -1;
    const CqRect r = m_tool.fnGetRelativeRect();
    if (point.x < r.left || point.y < r.top || point.x >= r.right || point.y >= r.bottom) return -1;
    info->uFlags = TTF_IDISHWND;
    info->hwnd = fnGetSafeHwnd();
    info->uId = static_cast<uintptr_t>(m_tool.fnGetSafeHwnd());
    info->rect = r;
    info->lpszText = m_strText;
    return m_tool.fnGetDlgCtrlID();
  }
  CqWnd m_tool;
  bool m_bOn = true;
  std::u16string m_strText = u"Next Page";
};

TEST_F(Controls, TooltipsKeepTheShownTextForTheSameToolAndHideOnMinusOne) {
  CqTipOwner owner;
  ASSERT_TRUE(owner.fnCreate(u"", WS_POPUP | WS_VISIBLE, {0, 0, 300, 200}));
  // The tool covers (100, 50) to (200, 150) in the owner and has control ID 1039.
  ASSERT_TRUE(owner.m_tool.fnCreate(u"", WS_CHILD | WS_VISIBLE, {100, 50, 200, 150}, &owner, 0, 1039));
  // Tooltips exist only after fnEnableToolTips.
  EXPECT_EQ(fnGetToolTips(owner), nullptr);
  fnEnableToolTips(owner);
  CqToolTipCtrl* tips = fnGetToolTips(owner);
  ASSERT_NE(tips, nullptr);

  tips->fnRelayMouseMove({150, 100});
  EXPECT_TRUE(tips->fnIsShown());
  EXPECT_EQ(tips->fnGetText(), u"Next Page");
  EXPECT_EQ(tips->fnGetTool(), 1039);
  // Same tool: the text shown stays as it was.
  owner.m_strText = u"Previous Page";
  tips->fnRelayMouseMove({160, 110});
  // The hit is on the same tool, so the shown text is not taken again.
  EXPECT_EQ(tips->fnGetText(), u"Next Page");
  // Outside the tool: hidden; back over it: the new text.
  tips->fnRelayMouseMove({10, 10});
  EXPECT_FALSE(tips->fnIsShown());
  // -1 from the hit test hides the tip and clears the current tool.
  EXPECT_EQ(tips->fnGetTool(), -1);
  tips->fnRelayMouseMove({150, 100});
  EXPECT_EQ(tips->fnGetText(), u"Previous Page");
  // An empty text shows nothing.
  owner.m_bOn = false;
  // A -1 first, so the next move counts as a new tool and reads the now empty text.
  tips->fnRelayMouseMove({150, 100});
  owner.m_bOn = true;
  owner.m_strText.clear();
  tips->fnRelayMouseMove({150, 100});
  EXPECT_FALSE(tips->fnIsShown());

  // Disabling removes the tooltip control from the owner.
  fnEnableToolTips(owner, false);
  EXPECT_EQ(fnGetToolTips(owner), nullptr);
  owner.DestroyWindow();
}

class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override { CqEventLoop::fnGet().fnBindInterfaceThread(); }
  CqTestClock m_clock;
  CqScratchFolder m_scratch;
};

TEST_F(FileDialogs, AnswersCancelsAndDefaultExtension) {
  {
    // Nobody to answer: cancelled.
    CqFileDialog dialog(true, u"tmb", u"", OFN_FILEMUSTEXIST, u"Books (*.tmb)|*.tmb|All Files (*.*)|*.*||");
    // Without a responder DoModal cancels and leaves the path empty; the filter's description and
    // pattern pairs yield the patterns alone.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetPathName(), u"");
    EXPECT_EQ(dialog.fnGetFilterPatterns(), (std::vector<std::u16string>{u"*.tmb", u"*.*"}));
  }
  fnWriteTestFile(m_scratch / "a.tmb", "x");
  fnWriteTestFile(m_scratch / "b.epub", "x");
  {
    CqScopedFileDialogResponder responder([&](CqFileDialog& d) {
      EXPECT_EQ(CqFileDialog::fnGetOpen(), &d);
      // Chooses "a" without an extension and an existing .epub; while the responder runs, this
      // dialog is the open one.
      d.fnChoose({m_scratch / "a", m_scratch / "b.epub"});
    });
    CqFileDialog dialog(true, u"tmb", u"", OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST, u"Books|*.tmb||");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(dialog.fnGetPathNames().size(), 2u);
    // "a" had no extension, so the default tmb was appended.
    EXPECT_EQ(dialog.fnGetPathNames()[0], m_scratch / "a.tmb");  // the default extension added
    EXPECT_EQ(dialog.GetFileName(), u"a.tmb");
    EXPECT_EQ(dialog.GetFileExt(), u"tmb");
    // Once DoModal has returned no dialog is open.
    EXPECT_EQ(CqFileDialog::fnGetOpen(), nullptr);
  }
  {
    // Without multiple selection only the first counts.
    CqScopedFileDialogResponder responder([&](CqFileDialog& d) { d.fnChoose({m_scratch / "b.epub", m_scratch / "a.tmb"}); });
    CqFileDialog dialog(true);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Without OFN_ALLOWMULTISELECT only the first choice is kept.
    EXPECT_EQ(dialog.fnGetPathNames(), (std::vector<std::filesystem::path>{m_scratch / "b.epub"}));
  }
}

TEST_F(FileDialogs, OverwriteAndMissingFileQuestionsKeepTheDialogOpen) {
  fnWriteTestFile(m_scratch / "notes.txt", "old");
  std::vector<std::u16string> asked;
  // Starts as "no", so the first overwrite question keeps the dialog open.
  int answer = IDNO;
  CqScopedMessageBoxResponder boxes(fnAnswerAtOnce([&](const CqMessageBox& box) {
    asked.push_back(box.fnGetText());
    return answer;
  }));
  int turns = 0;
  // "notes" gains the default .txt and so names the existing file, which raises the overwrite
  // question.
  CqScopedFileDialogResponder responder([&](CqFileDialog& d) { d.fnChoose({m_scratch / "notes"}); });
  // The wait handler answers again after the "no": now with yes.
  CqScopedWaitHandler wait([&] {
    // Called while the dialog waits, for at most three turns and only while a dialog is open; each
    // turn answers yes and chooses the file again.
    if (++turns > 3 || !CqFileDialog::fnGetOpen()) return false;
    answer = IDYES;
    CqFileDialog::fnGetOpen()->fnChoose({m_scratch / "notes.txt"});
    return true;
  });
  CqFileDialog save(false, u"txt", u"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, u"Plain Text File (txt)|*.txt||");
  EXPECT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), (m_scratch / "notes.txt").u16string());
  // Two questions: the first answered no, the second yes.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], u"notes.txt already exists.\nDo you want to replace it?");

  asked.clear();
  turns = 0;
  CqScopedFileDialogResponder missing([&](CqFileDialog& d) { d.fnChoose({m_scratch / "gone.tmb"}); });
  // Cancels the dialog left open after the missing-file message.
  CqScopedWaitHandler cancel([&] {
    if (!CqFileDialog::fnGetOpen()) return false;
    CqFileDialog::fnGetOpen()->fnCancel();
    return true;
  });
  // OFN_FILEMUSTEXIST makes the missing choice raise a message instead of closing the dialog.
  CqFileDialog open(true, u"", u"", OFN_FILEMUSTEXIST);
  EXPECT_EQ(open.DoModal(), IDCANCEL);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"gone.tmb\nFile not found.\nCheck the file name and try again.");
}

}  // namespace

// The mouse's browser buttons: WM_APPCOMMAND reaches the window under the
// pointer with the command and the mouse bit in lParam's high word; a child
// that does not take it passes it to its parent.
TEST_F(Controls, BrowserButtonsReachTheWindowUnderThePointerAndGoUpToItsParent) {
  // Adds recording of WM_APPCOMMAND to the recording parent, passing each message on.
  struct CqAppCommands : CqRecordingParent {
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
      if (message == WM_APPCOMMAND) m_received.push_back({wParam, lParam});
      return CqRecordingParent::WindowProc(message, wParam, lParam);
    }
    std::vector<std::pair<uintptr_t, intptr_t>> m_received;
  } top;
  ASSERT_TRUE(top.fnCreate(u"top", WS_POPUP | WS_VISIBLE, {500, 500, 700, 700}));
  CqWnd child;
  ASSERT_TRUE(child.fnCreate(u"", WS_CHILD | WS_VISIBLE, {10, 10, 110, 110}, &top, 0, 7));

  // The child spans 510 to 610 on screen, sitting 10 pixels into the top window at 500: (550, 550)
  // is over it and (650, 650) only over the top window, while (5, 5) has no window under it, so no
  // message is sent and false returns.
  ASSERT_TRUE(fnMouseAppCommand({550, 550}, APPCOMMAND_BROWSER_BACKWARD));  // over the child
  ASSERT_TRUE(fnMouseAppCommand({650, 650}, APPCOMMAND_BROWSER_FORWARD));   // over the top window
  EXPECT_FALSE(fnMouseAppCommand({5, 5}, APPCOMMAND_BROWSER_FORWARD));     // over no window
  CqEventLoop::fnGet().fnPumpWaiting();
  // Both commands end at the top window: the child's went up to its parent.
  ASSERT_EQ(top.m_received.size(), 2u);
  // wParam names the window the command was first sent to, here the child.
  EXPECT_EQ(top.m_received[0].first, static_cast<uintptr_t>(child.fnGetSafeHwnd()));
  // The high word holds the command with the mouse bit set.
  EXPECT_EQ((static_cast<uintptr_t>(top.m_received[0].second) >> 16) & 0xFFFF,
            APPCOMMAND_BROWSER_BACKWARD | FAPPCOMMAND_MOUSE);
  EXPECT_EQ(top.m_received[1].first, static_cast<uintptr_t>(top.fnGetSafeHwnd()));
  // Removing the device bits with FAPPCOMMAND_MASK leaves the command alone.
  EXPECT_EQ((static_cast<uintptr_t>(top.m_received[1].second) >> 16) & ~uintptr_t{FAPPCOMMAND_MASK} & 0xFFFF,
            APPCOMMAND_BROWSER_FORWARD);
  child.DestroyWindow();
  top.DestroyWindow();
}
