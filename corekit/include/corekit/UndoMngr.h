// The undo and redo history of a document: two bounded stacks of state
// snapshots, each with a tag of the caller's choosing, kept in step with the
// Undo and Redo buttons of a toolbar, the Undo and Redo menu items and the
// document's modified flag.
//
// The manager owns the snapshots it holds and deletes them (through their
// virtual destructor) when they fall off a full stack, when the history is
// cleared or shrunk, and when it is destroyed. A snapshot handed back by
// fnUndo or fnRedo belongs to the caller again; the state handed in belongs
// to the manager from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corekit/Object.h"
#include "corekit/WinTypes.h"

class CqDocument;     // the platform's document
class CqToolBarCtrl;  // the platform's toolbar control
class CqCmdUI;        // the platform's command-update object

// The framework's command ids of the two buttons and menu items.
inline constexpr unsigned ID_EDIT_UNDO = 57643;
inline constexpr unsigned ID_EDIT_REDO = 57644;

class CqUndoMngr {
 public:
  CqUndoMngr() = default;
  ~CqUndoMngr();
  CqUndoMngr(const CqUndoMngr&) = delete;
  CqUndoMngr& operator=(const CqUndoMngr&) = delete;

  // Keeps the document and toolbar (either may be null), gives each stack
  // `levels` places and disables the toolbar's Undo and Redo buttons. False
  // (with the library's out-of-memory message) when the stacks cannot grow.
  bool fnCreate(CqDocument* document, UINT levels, CqToolBarCtrl* toolBar);
  // Gives each stack `levels` places; shrinking deletes the newest snapshots.
  bool fnChangeLevel(UINT levels);
  UINT fnGetLevelNumber() const { return m_nLevel; }
  bool fnCanUndo() const { return m_nUndo > 0; }
  bool fnCanRedo() const { return m_nRedo > 0; }

  // Pushes a snapshot taken before a change. A full stack deletes its
  // oldest; with no level the snapshot is deleted at once. The redo history
  // stays.
  void fnAddUndoBuf(CObject* snapshot, DWORD tag);
  // Pushes the current state on the redo stack and returns the newest undo
  // snapshot (its tag in *tag when given). With nothing to undo: null, and
  // nothing changes (the state stays the caller's).
  CObject* fnUndo(CObject* current, DWORD currentTag, DWORD* tag);
  // The reverse of fnUndo.
  CObject* fnRedo(CObject* current, DWORD currentTag, DWORD* tag);
  // The newest snapshot of the undo (true) or redo stack, left in place;
  // null when that stack is empty.
  CObject* fnPeekLastBuf(bool undo) const;
  // Deletes every snapshot and disables both buttons.
  void fnRemoveAll();
  // Enables the Undo or Redo menu item by the history; other commands are
  // left alone.
  void fnUpdateMenu(CqCmdUI* cmdUI) const;

 protected:
  // One stack: a ring of m_nLevel places, so that dropping the oldest of a
  // full stack costs nothing. Entry i (0 the oldest) lives at (head + i) % levels.
  struct CqStack {
    std::vector<CObject*> m_arr;
    std::vector<DWORD> m_arrTag;
    size_t m_nHead = 0;
    size_t fnSlot(size_t i) const { return (m_nHead + i) % m_arr.size(); }
  };

  bool fnCreateArray(UINT levels);
  // Makes room for one more entry: a full stack deletes its oldest.
  void fnCheckArraySpace(CqStack& stack, int& count);
  void fnPush(CqStack& stack, int& count, CObject* snapshot, DWORD tag);
  CObject* fnPop(CqStack& stack, int& count, DWORD* tag);
  void fnEnableButtons(bool undo, bool redo);

  UINT m_nLevel = 0;
  int m_nUndo = 0;
  int m_nRedo = 0;
  CqStack m_arrUndo;
  CqStack m_arrRedo;
  CqDocument* m_pDocument = nullptr;
  CqToolBarCtrl* m_pToolBar = nullptr;
  bool m_bModified = false;

 private:
  uint64_t m_nToolBarHandle = 0;
};
