// The dump window: a small floating frame with a read-only text and a status
// line, at most one per process. Internal to corekit.
//
// This is the window's model (text, position, on-top state, system menu and
// its commands); the platform layer's window system shows it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corekit/WinTypes.h"

class CqDumpWnd {
 public:
  enum : unsigned { kCmdSave = 16, kCmdOnTop = 32 };
  struct MenuItem {
    unsigned m_nCommand;  // 0 for a separator
    std::string m_strText;
    std::string m_strPrompt;
    bool m_bChecked;
  };

  CqDumpWnd();

  // PreCreateWindow and OnCreate: loads the layout, makes the text empty,
  // applies the on-top choice and adds the system-menu items.
  bool fnCreate();
  void fnSetText(const char* text) { m_strText = text ? text : ""; }
  const std::string& fnGetText() const { return m_strText; }
  // Saves or loads the section "DumpWnd" of Rmq.cfg; false when Rmq.cfg
  // cannot be found.
  bool fnSerialize(RECT* rect, bool save);

  // Save... (16) and Always On Top (32); other commands do nothing here.
  void OnSysCommand(unsigned command);
  // Saves the layout.
  void OnDestroy();

  const std::string& fnGetCaption() const { return m_strCaption; }
  const RECT& fnGetWindowRect() const { return m_rcWindow; }
  void fnMoveWindow(const RECT& rc) { m_rcWindow = rc; }
  bool fnIsTopmost() const { return m_bTopmost; }
  bool fnIsOnTop() const { return m_bOnTop; }
  const std::string& fnGetPrefDir() const { return m_strPrefDir; }
  const std::vector<MenuItem>& fnGetSystemMenu() const { return m_menu; }
  const std::string& fnGetStatusText() const { return m_strStatus; }

 private:
  std::string m_strCaption;
  std::string m_strText;
  std::string m_strStatus;
  RECT m_rcWindow;
  bool m_bTopmost = false;
  std::vector<MenuItem> m_menu;
  std::string m_strPrefDir;
  bool m_bOnTop = true;
};

// The one dump window, or null.
CqDumpWnd* fnGetDumpWnd();
// Closes the window as its close box does: forgets it, saving its layout.
void fnCloseDumpWnd();

// Who answers the save-file dialog: given the filter (zero-separated
// segments) and the initial folder, the chosen path or nothing when the
// user cancels. Null goes back to the default, which cancels.
using FnSaveDialogHandler =
    std::function<std::optional<std::string>(const std::string& filter, const std::string& initialFolder)>;
FnSaveDialogHandler fnSetSaveDialogHandler(FnSaveDialogHandler handler);
