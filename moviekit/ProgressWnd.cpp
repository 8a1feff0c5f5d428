#include "moviekit/ProgressWnd.h"

#include <algorithm>
#include <cmath>

CqSProgressWnd::CqSProgressWnd(void* /*parent*/, std::string caption, bool /*smooth*/) : m_strCaption(std::move(caption)) {}

CqSProgressWnd::~CqSProgressWnd() = default;

void CqSProgressWnd::fnGoModal() { m_bModal = true; }

void CqSProgressWnd::fnSetRange(int lower, int upper, int step) {
  m_nLower = lower;
  m_nUpper = upper;
  m_nStep = step;
}

int CqSProgressWnd::fnSetPos(int pos) {
  m_bVisible = true;
  m_nPos = pos;
  const int shown = std::min(pos, m_nUpper);
  m_nPercent = m_nUpper <= m_nLower
                   ? 0
                   : int(std::trunc(double(shown - m_nLower) * 100 / double(m_nUpper - m_nLower) + 0.5));
  m_bPercentShown = true;
  const int previous = m_nBarPos;
  m_nBarPos = shown;
  return previous;
}

bool CqSProgressWnd::fnPeekAndPump(bool cancelOnEsc) {
  if (m_bEscapePending && !m_bCancelled) {
    m_bEscapePending = false;
    if (cancelOnEsc) fnCancel();
  }
  return !m_bCancelled;
}

void CqSProgressWnd::fnCancel() {
  m_bCancelled = true;
  m_bVisible = false;
}

std::string CqSProgressWnd::fnGetShownCaption() const {
  if (!m_bPercentShown) return m_strCaption;
  return m_strCaption + " [" + std::to_string(m_nPercent) + "%]";
}

std::string CqSProgressWnd::fnLoadString(int id) {
  switch (id) {
    case 1: return "\xE6\xAD\xA3\xE5\x9C\xA8\xE8\x99\x95\xE7\x90\x86\xE4\xB8\xAD";  // 正在處理中
    case 2: return "\xE9\x80\xB2\xE5\xBA\xA6";                                      // 進度
    default: return {};
  }
}
