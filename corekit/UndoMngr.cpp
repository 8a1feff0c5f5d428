/*
 * Keeps owned snapshots on an undo ring and a redo ring, each with a head slot holding its oldest
 * entry, while the counts live in m_nUndo and m_nRedo. fnCreate has to run first: it sizes both
 * rings to the level and records the toolbar. Pushing onto a full ring deletes its oldest entry.
 * Undo and redo each push the caller's current snapshot onto the opposite ring and hand a popped
 * one back to the caller, who then owns it. The toolbar buttons and the document's modified flag
 * follow the counts.
 */
#include "corekit/UndoMngr.h"

#include <new>
#include <utility>

#include "corekit/Corekit.h"
#include "platform/CmdUI.h"
#include "platform/Document.h"
#include "platform/ToolBar.h"

CqUndoMngr::~CqUndoMngr() { fnRemoveAll(); }

bool CqUndoMngr::fnCreate(CqDocument* document, UINT levels, CqToolBarCtrl* toolBar) {
  m_pDocument = document;
  m_pToolBar = toolBar;
  // The handle is kept so that later calls can check the toolbar window still exists before
  // touching it.
  m_nToolBarHandle = toolBar ? uint64_t(toolBar->fnGetSafeHwnd()) : 0;
  if (!fnCreateArray(levels)) return false;
  m_nLevel = levels;
  fnEnableButtons(false, false);
  return true;
}

bool CqUndoMngr::fnChangeLevel(UINT levels) {
  if (!fnCreateArray(levels)) return false;
  m_nLevel = levels;
  return true;
}

bool CqUndoMngr::fnCreateArray(UINT levels) {
  // An unchanged level keeps both rings as they are.
  if (levels == m_nLevel) return true;
  // The new rings are made first, so running out of memory changes nothing.
  CqStack undo, redo;
  try {
    for (CqStack* s : {&undo, &redo}) {
      s->m_arr.assign(levels, nullptr);
      s->m_arrTag.assign(levels, 0);
    }
  } catch (const std::bad_alloc&) {
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
    return false;
  }
  // Entries beyond the new size are the newest: they are deleted.
  const auto move = [levels](CqStack& from, int& count, CqStack& to) {
    for (int i = 0; i < count; ++i) {
      const size_t slot = from.fnSlot(size_t(i));
      CObject* snapshot = std::exchange(from.m_arr[slot], nullptr);
      if (UINT(i) < levels) {
        to.m_arr[size_t(i)] = snapshot;
        to.m_arrTag[size_t(i)] = from.m_arrTag[slot];
      } else {
        delete snapshot;
      }
    }
    if (UINT(count) > levels) count = int(levels);
  };
  move(m_arrUndo, m_nUndo, undo);
  move(m_arrRedo, m_nRedo, redo);
  m_arrUndo = std::move(undo);
  m_arrRedo = std::move(redo);
  return true;
}

void CqUndoMngr::fnCheckArraySpace(CqStack& stack, int& count) {
  // A ring is full once its count reaches m_nLevel, its slot count.
  if (m_nLevel == 0 || UINT(count) < m_nLevel) return;
  // The oldest goes; the ring's start moves instead of the entries.
  delete std::exchange(stack.m_arr[stack.m_nHead], nullptr);
  stack.m_nHead = (stack.m_nHead + 1) % stack.m_arr.size();
  --count;
}

void CqUndoMngr::fnPush(CqStack& stack, int& count, CObject* snapshot, DWORD tag) {
  if (m_nLevel == 0) {
    delete snapshot;  // no place for it: dropped as a full stack drops its oldest
    return;
  }
  fnCheckArraySpace(stack, count);
  const size_t slot = stack.fnSlot(size_t(count));
  stack.m_arr[slot] = snapshot;
  stack.m_arrTag[slot] = tag;
  ++count;
}

CObject* CqUndoMngr::fnPop(CqStack& stack, int& count, DWORD* tag) {
  // Callers must ensure the count is above zero; fnUndo and fnRedo check it first.
  --count;
  const size_t slot = stack.fnSlot(size_t(count));
  if (tag) *tag = stack.m_arrTag[slot];
  return std::exchange(stack.m_arr[slot], nullptr);
}

void CqUndoMngr::fnEnableButtons(bool undo, bool redo) {
  // If the handle now maps to another window or to none, the buttons are left alone.
  if (!m_pToolBar || CqWnd::fnFromHandle(CqHwnd{m_nToolBarHandle}) != m_pToolBar) return;
  m_pToolBar->EnableButton(ID_EDIT_UNDO, undo);
  m_pToolBar->EnableButton(ID_EDIT_REDO, redo);
}

void CqUndoMngr::fnAddUndoBuf(CObject* snapshot, DWORD tag) {
  // The document's modified state is saved when the first undo entry arrives, so that undoing
  // everything can restore it.
  if (m_nUndo == 0 && m_pDocument && m_nLevel >= 2) m_bModified = m_pDocument->IsModified();
  fnPush(m_arrUndo, m_nUndo, snapshot, tag);
  if (m_pToolBar && CqWnd::fnFromHandle(CqHwnd{m_nToolBarHandle}) == m_pToolBar)
    m_pToolBar->EnableButton(ID_EDIT_UNDO, true);
}

CObject* CqUndoMngr::fnUndo(CObject* current, DWORD currentTag, DWORD* tag) {
  if (m_nUndo <= 0) return nullptr;
  // The redo push happens before the pop, so the caller's current state becomes the newest redo
  // entry.
  fnPush(m_arrRedo, m_nRedo, current, currentTag);
  CObject* snapshot = fnPop(m_arrUndo, m_nUndo, tag);
  if (m_nUndo == 0 && m_pDocument && m_nLevel >= 2) m_pDocument->SetModifiedFlag(m_bModified);
  fnEnableButtons(m_nUndo > 0, true);
  return snapshot;
}

CObject* CqUndoMngr::fnRedo(CObject* current, DWORD currentTag, DWORD* tag) {
  if (m_nRedo <= 0) return nullptr;
  // Redoing past the point where the undo ring was empty makes the document changed again.
  if (m_nUndo == 0 && m_pDocument && m_nLevel >= 2) m_pDocument->SetModifiedFlag(true);
  fnPush(m_arrUndo, m_nUndo, current, currentTag);
  CObject* snapshot = fnPop(m_arrRedo, m_nRedo, tag);
  fnEnableButtons(true, m_nRedo > 0);
  return snapshot;
}

CObject* CqUndoMngr::fnPeekLastBuf(bool undo) const {
  const CqStack& stack = undo ? m_arrUndo : m_arrRedo;
  const int count = undo ? m_nUndo : m_nRedo;
  return count > 0 ? stack.m_arr[stack.fnSlot(size_t(count - 1))] : nullptr;
}

void CqUndoMngr::fnRemoveAll() {
  // At level 0, fnPush deletes every snapshot, so nothing is held.
  if (m_nLevel == 0) return;
  for (CqStack* stack : {&m_arrUndo, &m_arrRedo}) {
    // Every slot is deleted, including already null ones, so the head and counts can safely
    // restart at zero.
    for (CObject*& snapshot : stack->m_arr) delete std::exchange(snapshot, nullptr);
    stack->m_nHead = 0;
  }
  m_nUndo = m_nRedo = 0;
  fnEnableButtons(false, false);
}

void CqUndoMngr::fnUpdateMenu(CqCmdUI* cmdUI) const {
  if (!cmdUI) return;
  if (cmdUI->m_nID == ID_EDIT_UNDO) cmdUI->Enable(m_nUndo > 0);
  else if (cmdUI->m_nID == ID_EDIT_REDO) cmdUI->Enable(m_nRedo > 0);
}
