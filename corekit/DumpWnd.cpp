/*
 * Runs a single floating text window. q32CreateDumpWnd builds the frame, restores its rectangle,
 * save folder and on-top flag from the config through fnSerialize, and adds a Save and an On-top
 * command to its system menu; OnDestroy writes all three back. Text goes in and out of the
 * read-only edit control as UTF-8, converted to and from UTF-16. Saving asks a replaceable dialog
 * handler for a path and writes the edit text there. A window closed by the user moves to a second
 * holder, so its object outlives the handlers still running on it; it is freed at the next create
 * or destroy call.
 */
#include "DumpWnd.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "Config.h"
#include "Resources.h"
#include "corekit/Corekit.h"
#include "corekit/PowerStr.h"
#include "platform/Exceptions.h"
#include "platform/Menu.h"
#include "platform/File.h"
#include "platform/Screen.h"
#include "platform/Text.h"

namespace {

// Styles as the platform numbers them. The frame: a caption, a system menu
// (0x00080000) and a thick frame (0x00040000). The edit control: a visible
// child with both scroll bars (0x00300000), multi-line, scrolling by itself
// both ways and read-only (0x0004 | 0x0040 | 0x0080 | 0x0800), with a sunken
// client edge (extended 0x0200).
constexpr uint32_t kFrameStyle = WS_CAPTION | 0x00080000 | 0x00040000;
constexpr uint32_t kEditStyle = WS_CHILD | WS_VISIBLE | 0x00300000 | 0x0004 | 0x0040 | 0x0080 | 0x0800;
constexpr uint32_t kEditExStyle = 0x0200;
// Pixels taken from the bottom of the client area for the status bar; the edit control gets the
// rest.
constexpr int kStatusBarHeight = 20;

// The framework's default place for a new frame.
constexpr CqRect kDefaultRect{100, 100, 500, 400};

// The live window, as returned by fnGetDumpWnd; empty before creation and after a close or
// destroy.
std::unique_ptr<CqDumpWnd> g_pDumpWnd;
// A window closed by the user, kept until no handler of it runs any more.
std::unique_ptr<CqDumpWnd> g_pClosedWnd;
// Guards only g_saveDialog, so setting the handler and reading it do not race.
std::mutex g_dialogMutex;
FnSaveDialogHandler g_saveDialog;

// The handler is copied under the lock and called outside it. A handler that calls
// fnSetSaveDialogHandler therefore does not deadlock on the non-recursive mutex, and a replacement
// made during the dialog does not destroy the running one. With no handler set, the dialog counts
// as cancelled.
std::optional<std::string> fnRunSaveDialog(const std::string& filter, const std::string& folder) {
  FnSaveDialogHandler handler;
  {
    std::lock_guard lock(g_dialogMutex);
    handler = g_saveDialog;
  }
  if (!handler) return std::nullopt;
  return handler(filter, folder);
}

}  // namespace

void CqDumpWnd::PreCreateWindow(CqRect& rect) {
  // Reads into a zeroed rectangle: a missing or short layout leaves zeros that fail the test
  // below. The same call loads the save folder and the on-top flag before OnCreate uses them.
  RECT rc{};
  fnSerialize(&rc, false);
  // Only a rectangle with a width and a height: a crossed or flat one from a
  // damaged file keeps the default place.
  if (rc.right > rc.left && rc.bottom > rc.top) rect = CqRect{rc.left, rc.top, rc.right, rc.bottom};
}

int CqDumpWnd::OnCreate() {
  const CqRect client = fnGetClientRect();
  // A client area lower than the bar gives the edit control zero height rather than a negative
  // one. For example, a client 400 high gives the edit 0 to 380 and the bar 380 to 400.
  const CqRect editRect{0, 0, client.right, std::max(client.bottom - kStatusBarHeight, 0)};
  const CqRect barRect{0, editRect.bottom, client.right, client.bottom};
  if (!m_wndEdit.fnCreate(u"", kEditStyle, editRect, this, kEditExStyle) ||
      !m_wndStatusBar.fnCreate(fnUtf8ToUtf16(fnLoadCorekitString(kIdsReady)), WS_CHILD | WS_VISIBLE, barRect, this)) {
    // If either child cannot be made, a message is shown and -1 is returned.
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
    return -1;
  }
  const CqSystemFont font = fnGetMessageFont();
  m_strFontFace = font.m_strFaceName;
  m_nFontHeight = font.m_nHeight;
  // m_bOnTop was already loaded by PreCreateWindow, so the stored choice applies from creation on.
  if (m_bOnTop) fnSetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Its own commands at the top of the system menu.
  if (CqMenu* menu = ::fnGetSystemMenu(*this)) {
    menu->InsertMenu(0, MF_BYPOSITION | MF_STRING, kCmdSave, fnUtf8ToUtf16(fnLoadCorekitString(kIdsMenuSave)));
    // The check mark starts from the current flag; OnSysCommand keeps it in step.
    menu->InsertMenu(1, MF_BYPOSITION | MF_STRING | (m_bOnTop ? MF_CHECKED : MF_UNCHECKED), kCmdOnTop,
                     fnUtf8ToUtf16(fnLoadCorekitString(kIdsMenuOnTop)));
    menu->InsertMenu(2, MF_BYPOSITION | MF_SEPARATOR);
  }
  return 0;
}

std::string CqDumpWnd::fnGetCommandPrompt(unsigned command) {
  if (command == kCmdSave) return fnLoadCorekitString(kIdsSave);
  if (command == kCmdOnTop) return fnLoadCorekitString(kIdsOnTop);
  // Empty for any other command id.
  return {};
}

void CqDumpWnd::fnSetText(const char* text) {
  // Text set before OnCreate has made the edit control is dropped; a null pointer counts as empty
  // text.
  if (m_wndEdit.fnIsCreated()) m_wndEdit.fnSetWindowText(fnUtf8ToUtf16(text ? text : ""));
}

std::string CqDumpWnd::fnGetText() const { return fnUtf16ToUtf8(m_wndEdit.fnGetWindowText()); }

bool CqDumpWnd::fnSerialize(RECT* rect, bool save) {
  std::string path;
  // Without a config path nothing is read or written. A save with a null rect still writes the
  // folder and the flag.
  if (!fnGetConfigPath(path)) return false;
  if (save) {
    if (rect) {
      char layout[64];
      std::snprintf(layout, sizeof layout, "%d,%d,%d,%d", static_cast<int>(rect->left), static_cast<int>(rect->top),
                    static_cast<int>(rect->right), static_cast<int>(rect->bottom));
      fnWriteConfig(kIdsSecDumpWnd, kIdsLayout, layout);
    }
    fnWriteConfig(kIdsSecDumpWnd, kIdsPrefDir, m_strPrefDir);
    fnWriteConfig(kIdsSecDumpWnd, kIdsOnTopKey, m_bOnTop ? "1" : "0");
    return true;
  }
  // Parses "left,top,right,bottom" with strtol, so "10,20,510,420" gives 10, 20, 510, 420. A value
  // with fewer than four fields stops early and leaves the remaining fields as they were. A part
  // that does not parse becomes 0.
  if (auto layout = fnReadConfig(kIdsSecDumpWnd, kIdsLayout); layout && rect) {
    LONG* fields[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
    size_t at = 0;
    for (LONG* field : fields) {
      const size_t comma = layout->find(',', at);
      const std::string part = layout->substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      *field = static_cast<LONG>(std::strtol(part.c_str(), nullptr, 10));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  if (auto folder = fnReadConfig(kIdsSecDumpWnd, kIdsPrefDir)) m_strPrefDir = *folder;
  // A missing key reads as 1, so the window is on top by default; any stored value other than 1
  // turns it off.
  m_bOnTop = fnReadConfigInt(kIdsSecDumpWnd, kIdsOnTopKey).value_or(1) == 1;
  return true;
}

void CqDumpWnd::OnSysCommand(uint32_t id, intptr_t lParam) {
  if (id == kCmdOnTop) {
    // The flag, the z-order and the menu check change together so the three stay consistent; other
    // commands go to the base class.
    m_bOnTop = !m_bOnTop;
    fnSetWindowPos(m_bOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (CqMenu* menu = ::fnGetSystemMenu(*this))
      menu->CheckMenuItem(kCmdOnTop, MF_BYCOMMAND | (m_bOnTop ? MF_CHECKED : MF_UNCHECKED));
  } else if (id == kCmdSave) {
    fnSave();
  } else {
    CqWnd::OnSysCommand(id, lParam);
  }
}

void CqDumpWnd::fnSave() {
  CqPowerStr filter;
  // A label segment, then the pattern "*.txt", closed by a null segment: the zero-separated form
  // the dialog handler receives.
  filter.fnSegmentConcat(fnLoadCorekitString(kIdsTextFilter));
  filter.fnSegmentConcat("*.txt");
  filter.fnSegmentConcat(nullptr);
  const auto chosen = fnRunSaveDialog(filter, m_strPrefDir);
  // A cancel or an empty path ends here without a message.
  if (!chosen || chosen->empty()) return;
  std::string path = *chosen;
  // The dialog's default extension.
  CqPowerStr name;
  name.fnSplitFileName(path.c_str());
  // Only the name part is checked, so a dot in a folder name does not count: "notes" becomes
  // "notes.txt", while "notes.log" stays as it is.
  if (name.find('.') == std::string::npos) path += ".txt";
  try {
    const std::string text = fnGetText();
    CqFile file(path, CqFile::modeCreate | CqFile::modeWrite);
    file.fnWrite(text.data(), text.size());
    file.fnClose();
    CqPowerStr folder;
    folder.fnSplitPathName(path.c_str());
    // The preferred folder changes only after the write succeeded; the next fnSerialize save
    // stores it.
    m_strPrefDir = folder;
  } catch (const CqFileException& e) {
    // A sharing or lock violation gets its own message naming the path; every other file error
    // gets a general message, also with the path.
    const bool inUse = e.m_cause == CqFileException::sharingViolation || e.m_cause == CqFileException::lockViolation;
    q32ShowMsg(inUse ? -7 : -5, nullptr, path.c_str(), nullptr, 0);
  } catch (const CqMemoryException&) {
    // Both kinds of allocation failure show the same message as a failed child creation.
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
  } catch (const std::bad_alloc&) {
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
  }
}

void CqDumpWnd::OnDestroy() {
  const CqRect rc = fnGetWindowRect();
  RECT saved{rc.left, rc.top, rc.right, rc.bottom};
  // Stores the outer window rectangle together with the folder and the flag, so the next
  // PreCreateWindow reopens the window in the same place.
  fnSerialize(&saved, true);
}

void CqDumpWnd::OnClose() {
  // The library forgets the window; the object goes once its handlers have
  // returned (at the next create or destroy, or at unload).
  if (g_pDumpWnd.get() == this) g_pClosedWnd = std::move(g_pDumpWnd);
  // DestroyWindow runs OnDestroy while g_pClosedWnd still owns this object.
  DestroyWindow();
}

CqDumpWnd* fnGetDumpWnd() { return g_pDumpWnd.get(); }

FnSaveDialogHandler fnSetSaveDialogHandler(FnSaveDialogHandler handler) {
  std::lock_guard lock(g_dialogMutex);
  // The swap hands the previous handler back to the caller; passing an empty function restores
  // cancelling.
  std::swap(g_saveDialog, handler);
  return handler;
}

bool q32CreateDumpWnd() {
  // Any closed window's handlers have returned by now, so it is freed first. An existing window
  // returns true without a second one being made.
  g_pClosedWnd.reset();
  if (g_pDumpWnd) return true;
  std::unique_ptr<CqDumpWnd> wnd;
  try {
    wnd = std::make_unique<CqDumpWnd>();
  } catch (const std::bad_alloc&) {
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
    return false;
  }
  CqRect rect = kDefaultRect;
  wnd->PreCreateWindow(rect);
  // If creation fails, wnd is freed on return and g_pDumpWnd stays empty.
  if (!wnd->fnCreate(u"Dump Window", kFrameStyle, rect, nullptr)) return false;
  wnd->fnShowWindow(SW_SHOW);
  // Stored only after a successful create and show, so fnGetDumpWnd sees no half-made window.
  g_pDumpWnd = std::move(wnd);
  return true;
}

void q32DestroyDumpWnd() {
  g_pClosedWnd.reset();
  if (!g_pDumpWnd) return;
  // Taken out of the global first, so while DestroyWindow runs, fnGetDumpWnd returns null and the
  // ownership test in OnClose does not match. The object is freed on return.
  std::unique_ptr<CqDumpWnd> wnd = std::move(g_pDumpWnd);
  wnd->DestroyWindow();
}
