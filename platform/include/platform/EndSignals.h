// The end of a session as Linux announces it: SIGTERM (the desktop
// session ends, kill), SIGINT (Ctrl-C at the terminal) and SIGHUP (the
// terminal goes). On Windows the session's end reaches the main window as
// a message; here, while a CqEndSignals exists, the first of these signals
// calls `onEnd` with its number on a thread of its own, which asks the
// program to end the usual way (a close posted to the main window, say).
// A second one while that end runs ends the process at once, by the
// signal's default action. A signal that is ignored when the object is made
// is left ignored: whoever started the program so (nohup ignores SIGHUP, a
// shell without job control ignores SIGINT in the commands it starts in the
// background) meant it to go on through that signal. The program makes its
// one object at its start, so for it that is how it was started. The signal
// handler itself only writes a byte to a pipe. One at a time; signals of
// the process are its own, so the handler's pipe is the layer's one piece of
// process-wide state here.
#pragma once

#include <functional>
#include <thread>

class CqEndSignals {
 public:
  explicit CqEndSignals(std::function<void(int signal)> onEnd);
  // Puts the earlier handling of the signals it took back and ends the
  // thread.
  ~CqEndSignals();
  CqEndSignals(const CqEndSignals&) = delete;
  CqEndSignals& operator=(const CqEndSignals&) = delete;

 private:
  std::function<void(int)> m_fnOnEnd;
  int m_nPipe[2] = {-1, -1};
  unsigned m_nTaken = 0;  // the signals it handles (not ignored before), a bit each
  std::thread m_thread;
};
