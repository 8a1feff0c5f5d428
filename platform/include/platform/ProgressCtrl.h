// The progress bar control as a model: a range, a position and a step,
// driven by its messages (PBM_...) or by the framework's members, which send
// them. Positions are kept inside the range. It paints itself: COLOR_BTNFACE,
// with the part done from the left in COLOR_HIGHLIGHT.
#pragma once

#include <cstdint>

#include "platform/Window.h"

inline constexpr uint32_t PBM_SETRANGE = WM_USER + 1;    // lParam: low word min, high word max (16 bits)
inline constexpr uint32_t PBM_SETPOS = WM_USER + 2;      // wParam: the position; returns the previous one
inline constexpr uint32_t PBM_DELTAPOS = WM_USER + 3;    // wParam: added to the position; returns the previous one
inline constexpr uint32_t PBM_SETSTEP = WM_USER + 4;     // wParam: the step; returns the previous one
inline constexpr uint32_t PBM_STEPIT = WM_USER + 5;      // returns the previous position
inline constexpr uint32_t PBM_SETRANGE32 = WM_USER + 6;  // wParam: min, lParam: max
inline constexpr uint32_t PBM_GETRANGE = WM_USER + 7;    // wParam: true for min; lParam: CqPBRange* or 0
inline constexpr uint32_t PBM_GETPOS = WM_USER + 8;

struct CqPBRange {
  int iLow = 0;
  int iHigh = 0;
};

constexpr intptr_t fnMakeLParam(uint16_t low, uint16_t high) {
  return intptr_t((uint32_t(high) << 16) | low);
}

class CqProgressCtrl : public CqWnd {
 public:
  // A child control (or a top-level one without WS_CHILD).
  bool fnCreate(uint32_t style, const CqRect& rect, CqWnd* parent);

  void SetRange(int16_t lower, int16_t upper) {
    fnSendMessage(PBM_SETRANGE, 0, fnMakeLParam(uint16_t(lower), uint16_t(upper)));
  }
  void SetRange32(int lower, int upper) { fnSendMessage(PBM_SETRANGE32, uintptr_t(lower), intptr_t(upper)); }
  void GetRange(int& lower, int& upper) const { lower = m_nLower, upper = m_nUpper; }
  int SetPos(int pos) { return int(fnSendMessage(PBM_SETPOS, uintptr_t(pos))); }
  int GetPos() const { return m_nPos; }
  int OffsetPos(int delta) { return int(fnSendMessage(PBM_DELTAPOS, uintptr_t(delta))); }
  int SetStep(int step) { return int(fnSendMessage(PBM_SETSTEP, uintptr_t(step))); }
  // Moves by the step; past the end it starts over from the beginning.
  int StepIt() { return int(fnSendMessage(PBM_STEPIT)); }

  // Every PBM_ message the control received, oldest first (tests).
  const std::vector<CqMsg>& fnGetReceived() const { return m_received; }

  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void OnPaint() override;

 private:
  int fnClamp(int64_t pos) const;

  int m_nLower = 0;
  int m_nUpper = 100;
  int m_nPos = 0;
  int m_nStep = 10;
  std::vector<CqMsg> m_received;
};
