// Control ids, coordinates, the window trace, the order of destruction and
// the interface thread's ownership of the window model.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Window.h"

namespace {

// Logs destruction steps into a shared list.
class CqOrderWnd : public CqWnd {
 public:
  // The log is not owned; the test declares it before the windows so it outlives every destruction
  // step they write into it.
  CqOrderWnd(std::string name, std::vector<std::string>* log) : m_strName(std::move(name)), m_pLog(log) {}
  // Destroying here, while the derived object is still whole, lets OnDestroy and PostNcDestroy
  // reach these overrides; from the base destructor, virtual calls would reach only the base
  // versions.
  ~CqOrderWnd() override { DestroyWindow(); }
  void OnDestroy() override {
    // The children are still there while the window hears of its end.
    std::string line = "destroy " + m_strName + " children";
    // The cast holds only because every window in the test using this class is a CqOrderWnd.
    for (CqWnd* child : fnGetChildren()) line += " " + static_cast<CqOrderWnd*>(child)->m_strName;
    m_pLog->push_back(line);
  }
  void PostNcDestroy() override { m_pLog->push_back("gone " + m_strName); }
  std::string m_strName;
  std::vector<std::string>* m_pLog;
};

// Maps each change to the word the expected trace lines use; a value outside the listed
// enumerators yields "?".
std::string fnChangeName(CqWindowChange change) {
  switch (change) {
    case CqWindowChange::created: return "created";
    case CqWindowChange::destroyed: return "destroyed";
    case CqWindowChange::shown: return "shown";
    case CqWindowChange::hidden: return "hidden";
    case CqWindowChange::moved: return "moved";
  }
  return "?";
}

// Installs a process-wide trace callback for its lifetime, writing lines of the form "<change>
// <control id>" with " left,top WxH" added for moves.
class CqScopedTrace {
 public:
  explicit CqScopedTrace(std::vector<std::string>* lines) {
    fnSetWindowTrace([lines](const CqWnd& wnd, CqWindowChange change) {
      // The rectangle is in screen coordinates, so moving top to 20,10 with size 100x100 gives
      // "moved 1 20,10 100x100".
      const CqRect r = wnd.fnGetWindowRect();
      std::string line = fnChangeName(change) + " " + std::to_string(wnd.fnGetDlgCtrlID());
      if (change == CqWindowChange::moved)
        line += " " + std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.fnWidth()) + "x" +
                std::to_string(r.fnHeight());
      lines->push_back(line);
    });
  }
  // Removing the callback matters: it captures a pointer to the test's vector, which is gone once
  // the test returns.
  ~CqScopedTrace() { fnSetWindowTrace(nullptr); }
};

}  // namespace

// A dialog item lookup searches direct children only, so inner (id 1002, a child of button) is
// found from button but not from dlg.
TEST(WindowModel, ControlIdsFindDirectChildrenOnly) {
  CqWnd dlg, button, inner;
  ASSERT_TRUE(dlg.fnCreate(u"dlg", 0, {0, 0, 300, 200}));
  ASSERT_TRUE(button.fnCreate(u"OK", WS_CHILD | WS_VISIBLE, {10, 10, 80, 30}, &dlg, 0, 1001));
  ASSERT_TRUE(inner.fnCreate(u"", WS_CHILD, {0, 0, 5, 5}, &button, 0, 1002));
  EXPECT_EQ(button.fnGetDlgCtrlID(), 1001);
  EXPECT_EQ(dlg.fnGetDlgItem(1001), &button);
  EXPECT_EQ(dlg.fnGetDlgItem(1002), nullptr) << "a grandchild is not an item of the dialog";
  EXPECT_EQ(button.fnGetDlgItem(1002), &inner);
  // A new id takes effect for lookups at once, and the old id no longer matches.
  inner.fnSetDlgCtrlID(7);
  EXPECT_EQ(button.fnGetDlgItem(7), &inner);
  EXPECT_EQ(button.fnGetDlgItem(1002), nullptr);
}

TEST(WindowModel, ChildRectanglesAreParentRelativeAndPointsMapBetweenWindows) {
  CqWnd top, panel, button, other;
  ASSERT_TRUE(top.fnCreate(u"top", WS_VISIBLE, {100, 50, 900, 650}));
  ASSERT_TRUE(panel.fnCreate(u"", WS_CHILD | WS_VISIBLE, {20, 30, 420, 330}, &top));
  ASSERT_TRUE(button.fnCreate(u"", WS_CHILD | WS_VISIBLE, {5, 6, 55, 26}, &panel));
  ASSERT_TRUE(other.fnCreate(u"other", WS_VISIBLE, {0, 0, 10, 10}));
  EXPECT_EQ(button.fnGetRelativeRect(), (CqRect{5, 6, 55, 26}));
  // Screen position is the sum of the offsets up the chain: 100+20+5 = 125 and 50+30+6 = 86,
  // keeping the 50x20 size. The sums show that a client area starts at its window's corner in this
  // model.
  EXPECT_EQ(button.fnGetWindowRect(), (CqRect{125, 86, 175, 106}));
  // Moving the parent carries the children; moving a child takes the
  // parent's client coordinates.
  top.fnMoveWindow(0, 0, 800, 600);
  // With top now at 0,0, the button is at 0+20+5 = 25 and 0+30+6 = 36.
  EXPECT_EQ(button.fnGetWindowRect(), (CqRect{25, 36, 75, 56}));
  // The arguments are position, width and height rather than a right and bottom edge, so
  // 100,100,50,20 becomes {100,100,150,120}.
  button.fnMoveWindow(100, 100, 50, 20);
  EXPECT_EQ(button.fnGetRelativeRect(), (CqRect{100, 100, 150, 120}));
  EXPECT_EQ(button.fnGetWindowRect(), (CqRect{120, 130, 170, 150}));

  CqPoint p{1, 2};
  button.fnClientToScreen(p);
  EXPECT_EQ(p, (CqPoint{121, 132}));
  // Top sits at screen 0,0, so its client coordinates equal screen coordinates and p is unchanged.
  top.fnScreenToClient(p);
  EXPECT_EQ(p, (CqPoint{121, 132}));
  panel.fnScreenToClient(p);
  EXPECT_EQ(p, (CqPoint{101, 102}));
  CqRect r{0, 0, 10, 10};
  // The rectangle form moves both corners by the panel's screen offset of 20,30.
  panel.fnClientToScreen(r);
  EXPECT_EQ(r, (CqRect{20, 30, 30, 40}));

  CqPoint points[2] = {{0, 0}, {10, 5}};
  const int offset = fnMapWindowPoints(&button, &top, points, 2);
  EXPECT_EQ(points[0], (CqPoint{120, 130}));
  EXPECT_EQ(points[1], (CqPoint{130, 135}));
  // The return value packs the offset: the x shift (120) in the low 16 bits and the y shift (130)
  // in the high bits.
  EXPECT_EQ(offset, (130 << 16) | 120);
  CqPoint q{0, 0};
  // A null target means the screen; a null source (next call) maps from the screen.
  fnMapWindowPoints(&button, nullptr, &q, 1);  // to the screen
  EXPECT_EQ(q, (CqPoint{120, 130}));
  fnMapWindowPoints(nullptr, &button, &q, 1);
  EXPECT_EQ(q, (CqPoint{0, 0}));
  // Centring a child centres it in its parent's client area.
  button.fnCenterWindow();
  // Panel's client area is 400x300 and the button 50x20, so (400-50)/2 = 175 and (300-20)/2 = 140.
  EXPECT_EQ(button.fnGetRelativeRect(), (CqRect{175, 140, 225, 160}));
}

TEST(WindowModel, TheTraceReportsCreationVisibilityMovesAndDestruction) {
  std::vector<std::string> lines;
  CqScopedTrace trace(&lines);
  {
    CqWnd top, child;
    ASSERT_TRUE(top.fnCreate(u"top", 0, {10, 10, 110, 110}, nullptr, 0, 1));
    ASSERT_TRUE(child.fnCreate(u"", WS_CHILD | WS_VISIBLE, {5, 5, 15, 15}, &top, 0, 2));
    top.fnShowWindow(SW_SHOW);
    // Repeating a call that leaves the state unchanged writes no line, as the expected list shows.
    top.fnShowWindow(SW_SHOW);  // no change, no line
    top.fnMoveWindow(20, 10, 100, 100);
    top.fnMoveWindow(20, 10, 100, 100);  // no change
    child.fnShowWindow(SW_HIDE);
    // Destroying top reaches the child as well; "destroyed 2" precedes "destroyed 1", and the
    // destructors at the end of the block add nothing further.
    top.DestroyWindow();
  }
  const std::vector<std::string> expected = {"created 1", "created 2", "shown 2", "shown 1",
                                             "moved 1 20,10 100x100", "hidden 2", "destroyed 2", "destroyed 1"};
  EXPECT_EQ(lines, expected);
}

TEST(WindowModel, DestructionReachesTheWindowBeforeItsChildrenAndEndsWithPostNcDestroy) {
  std::vector<std::string> log;
  {
    // owned is given main as its parent without WS_CHILD, so it is an owned window, not a child.
    CqOrderWnd main("main", &log), a("a", &log), b("b", &log), a1("a1", &log), owned("owned", &log);
    ASSERT_TRUE(main.fnCreate(u"main", WS_VISIBLE, {0, 0, 100, 100}));
    ASSERT_TRUE(a.fnCreate(u"", WS_CHILD, {}, &main));
    ASSERT_TRUE(b.fnCreate(u"", WS_CHILD, {}, &main));
    ASSERT_TRUE(a1.fnCreate(u"", WS_CHILD, {}, &a));
    ASSERT_TRUE(owned.fnCreate(u"owned", 0, {}, &main));
    // One DestroyWindow on main ends all five windows, so their destructors at the end of the
    // block find nothing left to log.
    main.DestroyWindow();
    EXPECT_FALSE(a1.fnIsCreated());
  }
  // Owned windows go first, then the window while its children exist, then
  // each child the same way, each child's end before its parent's.
  const std::vector<std::string> expected = {"destroy owned children", "gone owned",     "destroy main children b a",
                                             "destroy b children",     "gone b",         "destroy a children a1",
                                             "destroy a1 children",    "gone a1",        "gone a",
                                             "gone main"};
  // Children are listed and destroyed newest first, so b (created after a) comes before a.
  EXPECT_EQ(log, expected);
}

#ifndef NDEBUG
TEST(WindowModel, ChangesFromAnotherThreadAreRefusedInDebugBuilds) {
  // Binds the calling thread as the only one allowed to change windows; the worker's calls below
  // are ignored, and DestroyWindow and fnCreate report false.
  CqEventLoop::fnGet().fnBindInterfaceThread();
  CqWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"w", 0, {0, 0, 10, 10}));
  std::thread worker([&] {
    wnd.fnMoveWindow(50, 50, 20, 20);
    wnd.fnShowWindow(SW_SHOW);
    wnd.fnSetWindowText(u"changed");
    wnd.fnEnableWindow(false);
    EXPECT_FALSE(wnd.DestroyWindow());
    CqWnd other;
    EXPECT_FALSE(other.fnCreate(u"other", 0, {}));
  });
  worker.join();
  // None of the worker's changes took hold; wnd keeps its original rectangle, hidden state (style
  // 0), title and enabled state.
  EXPECT_EQ(wnd.fnGetWindowRect(), (CqRect{0, 0, 10, 10}));
  EXPECT_FALSE(wnd.fnIsWindowVisible());
  EXPECT_EQ(wnd.fnGetWindowText(), u"w");
  EXPECT_TRUE(wnd.fnIsWindowEnabled());
  EXPECT_TRUE(wnd.fnIsCreated());
}
#endif

TEST(ScopedResponders, ADialogResponderIsPutBackWhenItsScopeEnds) {
  std::vector<std::string> seen;
  struct Dlg : CqDialog {
    using CqDialog::CqDialog;
  };
  // Responders nest: inner replaces outer for its scope, and outer is answering again once inner
  // is destroyed.
  CqScopedDialogResponder outer([&](CqDialog& dlg) {
    seen.push_back("outer");
    dlg.EndDialog(IDOK);
  });
  {
    CqScopedDialogResponder inner([&](CqDialog& dlg) {
      seen.push_back("inner");
      dlg.EndDialog(IDCANCEL);
    });
    Dlg dlg(nullptr, u"a");
    // DoModal returns whatever code the active responder passed to EndDialog.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  Dlg dlg(nullptr, u"b");
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(seen, (std::vector<std::string>{"inner", "outer"}));
}
