// The dump window: a small floating frame with a read-only multi-line text
// and a status bar, at most one per process. Internal to corekit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corekit/WinTypes.h"
#include "platform/Window.h"

class CqDumpWnd : public CqWnd {
 public:
  enum : unsigned { kCmdSave = 16, kCmdOnTop = 32 };
  // Ids of the framework's first pane and status bar.
  enum : unsigned { kIdEdit = 0xE900, kIdStatusBar = 0xE801 };

  CqDumpWnd() = default;

  // Loads the layout (a stored non-empty rectangle replaces `rect`).
  void PreCreateWindow(CqRect& rect);
  // Sets the edit control's text.
  void fnSetText(const char* text);
  std::string fnGetText() const;
  // Saves or loads the section "DumpWnd" of Rmq.cfg; false when Rmq.cfg
  // cannot be found.
  bool fnSerialize(RECT* rect, bool save);

  // The status-bar text of one of its system-menu commands (the commands
  // themselves are on the window's system menu, platform/Menu.h).
  static std::string fnGetCommandPrompt(unsigned command);
  bool fnIsOnTop() const { return m_bOnTop; }
  const std::string& fnGetPrefDir() const { return m_strPrefDir; }
  CqWnd& fnGetEdit() { return m_wndEdit; }
  CqWnd& fnGetStatusBar() { return m_wndStatusBar; }
  const std::u16string& fnGetFontFace() const { return m_strFontFace; }

  int OnCreate() override;
  void OnDestroy() override;
  void OnClose() override;
  void OnSysCommand(uint32_t id, intptr_t lParam) override;

 private:
  void fnSave();

  CqWnd m_wndStatusBar;
  CqWnd m_wndEdit;
  std::u16string m_strFontFace;
  int m_nFontHeight = 0;
  std::string m_strPrefDir;
  bool m_bOnTop = true;
};

// The one dump window, or null.
CqDumpWnd* fnGetDumpWnd();

// Who answers the save-file dialog: given the filter (zero-separated
// segments) and the initial folder, the chosen path or nothing when the
// user cancels. Null goes back to the default, which cancels.
using FnSaveDialogHandler =
    std::function<std::optional<std::string>(const std::string& filter, const std::string& initialFolder)>;
FnSaveDialogHandler fnSetSaveDialogHandler(FnSaveDialogHandler handler);
