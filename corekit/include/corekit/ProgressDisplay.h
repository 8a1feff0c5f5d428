// Progress and abort reporter of long image operations (interface only; the
// message-bar and control drawing arrive with the progress display itself).
#pragma once

class CqProgressDisplay {
 public:
  explicit CqProgressDisplay(bool statusBar = true) { (void)statusBar; }
  virtual void fnDrawStatus(unsigned int, bool* abort) {
    if (abort) *abort = m_bAborted = fnIsAborted();
  }
  virtual void fnClearStatus() const {}
  virtual bool fnIsAborted() const { return false; }

 protected:
  bool m_bAborted = false;
};
