/*
 * Checks CqUndoMngr, which keeps bounded undo and redo stacks of CObject snapshots, each with a
 * DWORD tag. fnUndo and fnRedo take the caller's current state and tag, push them onto the
 * opposite stack, and hand back the top of their own stack with its tag. The caller owns what
 * comes back, and the manager deletes what it drops or still holds. CqSnap counts live snapshots,
 * and the fixture checks at teardown that only those taken through fnKeep remain. Further tests
 * cover level changes, the document's modified flag, and the enabled state of the undo and redo
 * buttons and menu items.
 */
#include "corekit/UndoMngr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/CmdUI.h"
#include "platform/Document.h"
#include "platform/ToolBar.h"

namespace {

// A snapshot that counts the live ones, so a leak or a double delete shows.
class CqSnap : public CObject {
 public:
  // Each snapshot raises the static live count and its destructor lowers it, so the count shows
  // snapshots the manager failed to delete or deleted too early.
  explicit CqSnap(int value) : m_nValue(value) { ++s_nLive; }
  ~CqSnap() override {
    EXPECT_FALSE(m_bDead) << "deleted twice";
    m_bDead = true;
    --s_nLive;
  }
  int m_nValue;
  bool m_bDead = false;
  static int s_nLive;
};
int CqSnap::s_nLive = 0;

// Returns -1 for null, which differs from every value the tests push.
int fnValue(CObject* o) { return o ? static_cast<CqSnap*>(o)->m_nValue : -1; }

class UndoMngrTest : public ::testing::Test {
 protected:
  // The count is static, so each test starts it at zero.
  void SetUp() override { CqSnap::s_nLive = 0; }
  // Kept snapshots are destroyed with the fixture after TearDown, so at this point exactly those
  // are still alive.
  void TearDown() override { EXPECT_EQ(CqSnap::s_nLive, m_nKept) << "snapshots leaked or lost"; }
  // Takes ownership of what the manager hands back.
  int fnKeep(CObject* o) {
    // A null result is not kept and reads as -1.
    if (!o) return -1;
    m_kept.emplace_back(static_cast<CqSnap*>(o));
    m_nKept = int(m_kept.size());
    return fnValue(o);
  }
  std::vector<std::unique_ptr<CqSnap>> m_kept;
  int m_nKept = 0;
};

}  // namespace

TEST_F(UndoMngrTest, AFullStackDropsItsOldestAndUndoHandsBackTheSameObjects) {
  {
    CqUndoMngr undo;
    // Level 3 with four pushes: the first snapshot is deleted to make room.
    ASSERT_TRUE(undo.fnCreate(nullptr, 3, nullptr));
    EXPECT_EQ(undo.fnGetLevelNumber(), 3u);
    CqSnap* snaps[4];
    for (int i = 0; i < 4; ++i) undo.fnAddUndoBuf(snaps[i] = new CqSnap(i + 1), DWORD(100 + i));
    EXPECT_EQ(CqSnap::s_nLive, 3);  // the first is gone
    for (int i = 3; i >= 1; --i) {
      EXPECT_EQ(undo.fnPeekLastBuf(true), snaps[i]);
      DWORD tag = 0;
      // Each undo hands in a new state tagged 200 + i and gets back the snapshot pushed with tag
      // 100 + i, newest first.
      CObject* got = undo.fnUndo(new CqSnap(10 + i), DWORD(200 + i), &tag);
      EXPECT_EQ(got, snaps[i]);
      EXPECT_EQ(tag, DWORD(100 + i));
      fnKeep(got);
    }
    EXPECT_FALSE(undo.fnCanUndo());
    EXPECT_TRUE(undo.fnCanRedo());
    // The states handed in come back in the reverse order with their tags.
    DWORD tag = 0;
    // The last undo handed in CqSnap(11) with tag 201, so the first redo returns it.
    EXPECT_EQ(fnKeep(undo.fnRedo(new CqSnap(20), 300, &tag)), 11);
    EXPECT_EQ(tag, 201u);
  }
  // The destructor deleted the rest.
}

TEST_F(UndoMngrTest, EmptyStacksHandBackNothingAndChangeNothing) {
  CqUndoMngr never;
  // A manager never created has no levels: fnRemoveAll, fnUndo and fnRedo do nothing, and the
  // object passed in is neither kept nor deleted, which matters because mine lives on the stack.
  never.fnRemoveAll();
  CqSnap mine(1);
  EXPECT_EQ(never.fnUndo(&mine, 1, nullptr), nullptr);
  EXPECT_EQ(never.fnRedo(&mine, 1, nullptr), nullptr);
  EXPECT_EQ(never.fnPeekLastBuf(true), nullptr);
  // With no level a pushed snapshot is deleted at once.
  never.fnAddUndoBuf(new CqSnap(2), 0);
  EXPECT_EQ(CqSnap::s_nLive, 1);
  EXPECT_FALSE(never.fnCanUndo());

  CqUndoMngr undo;
  ASSERT_TRUE(undo.fnCreate(nullptr, 2, nullptr));
  // The tag starts at 77 to show that an empty stack leaves the out-parameter unwritten.
  DWORD tag = 77;
  EXPECT_EQ(undo.fnUndo(&mine, 1, &tag), nullptr);
  EXPECT_EQ(undo.fnRedo(&mine, 1, &tag), nullptr);
  EXPECT_EQ(tag, 77u);
  EXPECT_EQ(undo.fnPeekLastBuf(false), nullptr);
  EXPECT_FALSE(undo.fnCanRedo());
  EXPECT_FALSE(mine.m_bDead);
}

TEST_F(UndoMngrTest, TheModifiedFlagReturnsWhenEverythingIsUndone) {
  CqDocument doc;
  CqUndoMngr undo;
  ASSERT_TRUE(undo.fnCreate(&doc, 2, nullptr));
  undo.fnAddUndoBuf(new CqSnap(1), 0);
  doc.SetModifiedFlag(true);
  // Undoing the only edit returns to the state at creation, so the flag is cleared; redoing it
  // sets the flag again.
  fnKeep(undo.fnUndo(new CqSnap(2), 0, nullptr));
  EXPECT_FALSE(doc.IsModified());
  fnKeep(undo.fnRedo(new CqSnap(3), 0, nullptr));
  EXPECT_TRUE(doc.IsModified());

  // A document modified before the history started stays modified.
  CqDocument dirty;
  dirty.SetModifiedFlag(true);
  CqUndoMngr second;
  ASSERT_TRUE(second.fnCreate(&dirty, 4, nullptr));
  second.fnAddUndoBuf(new CqSnap(4), 0);
  fnKeep(second.fnUndo(new CqSnap(5), 0, nullptr));
  EXPECT_TRUE(dirty.IsModified());

  // With one level the flag is left alone.
  CqDocument single;
  CqUndoMngr one;
  ASSERT_TRUE(one.fnCreate(&single, 1, nullptr));
  one.fnAddUndoBuf(new CqSnap(6), 0);
  single.SetModifiedFlag(true);
  fnKeep(one.fnUndo(new CqSnap(7), 0, nullptr));
  EXPECT_TRUE(single.IsModified());
}

TEST_F(UndoMngrTest, AnEditKeepsTheRedoHistory) {
  CqUndoMngr undo;
  ASSERT_TRUE(undo.fnCreate(nullptr, 5, nullptr));
  undo.fnAddUndoBuf(new CqSnap(1), 1);
  CqSnap* state = new CqSnap(2);
  fnKeep(undo.fnUndo(state, 2, nullptr));
  // The edit pushes onto the undo stack and leaves state, the top of the redo stack, in place.
  undo.fnAddUndoBuf(new CqSnap(3), 3);  // an edit after the undo
  EXPECT_TRUE(undo.fnCanRedo());
  EXPECT_EQ(undo.fnPeekLastBuf(false), state);
  // The redo can itself be undone.
  CqSnap* current = new CqSnap(4);
  // The redo returns state and pushes current, so the undo stack holds 3 then 4, which are undone
  // newest first.
  EXPECT_EQ(undo.fnRedo(current, 4, nullptr), state);
  fnKeep(state);
  EXPECT_EQ(undo.fnPeekLastBuf(true), current);
  EXPECT_EQ(fnKeep(undo.fnUndo(new CqSnap(5), 5, nullptr)), 4);
  EXPECT_EQ(fnKeep(undo.fnUndo(new CqSnap(6), 6, nullptr)), 3);

  // A redo onto a full undo stack drops that stack's oldest.
  CqUndoMngr small;
  // Level 1: after undoing 7 the redo stack holds 8; the edit 9 fills the undo stack, so the redo
  // that pushes 10 deletes 9 and returns 8.
  ASSERT_TRUE(small.fnCreate(nullptr, 1, nullptr));
  small.fnAddUndoBuf(new CqSnap(7), 7);
  fnKeep(small.fnUndo(new CqSnap(8), 8, nullptr));
  small.fnAddUndoBuf(new CqSnap(9), 9);
  EXPECT_EQ(fnKeep(small.fnRedo(new CqSnap(10), 10, nullptr)), 8);
  EXPECT_EQ(fnValue(small.fnPeekLastBuf(true)), 10);
}

TEST_F(UndoMngrTest, ChangingTheLevelsKeepsTheOldestAndTheOrder) {
  CqUndoMngr undo;
  ASSERT_TRUE(undo.fnCreate(nullptr, 5, nullptr));
  for (int i = 1; i <= 4; ++i) undo.fnAddUndoBuf(new CqSnap(i), DWORD(i));
  // Shrinking four entries to two keeps the oldest, 1 and 2, and deletes 3 and 4, so the next undo
  // returns 2 with its tag.
  ASSERT_TRUE(undo.fnChangeLevel(2));
  EXPECT_EQ(undo.fnGetLevelNumber(), 2u);
  EXPECT_EQ(CqSnap::s_nLive, 2);
  DWORD tag = 0;
  EXPECT_EQ(fnKeep(undo.fnUndo(new CqSnap(0), 0, &tag)), 2);
  EXPECT_EQ(tag, 2u);

  // A ring that has wrapped keeps its order through a resize.
  CqUndoMngr ring;
  ASSERT_TRUE(ring.fnCreate(nullptr, 7, nullptr));
  // After 1000 pushes into 7 levels only 994 to 1000 remain, the ring having wrapped many times.
  for (int i = 1; i <= 1000; ++i) ring.fnAddUndoBuf(new CqSnap(i), DWORD(i));
  // Growing to 9 keeps all seven; 1001 and 1002 fill the ring, and 1003 evicts 994.
  ASSERT_TRUE(ring.fnChangeLevel(9));
  ring.fnAddUndoBuf(new CqSnap(1001), 1001);
  ring.fnAddUndoBuf(new CqSnap(1002), 1002);
  ring.fnAddUndoBuf(new CqSnap(1003), 1003);  // the oldest, 994, goes
  std::vector<int> got;
  while (ring.fnCanUndo()) got.push_back(fnKeep(ring.fnUndo(new CqSnap(0), 0, nullptr)));
  EXPECT_EQ(got, (std::vector<int>{1003, 1002, 1001, 1000, 999, 998, 997, 996, 995}));
  // Level 0 succeeds and deletes the snapshots handed in to the undos, leaving nothing to redo.
  EXPECT_TRUE(ring.fnChangeLevel(0));
  EXPECT_FALSE(ring.fnCanRedo());
}

TEST_F(UndoMngrTest, ButtonsAndMenuItemsFollowEachStep) {
  CqToolBarCtrl toolBar;
  ASSERT_TRUE(toolBar.fnCreate(0, {0, 0, 200, 24}, nullptr));
  toolBar.fnAddButton(ID_EDIT_UNDO, true);
  toolBar.fnAddButton(ID_EDIT_REDO, true);
  toolBar.fnAddButton(57634, true);  // another command's button
  CqUndoMngr undo;
  // Updates the undo, redo and an unrelated command, checks that each menu state equals its
  // toolbar button, and returns the button pair.
  const auto state = [&] {
    CqCmdUI u(ID_EDIT_UNDO), r(ID_EDIT_REDO), other(57634);
    undo.fnUpdateMenu(&u);
    undo.fnUpdateMenu(&r);
    undo.fnUpdateMenu(&other);
    // A command other than undo and redo gets no enable decision at all.
    EXPECT_FALSE(other.fnGetEnabled().has_value());
    EXPECT_EQ(u.fnGetEnabled(), toolBar.IsButtonEnabled(ID_EDIT_UNDO));
    EXPECT_EQ(r.fnGetEnabled(), toolBar.IsButtonEnabled(ID_EDIT_REDO));
    return std::make_pair(toolBar.IsButtonEnabled(ID_EDIT_UNDO), toolBar.IsButtonEnabled(ID_EDIT_REDO));
  };
  ASSERT_TRUE(undo.fnCreate(nullptr, 3, &toolBar));
  EXPECT_EQ(state(), std::make_pair(false, false));
  // Creating with a toolbar sends two requests, undo first and then redo, both disabling, while
  // the other command's button stays enabled.
  ASSERT_EQ(toolBar.fnGetRequests().size(), 2u);  // Undo, then Redo
  EXPECT_EQ(toolBar.fnGetRequests()[0].m_nCommand, int(ID_EDIT_UNDO));
  EXPECT_TRUE(toolBar.IsButtonEnabled(57634));
  undo.fnAddUndoBuf(new CqSnap(1), 0);
  undo.fnAddUndoBuf(new CqSnap(2), 0);
  // Two edits enable undo only; each later undo or redo moves one entry across, and each button
  // follows whether its stack is empty.
  EXPECT_EQ(state(), std::make_pair(true, false));
  fnKeep(undo.fnUndo(new CqSnap(3), 0, nullptr));
  EXPECT_EQ(state(), std::make_pair(true, true));
  fnKeep(undo.fnUndo(new CqSnap(4), 0, nullptr));
  EXPECT_EQ(state(), std::make_pair(false, true));
  fnKeep(undo.fnRedo(new CqSnap(5), 0, nullptr));
  EXPECT_EQ(state(), std::make_pair(true, true));
  fnKeep(undo.fnRedo(new CqSnap(6), 0, nullptr));
  EXPECT_EQ(state(), std::make_pair(true, false));
  // fnRemoveAll deletes both stacks and disables both buttons.
  undo.fnRemoveAll();
  EXPECT_EQ(state(), std::make_pair(false, false));
  EXPECT_EQ(CqSnap::s_nLive, m_nKept);

  // A toolbar whose window is gone is left alone.
  undo.fnAddUndoBuf(new CqSnap(7), 0);
  toolBar.DestroyWindow();
  const size_t requests = toolBar.fnGetRequests().size();
  fnKeep(undo.fnUndo(new CqSnap(8), 0, nullptr));
  undo.fnRemoveAll();
  EXPECT_EQ(toolBar.fnGetRequests().size(), requests);
}
