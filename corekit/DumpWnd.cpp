#include "DumpWnd.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "Config.h"
#include "Resources.h"
#include "corekit/Corekit.h"
#include "corekit/PowerStr.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

namespace {

std::unique_ptr<CqDumpWnd> g_pDumpWnd;
std::mutex g_dialogMutex;
FnSaveDialogHandler g_saveDialog;

// Where the window opens when no layout is stored.
constexpr RECT kDefaultRect{100, 100, 500, 400};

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

CqDumpWnd::CqDumpWnd() : m_strCaption("Dump Window"), m_rcWindow(kDefaultRect) {}

bool CqDumpWnd::fnCreate() {
  RECT rc{};
  fnSerialize(&rc, false);
  if (rc.right - rc.left != 0 || rc.bottom - rc.top != 0) m_rcWindow = rc;
  m_strText.clear();
  m_strStatus = fnLoadCorekitString(kIdsReady);
  m_bTopmost = m_bOnTop;
  m_menu = {
      {kCmdSave, fnLoadCorekitString(kIdsMenuSave), fnLoadCorekitString(kIdsSave), false},
      {kCmdOnTop, fnLoadCorekitString(kIdsMenuOnTop), fnLoadCorekitString(kIdsOnTop), m_bOnTop},
      {0, "", "", false},
  };
  return true;
}

bool CqDumpWnd::fnSerialize(RECT* rect, bool save) {
  std::string path;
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
  if (auto layout = fnReadConfig(kIdsSecDumpWnd, kIdsLayout); layout && rect) {
    LONG* fields[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
    size_t at = 0;
    for (LONG* field : fields) {
      if (at > layout->size()) break;
      const size_t comma = layout->find(',', at);
      const std::string part = layout->substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      *field = static_cast<LONG>(std::strtol(part.c_str(), nullptr, 10));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  if (auto folder = fnReadConfig(kIdsSecDumpWnd, kIdsPrefDir)) m_strPrefDir = *folder;
  const auto onTop = fnReadConfigInt(kIdsSecDumpWnd, kIdsOnTopKey);
  m_bOnTop = onTop.value_or(1) == 1;
  return true;
}

void CqDumpWnd::OnSysCommand(unsigned command) {
  if (command == kCmdOnTop) {
    m_bOnTop = !m_bOnTop;
    m_bTopmost = m_bOnTop;
    for (auto& item : m_menu)
      if (item.m_nCommand == kCmdOnTop) item.m_bChecked = m_bOnTop;
    return;
  }
  if (command != kCmdSave) return;
  CqPowerStr filter;
  filter.fnSegmentConcat(fnLoadCorekitString(kIdsTextFilter));
  filter.fnSegmentConcat("*.txt");
  filter.fnSegmentConcat(nullptr);
  auto chosen = fnRunSaveDialog(filter, m_strPrefDir);
  if (!chosen || chosen->empty()) return;
  std::string path = *chosen;
  // The dialog's default extension.
  CqPowerStr name;
  name.fnSplitFileName(path.c_str());
  if (name.find('.') == std::string::npos) path += ".txt";
  try {
    CqFile file(path, CqFile::modeCreate | CqFile::modeWrite);
    file.fnWrite(m_strText.data(), m_strText.size());
    file.fnClose();
    CqPowerStr folder;
    folder.fnSplitPathName(path.c_str());
    m_strPrefDir = folder;
  } catch (const CqFileException& e) {
    const bool inUse = e.m_cause == CqFileException::sharingViolation || e.m_cause == CqFileException::lockViolation;
    q32ShowMsg(inUse ? -7 : -5, nullptr, path.c_str(), nullptr, 0);
  } catch (const CqMemoryException&) {
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
  }
}

void CqDumpWnd::OnDestroy() {
  RECT rc = m_rcWindow;
  fnSerialize(&rc, true);
}

CqDumpWnd* fnGetDumpWnd() { return g_pDumpWnd.get(); }

void fnCloseDumpWnd() {
  std::unique_ptr<CqDumpWnd> wnd = std::move(g_pDumpWnd);
  if (wnd) wnd->OnDestroy();
}

FnSaveDialogHandler fnSetSaveDialogHandler(FnSaveDialogHandler handler) {
  std::lock_guard lock(g_dialogMutex);
  std::swap(g_saveDialog, handler);
  return handler;
}

bool q32CreateDumpWnd() {
  if (g_pDumpWnd) return true;
  std::unique_ptr<CqDumpWnd> wnd;
  try {
    wnd = std::make_unique<CqDumpWnd>();
  } catch (const std::bad_alloc&) {
    q32ShowMsg(-1, nullptr, nullptr, nullptr, 0);
    return false;
  }
  if (!wnd->fnCreate()) return false;
  g_pDumpWnd = std::move(wnd);
  return true;
}

void q32DestroyDumpWnd() { fnCloseDumpWnd(); }
