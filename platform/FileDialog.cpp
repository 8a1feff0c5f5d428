/*
 * Runs a file dialog modally with no native window of its own. DoModal resets the result,
 * registers the dialog in a shared list of running dialogs, disables the nearest non-child owner
 * window and hands the dialog to the installed responder, or ends it at once as cancelled when
 * none is set. It then runs the event loop until fnEnd marks it ended. A responder picks files
 * through fnChoose, which posts fnCheck to the loop; fnCheck applies the default extension and the
 * existence and overwrite questions, then stores the paths and ends with IDOK.
 */
#include "platform/FileDialog.h"

#include <algorithm>
#include <system_error>

#include "platform/Driver.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

// Interface thread only.
struct CqFileDialogState {
  // Called once for each DoModal run; when empty, each dialog cancels at once.
  std::function<void(CqFileDialog&)> m_responder;
  // Dialogs inside DoModal, innermost last; fnGetOpen returns the back and fnIsRunning searches
  // it.
  std::vector<CqFileDialog*> m_open;
  // Each DoModal takes the next value, so a task that fnChoose posted during an earlier run of the
  // same dialog finds a different serial and does nothing.
  uint64_t m_nSerial = 0;
};

CqFileDialogState& fnState() {
  static CqFileDialogState state;
  return state;
}

bool fnIsRunning(const CqFileDialog* dialog) {
  const auto& open = fnState().m_open;
  return std::find(open.begin(), open.end(), dialog) != open.end();
}

}  // namespace

CqFileDialog::CqFileDialog(bool openFileDialog, std::u16string_view defExt, std::u16string_view fileName,
                           uint32_t flags, std::u16string_view filter, CqWnd* parent)
    : m_bOpen(openFileDialog),
      m_strDefExt(defExt),
      m_strFileName(fileName),
      m_nFlags(flags),
      m_strFilter(filter),
      m_pParentWnd(parent) {}

// A destroyed dialog leaves the list, so posted tasks and fnGetOpen never reach it.
CqFileDialog::~CqFileDialog() { std::erase(fnState().m_open, this); }

std::vector<std::u16string> CqFileDialog::fnGetFilterPatterns() const {
  // "text|pattern|text|pattern||": every second part is a pattern.
  std::vector<std::u16string> parts;
  size_t start = 0;
  // Using <= makes a trailing bar yield a final empty part. For "Text|*.txt|All|*.*||" the parts
  // are Text, *.txt, All, *.*, "", "", and the patterns are *.txt and *.*. An empty filter gives
  // no patterns.
  while (start <= m_strFilter.size()) {
    const size_t bar = m_strFilter.find(u'|', start);
    const size_t end = bar == std::u16string::npos ? m_strFilter.size() : bar;
    parts.push_back(m_strFilter.substr(start, end - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  std::vector<std::u16string> patterns;
  for (size_t i = 1; i < parts.size(); i += 2)
    if (!parts[i].empty()) patterns.push_back(parts[i]);
  return patterns;
}

intptr_t CqFileDialog::DoModal() {
  CqFileDialogState& state = fnState();
  CqEventLoop& loop = CqEventLoop::fnGet();
  // Reset for each run, so paths or a result from an earlier run never show through.
  m_paths.clear();
  m_bEnded = false;
  m_nResult = IDCANCEL;
  m_nSerial = ++state.m_nSerial;
  state.m_open.push_back(this);
  CqWnd* owner = m_pParentWnd ? m_pParentWnd : CqWnd::fnFromHandle(loop.fnGetMainWindow());
  while (owner && (owner->fnGetStyle() & WS_CHILD)) owner = owner->fnGetParent();
  const CqHwnd hOwner = owner ? owner->fnGetSafeHwnd() : CqHwnd::none;
  // True only when this run did the disabling; the comma expression yields true after the call. An
  // owner that was already disabled is left as it was.
  const bool disabled = owner && owner->fnIsWindowEnabled() && (owner->fnEnableWindow(false), true);
  if (auto responder = state.m_responder)
    responder(*this);
  else
    fnEnd(IDCANCEL);
  // When fnRunUntil reports false, the run counts as cancelled, whatever fnEnd stored.
  if (!loop.fnRunUntil([this] { return m_bEnded; })) {
    m_paths.clear();
    m_nResult = IDCANCEL;
  }
  std::erase(state.m_open, this);
  // The owner is looked up again by handle, because the window may have gone while the loop ran.
  if (disabled)
    if (CqWnd* w = CqWnd::fnFromHandle(hOwner)) w->fnEnableWindow(true);
  return m_nResult;
}

void CqFileDialog::fnEnd(intptr_t result) {
  m_nResult = result;
  m_bEnded = true;
  // A cancel leaves no paths, so the Get methods return empty strings.
  if (result != IDOK) m_paths.clear();
  if (CqDriver::fnGetActive()) {
    std::string line = "filedialog end";
    if (result != IDOK) line += " cancel";
    for (const auto& p : m_paths) line += " " + fnDriverQuote(CqDriver::fnFolderText(fnUtf8ToUtf16(p.string())));
    CqDriver::fnTrace(line);
  }
}

void CqFileDialog::fnCancel() {
  if (fnIsRunning(this) && !m_bEnded) fnEnd(IDCANCEL);
}

void CqFileDialog::fnChoose(std::vector<std::filesystem::path> paths) {
  if (!fnIsRunning(this) || m_bEnded) return;
  // Checked on the loop: a question asked here runs a modal loop of its own.
  const uint64_t serial = m_nSerial;
  CqEventLoop::fnGet().fnPostTask([this, serial, paths = std::move(paths)]() mutable {
    if (fnIsRunning(this) && m_nSerial == serial && !m_bEnded) fnCheck(std::move(paths));
  });
}

void CqFileDialog::fnCheck(std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return;
  // The list is not empty here, so only the first choice is kept.
  if (!(m_nFlags & OFN_ALLOWMULTISELECT)) paths.resize(1);
  for (auto& p : paths) {
    if (!m_strDefExt.empty() && !p.filename().empty() && !p.has_extension())
      p += "." + fnUtf16ToUtf8(m_strDefExt);
    std::error_code ec;
    const bool exists = std::filesystem::exists(p, ec);
    const std::u16string name = fnUtf8ToUtf16(p.filename().string());
    if (m_bOpen && (m_nFlags & OFN_FILEMUSTEXIST) && !exists) {
      fnMessageBox(name + u"\nFile not found.\nCheck the file name and try again.", fnGetAppName(), MB_OK | MB_ICONWARNING,
                   nullptr);
      return;  // the dialog stays open
    }
    if (!m_bOpen && (m_nFlags & OFN_OVERWRITEPROMPT) && exists &&
        fnMessageBox(name + u" already exists.\nDo you want to replace it?", fnGetAppName(), MB_YESNO | MB_ICONWARNING,
                     nullptr) != IDYES)
      return;
    // The message box ran its own loop, in which the dialog may have been cancelled or ended.
    if (!fnIsRunning(this) || m_bEnded) return;
  }
  m_paths = std::move(paths);
  fnEnd(IDOK);
}

std::u16string CqFileDialog::GetPathName() const {
  return m_paths.empty() ? std::u16string() : fnUtf8ToUtf16(m_paths.front().string());
}

std::u16string CqFileDialog::GetFileName() const {
  return m_paths.empty() ? std::u16string() : fnUtf8ToUtf16(m_paths.front().filename().string());
}

std::u16string CqFileDialog::GetFileExt() const {
  if (m_paths.empty() || !m_paths.front().has_extension()) return {};
  // substr(1) drops the leading dot: ".txt" gives "txt".
  return fnUtf8ToUtf16(m_paths.front().extension().string().substr(1));
}

CqFileDialog* CqFileDialog::fnGetOpen() {
  const auto& open = fnState().m_open;
  return open.empty() ? nullptr : open.back();
}

void fnSetFileDialogResponder(std::function<void(CqFileDialog&)> responder) {
  fnState().m_responder = std::move(responder);
}

CqScopedFileDialogResponder::CqScopedFileDialogResponder(std::function<void(CqFileDialog&)> responder)
    : m_previous(std::exchange(fnState().m_responder, std::move(responder))) {}

CqScopedFileDialogResponder::~CqScopedFileDialogResponder() { fnState().m_responder = std::move(m_previous); }
