/*
 * Holds a menu as an ordered list of items, each with an id, text and state bits. Every query and
 * edit finds its item through fnFind, either by position or by command id. Appending is insertion
 * by position at the end. A system menu per window is also kept here: it is built from a fixed
 * list of window commands on first request and rebuilt when a revert is asked for.
 */
#include "platform/Menu.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/Window.h"

bool CqMenu::AppendMenu(uint32_t flags, uint32_t id, std::u16string_view text) {
  // Passing the current size as the position with MF_BYPOSITION places the item last.
  return InsertMenu(static_cast<uint32_t>(m_items.size()), flags | MF_BYPOSITION, id, text);
}

bool CqMenu::InsertMenu(uint32_t position, uint32_t flags, uint32_t id, std::u16string_view text) {
  CqItem item;
  // A separator keeps no id or text, and lookups by command skip it.
  if (flags & MF_SEPARATOR) {
    item.m_nState = MF_SEPARATOR;
  } else {
    item.m_nId = id;
    item.m_strText = text;
    // Only these state bits are kept; positioning bits such as MF_BYPOSITION are not stored.
    item.m_nState = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP);
  }
  size_t at = m_items.size();
  if (flags & MF_BYPOSITION) {
    // Positions past the end clamp to it: with 3 items, position 10 inserts at index 3.
    at = std::min<size_t>(position, m_items.size());
  } else {
    // By command: before the item with that id, at the end when none has it.
    for (size_t i = 0; i < m_items.size(); ++i)
      if (m_items[i].m_nId == position && !(m_items[i].m_nState & MF_SEPARATOR)) {
        at = i;
        break;
      }
  }
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return true;
}

const CqMenu::CqItem* CqMenu::fnFind(uint32_t item, uint32_t flags) const {
  // By position, separators count like any item; by command, the first non-separator with the id
  // wins, so later duplicates cannot be reached by id.
  if (flags & MF_BYPOSITION) return item < m_items.size() ? &m_items[item] : nullptr;
  for (const CqItem& i : m_items)
    if (i.m_nId == item && !(i.m_nState & MF_SEPARATOR)) return &i;
  return nullptr;
}

bool CqMenu::RemoveMenu(uint32_t item, uint32_t flags) {
  const CqItem* found = fnFind(item, flags);
  if (!found) return false;
  // The pointer's distance from data() is the item's index, since fnFind returns a pointer into
  // m_items.
  m_items.erase(m_items.begin() + (found - m_items.data()));
  return true;
}

int CqMenu::EnableMenuItem(uint32_t item, uint32_t flags) {
  CqItem* found = fnFind(item, flags);
  if (!found) return -1;
  const int previous = static_cast<int>(found->m_nState & (MF_GRAYED | MF_DISABLED));
  // The new bits come only from flags, so passing neither MF_GRAYED nor MF_DISABLED enables the
  // item; the old bits are returned, or -1 when no item matches.
  found->m_nState = (found->m_nState & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

int CqMenu::CheckMenuItem(uint32_t item, uint32_t flags) {
  CqItem* found = fnFind(item, flags);
  if (!found) return -1;
  const int previous = static_cast<int>(found->m_nState & MF_CHECKED);
  // Flags without MF_CHECKED uncheck the item.
  found->m_nState = (found->m_nState & ~MF_CHECKED) | (flags & MF_CHECKED);
  return previous;
}

uint32_t CqMenu::GetMenuState(uint32_t item, uint32_t flags) const {
  const CqItem* found = fnFind(item, flags);
  // 0xFFFFFFFF marks an item that was not found.
  return found ? found->m_nState : 0xFFFFFFFFu;
}

std::u16string CqMenu::GetMenuString(uint32_t item, uint32_t flags) const {
  const CqItem* found = fnFind(item, flags);
  return found ? found->m_strText : std::u16string();
}

uint32_t CqMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= static_cast<int>(m_items.size())) return 0xFFFFFFFFu;
  return m_items[static_cast<size_t>(position)].m_nId;
}

namespace {

CqMenu fnPlatformSystemMenu() {
  CqMenu menu;
  menu.AppendMenu(MF_STRING, SC_RESTORE, u"&Restore");
  menu.AppendMenu(MF_STRING, SC_MOVE, u"&Move");
  menu.AppendMenu(MF_STRING, SC_SIZE, u"&Size");
  menu.AppendMenu(MF_STRING, SC_MINIMIZE, u"Mi&nimize");
  menu.AppendMenu(MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
  return menu;
}

}  // namespace

// Pointers returned earlier stay valid only until a revert or the window's end replaces or drops
// its entry.
CqMenu* fnGetSystemMenu(const CqWnd& wnd, bool revert) {
  // By handle: a handle is never reused, so a menu never passes to another
  // window. Interface thread only, like the windows.
  static std::map<CqHwnd, std::unique_ptr<CqMenu>> menus;
  if (!wnd.fnIsCreated()) return nullptr;
  CqEventLoop& loop = CqEventLoop::fnGet();
  // Entries for windows that no longer exist are dropped on every call.
  std::erase_if(menus, [&](const auto& entry) { return !loop.fnIsWindow(entry.first); });
  auto& menu = menus[wnd.fnGetSafeHwnd()];
  // revert throws away any edits and returns a fresh default menu.
  if (!menu || revert) menu = std::make_unique<CqMenu>(fnPlatformSystemMenu());
  return menu.get();
}
