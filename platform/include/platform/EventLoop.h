// The event loop of the interface thread.
//
// Windows are named by handles (CqHwnd) and share one message queue, the
// interface thread's. Anything may be posted to a window from any thread;
// the message is dispatched later on the interface thread, and a message for
// a window that is gone by then is dropped. Sending calls the window at once
// on the interface thread; from another thread it waits until the interface
// thread has dispatched it.
//
// Timers belong to a window and are named by an id: setting an id again
// replaces that timer, killing it stops it. A due timer is delivered as
// WM_TIMER (wParam the id) once the queue holds no posted message; a timer
// that fell behind fires once and then keeps its period from then on.
//
// Modal loops nest: a loop run from inside a handler keeps dispatching every
// window's messages and timers until its own end condition holds.
//
// Time is the loop's clock in milliseconds. Tests replace it with a
// CqTestClock, which stands still until the test advances it, so no test
// waits for real time to pass.
//
// When a loop would wait (nothing posted, no paint, no due timer), it gives
// the wait handler (whoever drives the program) a turn. Under the test
// clock a loop with nothing to wait for fails with CqWaitingForInput rather
// than block for ever or make time pass by itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// A window handle: names one window for as long as it exists and is never
// reused, so a stale handle finds nothing.
enum class CqHwnd : uint64_t { none = 0 };

struct CqMsg {
  CqHwnd m_hWnd = CqHwnd::none;
  uint32_t m_nMessage = 0;
  uintptr_t m_wParam = 0;
  intptr_t m_lParam = 0;
};

// Window messages, with the numbers the program's stored and posted
// messages have always used.
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_MOVE = 0x0003;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_ENABLE = 0x000A;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr uint32_t WM_SHOWWINDOW = 0x0018;
inline constexpr uint32_t WM_CTLCOLOR = 0x0019;
inline constexpr uint32_t WM_SETCURSOR = 0x0020;
inline constexpr uint32_t WM_QUERYDRAGICON = 0x0037;
inline constexpr uint32_t WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr uint32_t WM_NOTIFY = 0x004E;
inline constexpr uint32_t WM_NCHITTEST = 0x0084;
inline constexpr uint32_t WM_GETDLGCODE = 0x0087;
inline constexpr uint32_t WM_NCMOUSEMOVE = 0x00A0;
inline constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr uint32_t WM_NCLBUTTONUP = 0x00A2;
inline constexpr uint32_t WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr uint32_t WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr uint32_t WM_KEYFIRST = 0x0100;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_KEYLAST = 0x0109;
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_MOUSEFIRST = 0x0200;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_MOUSELAST = 0x020E;
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr uint32_t WM_APPCOMMAND = 0x0319;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_ESCAPE = 0x1B;

// WM_COMMAND's wParam: the command id in the low 16 bits, the notification
// code in the high 16 bits.
constexpr uintptr_t fnMakeWParam(uint16_t low, uint16_t high) { return (uintptr_t{high} << 16) | low; }
constexpr uint16_t fnLoWord(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t fnHiWord(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }

class CqWnd;

// Thrown by a loop under the test clock that would wait while nothing can
// come: no wait handler, or one that has nothing left to give.
class CqWaitingForInput : public std::runtime_error {
 public:
  CqWaitingForInput() : std::runtime_error("the program waits for input") {}
};

class CqEventLoop {
 public:
  // The one loop of the process.
  static CqEventLoop& fnGet();

  // --- any thread ---
  // Queues a message; false when the window does not exist.
  bool fnPostMessage(CqHwnd hWnd, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Queues a message whose lParam is `payload`: the queue owns it until the
  // window has handled the message, and frees it when the window goes
  // first. False (and nothing kept) when the window does not exist.
  bool fnPostPayload(CqHwnd hWnd, uint32_t message, uintptr_t wParam, std::shared_ptr<void> payload);
  // Queues work to run on the interface thread, in order with the messages.
  void fnPostTask(std::function<void()> task);
  // As above, bound to a window: dropped (the function object destroyed,
  // outside the loop's lock) when the window goes before it runs. False
  // when the window does not exist.
  bool fnPostTask(CqHwnd hWnd, std::function<void()> task);
  // Asks every running loop to end; they end once nothing else is queued.
  // The request stays until it is taken, so nested loops all end: the
  // application's loop (fnRun) takes it, modal loops leave it for it.
  void fnPostQuitMessage(int exitCode);
  std::optional<int> fnGetQuit() const;
  std::optional<int> fnTakeQuit();

  // Calls the window now on the interface thread; from another thread, waits
  // until the interface thread has dispatched it. 0 when the window is gone.
  intptr_t fnSendMessage(CqHwnd hWnd, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // As fnSendMessage, but a call from another thread gives up after
  // `timeout` (nothing then). Safe when the interface thread may be busy.
  std::optional<intptr_t> fnSendMessageTimeout(CqHwnd hWnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                               std::chrono::milliseconds timeout);

  // Starts or replaces timer `id` of the window with a period of `elapseMs`
  // (at least 10 ms). False when the window does not exist.
  bool fnSetTimer(CqHwnd hWnd, uintptr_t id, uint32_t elapseMs);
  // False when there was no such timer.
  bool fnKillTimer(CqHwnd hWnd, uintptr_t id);

  bool fnIsWindow(CqHwnd hWnd) const;
  // The application's main window, the target of the workers' messages.
  void fnSetMainWindow(CqHwnd hWnd);
  CqHwnd fnGetMainWindow() const;

  // The loop's clock in milliseconds (monotonic; the test clock's when one
  // is installed).
  uint64_t fnGetTickCount() const;
  // True on the interface thread, and on any thread before one is bound.
  bool fnIsInterfaceThread() const;
  // Makes the calling thread the interface thread (main does it before any
  // window exists). Without it, the first thread that creates a window or
  // pumps becomes the interface thread.
  void fnBindInterfaceThread();
  // Blocks the calling thread for `ms` without dispatching anything; 0 only
  // yields the processor. On the interface thread under a CqTestClock the
  // clock moves forward instead, so a test never waits.
  void fnSleep(uint32_t ms);

  // --- interface thread only ---
  // The message that would be dispatched next (a paint or a due timer
  // included), without taking it. Nothing when nothing is waiting.
  std::optional<CqMsg> fnPeekMessage();
  // Takes the first queued message numbered `first` to `last` out of the
  // queue without dispatching it (PeekMessage with PM_REMOVE and a range).
  std::optional<CqMsg> fnRemoveMessage(uint32_t first, uint32_t last);
  // Waits for the next message and dispatches it, or returns after a turn
  // of the wait handler that supplied something. False, without
  // dispatching, when a quit was posted and nothing else is waiting.
  bool fnPumpMessage();
  // Dispatches everything that is waiting now, never waits. False when it
  // stopped at a quit request.
  bool fnPumpWaiting();
  // Runs the loop until `done` holds (checked after every message and after
  // every turn of the wait handler). False when it ended because a quit was
  // posted; the request stays. Nests.
  bool fnRunUntil(const std::function<bool()>& done);
  // The application's loop: dispatches until a quit is posted, then takes
  // the request and returns its exit code.
  int fnRun();
  // Called on the interface thread whenever a loop would wait, whether or
  // not work is in flight (CqPendingWork). Returns true when it supplied
  // something (posted input, moved the test clock, answered a box...),
  // false when it has nothing (now); work that ends during its turn gives
  // it another turn at once. Under the test clock, a loop that
  // would wait with no handler, or whose handler returns false, waits for
  // work of kind soon in flight to post and otherwise throws
  // CqWaitingForInput (a transfer alone is not waited for); on the
  // real clock it then waits (blocked, never polling) for a message, a
  // timer or a quit. Null removes it.
  void fnSetWaitHandler(std::function<bool()> handler);
  // Whether work is in flight (a CqPendingWork of that kind exists). Any
  // thread.
  bool fnHasPendingWork() const;
  bool fnHasPendingTransfers() const;
  // How many of kind soon exist.
  int fnCountPendingWork() const;
  // Offered every message before its window gets it; true swallows it (the
  // application's pre-translation). Null removes it.
  void fnSetMessageFilter(std::function<bool(const CqMsg&)> filter);

  // The window behind a handle; null when it is gone.
  CqWnd* fnFromHandle(CqHwnd hWnd) const;
  // Windows of the loop register here (CqWnd does it).
  CqHwnd fnRegister(CqWnd* wnd);
  void fnUnregister(CqHwnd hWnd);
  // A window whose update region is not empty asks for WM_PAINT here (CqWnd
  // does it); the loop delivers it once no posted message is waiting,
  // before timers.
  void fnRequestPaint(CqHwnd hWnd);

 private:
  friend class CqTestClock;
  friend class CqPendingWork;
  struct Entry {
    CqMsg m_msg;
    std::function<void()> m_task;
    std::shared_ptr<void> m_payload;
  };
  struct Timer {
    CqHwnd m_hWnd;
    uintptr_t m_nId;
    uint32_t m_nPeriod;
    uint64_t m_nDue;
    uint64_t m_nSeq;
  };
  enum class Take { entry, nothing, quit, handled };

  CqEventLoop();
  uint64_t fnNowLocked() const;
  Timer* fnNextTimerLocked();
  intptr_t fnCallWindow(CqHwnd hWnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  std::future<intptr_t> fnPostCall(CqHwnd hWnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  Take fnTake(std::unique_lock<std::mutex>& lock, bool wait, Entry& out);
  void fnDispatch(Entry& entry);
  void fnBindThread();
  void fnAdvanceTo(uint64_t target);
  bool fnPaintPendingLocked() const;

  mutable std::mutex m_mutex;
  std::condition_variable m_cvWake;
  std::deque<Entry> m_queue;
  std::vector<Timer> m_timers;
  uint64_t m_nTimerSeq = 0;
  std::map<CqHwnd, CqWnd*> m_windows;
  uint64_t m_nNextHandle = 0x100;
  CqHwnd m_hMainWnd = CqHwnd::none;
  std::optional<int> m_quit;
  std::function<bool(const CqMsg&)> m_filter;
  std::function<bool()> m_waitHandler;
  std::vector<CqHwnd> m_paints;  // windows waiting for WM_PAINT, in order asked
  int m_nPendingWork = 0;       // of kind soon
  int m_nPendingTransfers = 0;  // of kind transfer
  uint64_t m_nWorkEnded = 0;    // CqPendingWork ended so far, of either kind
  std::thread::id m_interfaceThread;
  std::chrono::steady_clock::time_point m_start;
  bool m_bTestClock = false;
  uint64_t m_nTestNow = 0;
};

// Sets the loop's wait handler for its lifetime and removes it after (tests).
class CqScopedWaitHandler {
 public:
  explicit CqScopedWaitHandler(std::function<bool()> handler) { CqEventLoop::fnGet().fnSetWaitHandler(std::move(handler)); }
  ~CqScopedWaitHandler() { CqEventLoop::fnGet().fnSetWaitHandler(nullptr); }
  CqScopedWaitHandler(const CqScopedWaitHandler&) = delete;
  CqScopedWaitHandler& operator=(const CqScopedWaitHandler&) = delete;
};

// Work in flight that will post to the interface thread. Any thread.
//
// `soon`: work whose result comes soon whatever the clock does (a web page's
// fetch, a restore of stored pages). While one exists, a loop under the
// test clock whose handler has nothing blocks until something is posted
// instead of reporting that it waits for input, and the driver under the
// test clock plays no line.
// `transfer`: a network transfer that may take any time (a page download).
// Nothing waits for it by itself; the driver's "settle" line waits until
// none is in flight.
// Neither holds the wait handler's turn back.
class CqPendingWork {
 public:
  enum class EqKind { soon, transfer };
  explicit CqPendingWork(EqKind kind = EqKind::soon);
  ~CqPendingWork();
  CqPendingWork(const CqPendingWork&) = delete;
  CqPendingWork& operator=(const CqPendingWork&) = delete;

 private:
  EqKind m_nKind;
};

// While one exists (one at a time), the loop's clock stands still and moves
// only when the test advances it. A loop never moves it by itself: a test
// that wants a modal run driven by timers to go on lets its wait handler
// call fnAdvanceToNextTimer.
class CqTestClock {
 public:
  CqTestClock();
  ~CqTestClock();
  CqTestClock(const CqTestClock&) = delete;
  CqTestClock& operator=(const CqTestClock&) = delete;

  // Dispatches what is waiting, then moves the clock forward by `ms`,
  // firing every timer that falls due on the way in time order (a timer
  // due several times fires each time). Interface thread only.
  void fnAdvance(uint32_t ms);
  // Moves the clock to the next timer's due time without dispatching
  // anything; false when no timer is set.
  bool fnAdvanceToNextTimer();
  uint64_t fnNow() const;
};
