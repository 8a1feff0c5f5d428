/*
 * Implements a progress bar as a window of its own, driven by PBM_* messages in WindowProc and
 * painted as a highlight strip over the button-face background. The position is always kept within
 * the range whichever of lower and upper is larger; PBM_STEPIT wraps around instead of clamping.
 * Each PBM_* message handled is logged in m_received, up to 100000 entries.
 */
#include "platform/ProgressCtrl.h"

#include <algorithm>
#include <utility>

#include "platform/Gdi.h"
#include "platform/Screen.h"

bool CqProgressCtrl::fnCreate(uint32_t style, const CqRect& rect, CqWnd* parent) {
  // The background colour is set before the window exists.
  fnSetBackgroundColor(fnGetSysColor(COLOR_BTNFACE));
  return CqWnd::fnCreate(u"", style, rect, parent);
}

void CqProgressCtrl::OnPaint() {
  CqPaintDC dc(this);
  const CqRect client = fnGetClientRect();
  const int64_t lo = std::min(m_nLower, m_nUpper), hi = std::max(m_nLower, m_nUpper);
  // Fills in proportion to the position: range 0 to 100, position 25 and a client width of 200
  // give 50. An empty range paints no highlight.
  const int64_t done = hi > lo ? int64_t(client.right) * (m_nPos - lo) / (hi - lo) : 0;
  dc.fnFillSolidRect({0, 0, client.right, client.bottom}, fnGetSysColor(COLOR_BTNFACE));
  dc.fnFillSolidRect({0, 0, int(done), client.bottom}, fnGetSysColor(COLOR_HIGHLIGHT));
}

int CqProgressCtrl::fnClamp(int64_t pos) const {
  const int64_t lo = std::min(m_nLower, m_nUpper), hi = std::max(m_nLower, m_nUpper);
  // A range given upside down is still honoured: lower 100 and upper 0 clamp into 0 to 100.
  return int(std::clamp(pos, lo, hi));
}

intptr_t CqProgressCtrl::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Only messages numbered from PBM_SETRANGE to PBM_GETPOS are handled here; one in that span that
  // the switch does not list returns 0.
  if (message < PBM_SETRANGE || message > PBM_GETPOS) return CqWnd::WindowProc(message, wParam, lParam);
  if (m_received.size() < 100000) m_received.push_back({fnGetSafeHwnd(), message, wParam, lParam});
  const int previous = m_nPos;
  // Every message except the two getters repaints, without erasing the background.
  if (message != PBM_GETRANGE && message != PBM_GETPOS) fnInvalidate(false);
  switch (message) {
    case PBM_SETRANGE: {
      // The old range is returned as two 16-bit halves, so a range set by PBM_SETRANGE32 comes
      // back truncated.
      const intptr_t old = fnMakeLParam(uint16_t(m_nLower), uint16_t(m_nUpper));
      // Both halves are read as signed 16-bit values.
      m_nLower = int16_t(fnLoWord(uintptr_t(lParam)));
      m_nUpper = int16_t(fnHiWord(uintptr_t(lParam)));
      m_nPos = fnClamp(m_nPos);
      return old;
    }
    case PBM_SETRANGE32: {
      const intptr_t old = fnMakeLParam(uint16_t(m_nLower), uint16_t(m_nUpper));
      m_nLower = int(wParam), m_nUpper = int(lParam);
      m_nPos = fnClamp(m_nPos);
      return old;
    }
    case PBM_SETPOS: m_nPos = fnClamp(int(wParam)); return previous;
    // The sum is formed in 64 bits before clamping, so it cannot overflow an int.
    case PBM_DELTAPOS: m_nPos = fnClamp(int64_t(m_nPos) + int(wParam)); return previous;
    case PBM_SETSTEP: return std::exchange(m_nStep, int(wParam));
    case PBM_STEPIT: {
      const int64_t lo = std::min(m_nLower, m_nUpper), hi = std::max(m_nLower, m_nUpper), span = hi - lo;
      int64_t pos = int64_t(m_nPos) + m_nStep;
      // Example: range 0 to 100, position 95 and step 10 give 105, which wraps to 5. An empty
      // range puts the position at its lower end.
      if (span == 0) pos = lo;
      else if (pos > hi) pos = lo + (pos - hi) % span;
      else if (pos < lo) pos = hi - (lo - pos) % span;
      m_nPos = int(pos);
      return previous;
    }
    case PBM_GETRANGE:
      if (lParam) *reinterpret_cast<CqPBRange*>(lParam) = {m_nLower, m_nUpper};
      // A nonzero wParam asks for the lower end, zero for the upper; a non-null lParam also
      // receives both.
      return wParam ? m_nLower : m_nUpper;
    case PBM_GETPOS: return m_nPos;
  }
  return 0;
}
