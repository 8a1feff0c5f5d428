// Reporting of the long image operations to an optional progress display.
// Internal to corekit.
#pragma once

#include "corekit/ProgressDisplay.h"

class CqImageProgress {
 public:
  explicit CqImageProgress(CqProgressDisplay* display) : m_pDisplay(display) {}

  // Reports `percent` with an abort flag; true when the display asks to
  // stop. Without a display nothing is reported and nothing stops.
  bool fnReport(unsigned percent) {
    if (!m_pDisplay) return false;
    bool abort = false;
    m_pDisplay->fnDrawStatus(percent, &abort);
    m_bAborted = abort;
    return abort;
  }
  // The answer of the last report: the operation discards its work then.
  bool fnIsAborted() const { return m_bAborted; }

 private:
  CqProgressDisplay* m_pDisplay;
  bool m_bAborted = false;
};
