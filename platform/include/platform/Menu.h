// Menus as models: items with a command id, a text and a state. The system
// menu of a window (fnGetSystemMenu) starts with the platform's items
// (Restore, Move, Size, Minimize, Maximize, a separator, Close); a window
// adds its own commands to it, and choosing one reaches the window as
// WM_SYSCOMMAND with that id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CqWnd;

inline constexpr uint32_t MF_STRING = 0x0000;
inline constexpr uint32_t MF_BYCOMMAND = 0x0000;
inline constexpr uint32_t MF_ENABLED = 0x0000;
inline constexpr uint32_t MF_UNCHECKED = 0x0000;
inline constexpr uint32_t MF_GRAYED = 0x0001;
inline constexpr uint32_t MF_DISABLED = 0x0002;
inline constexpr uint32_t MF_CHECKED = 0x0008;
inline constexpr uint32_t MF_POPUP = 0x0010;
inline constexpr uint32_t MF_BYPOSITION = 0x0400;
inline constexpr uint32_t MF_SEPARATOR = 0x0800;

inline constexpr uint32_t SC_SIZE = 0xF000;
inline constexpr uint32_t SC_MOVE = 0xF010;
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_MAXIMIZE = 0xF030;
inline constexpr uint32_t SC_RESTORE = 0xF120;

class CqMenu {
 public:
  struct CqItem {
    uint32_t m_nId = 0;  // 0 for a separator
    std::u16string m_strText;
    uint32_t m_nState = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR
  };

  bool AppendMenu(uint32_t flags, uint32_t id = 0, std::u16string_view text = {});
  bool InsertMenu(uint32_t position, uint32_t flags, uint32_t id = 0, std::u16string_view text = {});
  // By command (MF_BYCOMMAND) or by position (MF_BYPOSITION).
  bool RemoveMenu(uint32_t item, uint32_t flags);
  bool DeleteMenu(uint32_t item, uint32_t flags) { return RemoveMenu(item, flags); }
  // The previous state (MF_GRAYED | MF_DISABLED, or MF_CHECKED), or -1 when
  // there is no such item.
  int EnableMenuItem(uint32_t item, uint32_t flags);
  int CheckMenuItem(uint32_t item, uint32_t flags);
  // The item's state, or -1 (0xFFFFFFFF) when there is none.
  uint32_t GetMenuState(uint32_t item, uint32_t flags) const;
  std::u16string GetMenuString(uint32_t item, uint32_t flags) const;
  int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
  // The id at a position; 0 for a separator, -1 past the end.
  uint32_t GetMenuItemID(int position) const;
  const std::vector<CqItem>& fnGetItems() const { return m_items; }

 private:
  const CqItem* fnFind(uint32_t item, uint32_t flags) const;
  CqItem* fnFind(uint32_t item, uint32_t flags) {
    return const_cast<CqItem*>(static_cast<const CqMenu*>(this)->fnFind(item, flags));
  }
  std::vector<CqItem> m_items;
};

// The window's own system menu, made on first use and dropped with the
// window; with `revert` it starts again from the platform's items. Null for
// a window that does not exist. Interface thread.
CqMenu* fnGetSystemMenu(const CqWnd& wnd, bool revert = false);
