/*
 * Holds one tooltip controller per owner window in a process-wide map, dropping entries for
 * destroyed windows on each access. Mouse moves ask the owner's hit test for the tool under the
 * point, and show or hide changes are written as trace lines while a driver is active.
 */
#include "platform/ToolTip.h"

#include <map>

#include "platform/Driver.h"

namespace {

std::map<CqHwnd, std::unique_ptr<CqToolTipCtrl>>& fnTips() {
  static std::map<CqHwnd, std::unique_ptr<CqToolTipCtrl>> tips;
  CqEventLoop& loop = CqEventLoop::fnGet();
  std::erase_if(tips, [&](const auto& entry) { return !loop.fnIsWindow(entry.first); });
  return tips;
}

void fnLine(CqHwnd hOwner, const std::string& rest) {
  if (!CqDriver::fnGetActive()) return;
  if (CqWnd* owner = CqWnd::fnFromHandle(hOwner)) CqDriver::fnTrace("tooltip " + CqDriver::fnWindowName(*owner) + " " + rest);
}

}  // namespace

void CqToolTipCtrl::fnRelayMouseMove(CqPoint point) {
  CqWnd* owner = CqWnd::fnFromHandle(m_hOwner);
  if (!owner) return;
  CqToolInfo info;
  const intptr_t tool = owner->OnToolHitTest(point, &info);
  // A hit test result of -1 means no tool is under the point, so the tip is hidden.
  if (tool == -1) {
    fnHide();
    return;
  }
  if (m_bShown && tool == m_nTool && info.uId == m_nToolId) return;  // the same tool keeps its tip
  m_nTool = tool;
  m_nToolId = info.uId;
  m_strText = info.lpszText;
  // Empty text counts as no tip; a hide is traced only when a tip was shown.
  const bool shown = !m_strText.empty();
  if (shown) fnLine(m_hOwner, "show " + fnDriverQuote(m_strText));
  else if (m_bShown) fnLine(m_hOwner, "hide");
  m_bShown = shown;
}

void CqToolTipCtrl::fnHide() {
  if (m_bShown) fnLine(m_hOwner, "hide");
  m_bShown = false;
  m_nTool = -1;
  m_nToolId = 0;
  m_strText.clear();
}

void fnEnableToolTips(CqWnd& owner, bool enable) {
  auto& tips = fnTips();
  if (!owner.fnIsCreated()) return;
  if (!enable) {
    tips.erase(owner.fnGetSafeHwnd());
    return;
  }
  auto& tip = tips[owner.fnGetSafeHwnd()];
  // Enabling again keeps the existing controller and its state.
  if (!tip) tip = std::make_unique<CqToolTipCtrl>(owner);
}

CqToolTipCtrl* fnGetToolTips(const CqWnd& owner) {
  auto& tips = fnTips();
  auto it = tips.find(owner.fnGetSafeHwnd());
  return it == tips.end() ? nullptr : it->second.get();
}
