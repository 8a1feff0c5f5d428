/*
 * A single process-wide loop in the manner of a window system's message queue. Windows register to
 * get handles, and any thread may post messages, payload messages or tasks into one locked queue.
 * The interface thread pumps that queue: fnTake picks queued entries first, then a quit request,
 * then paint requests, then the earliest due timer. When none is ready, the wait handler gets a
 * turn, or the thread sleeps on the condition variable until something is posted, a timer falls
 * due or pending work ends. All state sits behind one mutex, and each posting method notifies only
 * after unlocking. CqTestClock replaces real time with a manual clock that fnSleep and fnAdvanceTo
 * move, and CqPendingWork counts work in flight so that a test-clock wait can tell a pause apart
 * from being stuck.
 */
#include "platform/EventLoop.h"

#include <algorithm>
#include <future>
#include <new>
#include <utility>

#include "platform/Window.h"

namespace {

// Periods below this are raised to it, so fnSetTimer with an elapse of 0 or 3 fires every 10 ms.
constexpr uint32_t kMinimumTimerPeriod = 10;

// Keyboard and mouse messages, which fnDispatch drops for disabled windows.
bool fnIsInputMessage(uint32_t message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

}  // namespace

// m_start is tick zero: timer due values are milliseconds from it, and the real wait converts them
// back by adding them to m_start.
CqEventLoop::CqEventLoop() : m_start(std::chrono::steady_clock::now()) {}

CqEventLoop& CqEventLoop::fnGet() {
  // Never destroyed: windows of objects that outlive main (the application
  // object's) still find their loop while they are torn down.
  alignas(CqEventLoop) static unsigned char storage[sizeof(CqEventLoop)];
  // Placement new into static storage: built once, on the first call, by thread-safe static
  // initialization, and its destructor never runs.
  static CqEventLoop* loop = new (storage) CqEventLoop;
  return *loop;
}

// Caller must hold m_mutex. Under the test clock it returns the manual time, and otherwise the
// real milliseconds since m_start.
uint64_t CqEventLoop::fnNowLocked() const {
  if (m_bTestClock) return m_nTestNow;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
}

uint64_t CqEventLoop::fnGetTickCount() const {
  std::lock_guard lock(m_mutex);
  return fnNowLocked();
}

// Binds only when no thread is bound yet, so the first thread that registers a window or pumps
// becomes the interface thread; fnBindInterfaceThread rebinds unconditionally.
void CqEventLoop::fnBindThread() {
  std::lock_guard lock(m_mutex);
  if (m_interfaceThread == std::thread::id()) m_interfaceThread = std::this_thread::get_id();
}

void CqEventLoop::fnBindInterfaceThread() {
  std::lock_guard lock(m_mutex);
  m_interfaceThread = std::this_thread::get_id();
}

// With no thread bound yet, every thread counts, so fnSendMessage calls the window directly.
bool CqEventLoop::fnIsInterfaceThread() const {
  std::lock_guard lock(m_mutex);
  return m_interfaceThread == std::thread::id() || m_interfaceThread == std::this_thread::get_id();
}

// A zero wait only yields. Under the test clock, the interface thread's sleep moves the manual
// clock instead of blocking: a 50 ms sleep at 1000 makes it 1050 at once. Other threads sleep for
// real.
void CqEventLoop::fnSleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_bTestClock && m_interfaceThread == std::this_thread::get_id()) {
      m_nTestNow += ms;
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// An unknown handle drops the message and returns false.
bool CqEventLoop::fnPostMessage(CqHwnd hWnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(hWnd)) return false;
    m_queue.push_back({{hWnd, message, wParam, lParam}, {}, {}});
  }
  m_cvWake.notify_all();
  return true;
}

// The payload's raw pointer becomes lParam, while the entry keeps the shared_ptr, so the object
// lives until the entry is destroyed after dispatch or by fnUnregister.
bool CqEventLoop::fnPostPayload(CqHwnd hWnd, uint32_t message, uintptr_t wParam, std::shared_ptr<void> payload) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(hWnd)) return false;
    const intptr_t lParam = reinterpret_cast<intptr_t>(payload.get());
    m_queue.push_back({{hWnd, message, wParam, lParam}, {}, std::move(payload)});
  }
  m_cvWake.notify_all();
  return true;
}

// A task with no window is never dropped by fnUnregister and always runs when dispatched.
void CqEventLoop::fnPostTask(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({{}, std::move(task), {}});
  }
  m_cvWake.notify_all();
}

// Bound to the window as WM_NULL: fnUnregister removes it with the window's other entries, and
// fnDispatch skips it if the window went meanwhile.
bool CqEventLoop::fnPostTask(CqHwnd hWnd, std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(hWnd)) return false;
    m_queue.push_back({{hWnd, WM_NULL, 0, 0}, std::move(task), {}});
  }
  m_cvWake.notify_all();
  return true;
}

// fnTake reports quit only once the queue is empty, so messages posted earlier still run, while
// paints and timers are held back. A later call overwrites the exit code.
void CqEventLoop::fnPostQuitMessage(int exitCode) {
  {
    std::lock_guard lock(m_mutex);
    m_quit = exitCode;
  }
  m_cvWake.notify_all();
}

std::optional<int> CqEventLoop::fnGetQuit() const {
  std::lock_guard lock(m_mutex);
  return m_quit;
}

// Clears the request, so the loop can be run again afterwards.
std::optional<int> CqEventLoop::fnTakeQuit() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_quit, std::nullopt);
}

// An unknown handle yields 0 without a call.
intptr_t CqEventLoop::fnCallWindow(CqHwnd hWnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  CqWnd* wnd = fnFromHandle(hWnd);
  return wnd ? wnd->WindowProc(message, wParam, lParam) : 0;
}

std::future<intptr_t> CqEventLoop::fnPostCall(CqHwnd hWnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The promise is shared, so a task that runs after the caller gave up
  // still has somewhere to put its answer.
  auto done = std::make_shared<std::promise<intptr_t>>();
  auto result = done->get_future();
  // The task runs on whichever thread pumps. Until the loop pumps, the future stays not ready.
  fnPostTask([this, done, hWnd, message, wParam, lParam] { done->set_value(fnCallWindow(hWnd, message, wParam, lParam)); });
  return result;
}

intptr_t CqEventLoop::fnSendMessage(CqHwnd hWnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // On the interface thread it calls straight in, reentrantly; elsewhere it blocks until the pump
  // has run the call.
  if (fnIsInterfaceThread()) return fnCallWindow(hWnd, message, wParam, lParam);
  return fnPostCall(hWnd, message, wParam, lParam).get();
}

std::optional<intptr_t> CqEventLoop::fnSendMessageTimeout(CqHwnd hWnd, uint32_t message, uintptr_t wParam,
                                                          intptr_t lParam, std::chrono::milliseconds timeout) {
  if (fnIsInterfaceThread()) return fnCallWindow(hWnd, message, wParam, lParam);
  auto result = fnPostCall(hWnd, message, wParam, lParam);
  // On timeout the posted call stays queued and still runs later; its answer is simply not waited
  // for.
  if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// Setting the same window and id again only reschedules it and keeps its first sequence number, so
// among timers due together the order stays that of their first setting. Example: elapse 5 at time
// 1000 gives period 10, due at 1010.
bool CqEventLoop::fnSetTimer(CqHwnd hWnd, uintptr_t id, uint32_t elapseMs) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(hWnd)) return false;
    const uint32_t period = std::max(elapseMs, kMinimumTimerPeriod);
    const uint64_t due = fnNowLocked() + period;
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const Timer& t) { return t.m_hWnd == hWnd && t.m_nId == id; });
    if (it != m_timers.end()) {
      it->m_nPeriod = period;
      it->m_nDue = due;
    } else {
      m_timers.push_back({hWnd, id, period, due, ++m_nTimerSeq});
    }
  }
  m_cvWake.notify_all();
  return true;
}

// No notify: a waiter set for the killed timer's due time wakes then, finds nothing due and waits
// again.
bool CqEventLoop::fnKillTimer(CqHwnd hWnd, uintptr_t id) {
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_timers.begin(), m_timers.end(),
                         [&](const Timer& t) { return t.m_hWnd == hWnd && t.m_nId == id; });
  if (it == m_timers.end()) return false;
  m_timers.erase(it);
  return true;
}

bool CqEventLoop::fnIsWindow(CqHwnd hWnd) const {
  std::lock_guard lock(m_mutex);
  return m_windows.contains(hWnd);
}

void CqEventLoop::fnSetMainWindow(CqHwnd hWnd) {
  std::lock_guard lock(m_mutex);
  m_hMainWnd = hWnd;
}

CqHwnd CqEventLoop::fnGetMainWindow() const {
  std::lock_guard lock(m_mutex);
  // The main window is reported only while it is still registered.
  return m_windows.contains(m_hMainWnd) ? m_hMainWnd : CqHwnd::none;
}

CqWnd* CqEventLoop::fnFromHandle(CqHwnd hWnd) const {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(hWnd);
  return it == m_windows.end() ? nullptr : it->second;
}

CqHwnd CqEventLoop::fnRegister(CqWnd* wnd) {
  fnBindThread();
  std::lock_guard lock(m_mutex);
  // Handles start above the special z-order values and are never reused.
  const CqHwnd hWnd{m_nNextHandle++};
  m_windows[hWnd] = wnd;
  return hWnd;
}

// Removes the window's timers, its pending paint and its queued entries, and clears the main
// window if it was this one. Tasks posted with no window stay queued.
void CqEventLoop::fnUnregister(CqHwnd hWnd) {
  // What was queued for the window is destroyed after the lock is given
  // back: a task's captures or a payload may post or ask the loop in turn.
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_windows.erase(hWnd);
    std::erase_if(m_timers, [&](const Timer& t) { return t.m_hWnd == hWnd; });
    std::erase(m_paints, hWnd);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if (it->m_msg.m_hWnd == hWnd) {
        dropped.push_back(std::move(*it));
        it = m_queue.erase(it);
      } else {
        ++it;
      }
    }
    if (m_hMainWnd == hWnd) m_hMainWnd = CqHwnd::none;
  }
}

// Paint requests are merged: at most one entry per window waits in m_paints, and requests for
// unknown windows are ignored.
void CqEventLoop::fnRequestPaint(CqHwnd hWnd) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(hWnd) || std::find(m_paints.begin(), m_paints.end(), hWnd) != m_paints.end()) return;
    m_paints.push_back(hWnd);
  }
  m_cvWake.notify_all();
}

// A handler returning true makes fnTake return handled, so fnPumpMessage returns without
// dispatching anything.
void CqEventLoop::fnSetWaitHandler(std::function<bool()> handler) {
  std::lock_guard lock(m_mutex);
  m_waitHandler = std::move(handler);
}

// A filter returning true swallows the message before pre-translation; tasks and paints never
// reach it.
void CqEventLoop::fnSetMessageFilter(std::function<bool(const CqMsg&)> filter) {
  std::lock_guard lock(m_mutex);
  m_filter = std::move(filter);
}

// The timer that fires next: the earliest due, the one set first among equals.
CqEventLoop::Timer* CqEventLoop::fnNextTimerLocked() {
  Timer* next = nullptr;
  for (Timer& t : m_timers)
    if (!next || t.m_nDue < next->m_nDue || (t.m_nDue == next->m_nDue && t.m_nSeq < next->m_nSeq)) next = &t;
  return next;
}

// Posted messages first, then a quit request, then paints, then the next
// due timer; with nothing of these, the wait handler gets a turn.
CqEventLoop::Take CqEventLoop::fnTake(std::unique_lock<std::mutex>& lock, bool wait, Entry& out) {
  for (;;) {
    if (!m_queue.empty()) {
      out = std::move(m_queue.front());
      m_queue.pop_front();
      return Take::entry;
    }
    if (m_quit) return Take::quit;
    if (!m_paints.empty()) {
      out = {{m_paints.front(), WM_PAINT, 0, 0}, {}, {}};
      m_paints.erase(m_paints.begin());
      return Take::entry;
    }
    const uint64_t now = fnNowLocked();
    Timer* next = fnNextTimerLocked();
    // A timer late by several periods fires once, and its next due time counts from now, not from
    // the old due time: period 100, due 1000, now 1350 gives one WM_TIMER and a next due time of
    // 1450.
    if (next && next->m_nDue <= now) {
      // Rescheduled before dispatch, so the handler may kill or replace it.
      next->m_nDue = now + next->m_nPeriod;
      out = {{next->m_hWnd, WM_TIMER, next->m_nId, 0}, {}, {}};
      return Take::entry;
    }
    // A non-waiting take, as fnPumpWaiting makes, stops here without consulting the wait handler.
    if (!wait) return Take::nothing;
    // The wait handler's turn comes whenever the loop would wait, work in
    // flight or not: a download that takes its time holds nobody's turn.
    // Work that ends during the turn (the handler may have seen it in
    // flight, and its end's notice comes before any wait below) gives the
    // handler another turn at once.
    const uint64_t ended = m_nWorkEnded;
    // Copied under the lock and called without it, so the handler may post or ask the loop, and a
    // replacement set meanwhile does not destroy the one that is running.
    if (auto handler = m_waitHandler) {
      lock.unlock();
      const bool supplied = handler();
      lock.lock();
      if (supplied) return Take::handled;
    }
    if (m_bTestClock) {
      // Re-checked: the handler's last turn may have queued something.
      if (!m_queue.empty() || m_quit || !m_paints.empty()) continue;
      if (const Timer* t = fnNextTimerLocked(); t && t->m_nDue <= fnNowLocked()) continue;
      if (m_nWorkEnded != ended) continue;
      if (m_nPendingWork > 0) {
        // Something in flight will post: waited for, as nothing else can
        // come. Woken now and then, so the handler may give up a wait.
        m_cvWake.wait_for(lock, std::chrono::seconds(1));
        continue;
      }
      // Under the test clock, with nothing queued, no timer due and no work in flight, nothing can
      // ever arrive, so the wait ends in this exception instead of hanging.
      throw CqWaitingForInput();
    }
    // Checked again because the handler ran with the lock released; what it queued must not be
    // slept through.
    if (!m_queue.empty() || m_quit || !m_paints.empty() || m_nWorkEnded != ended) continue;
    next = fnNextTimerLocked();
    // Waits for the next timer's due time in real time, or with no timer until a notify; an early
    // or spurious wake only loops back.
    if (next)
      m_cvWake.wait_until(lock, m_start + std::chrono::milliseconds(next->m_nDue));
    else
      m_cvWake.wait(lock);
  }
}

// Looks without removing anything. A task shows as an empty CqMsg, a quit request is not reported,
// and a timer shows only once it is due.
std::optional<CqMsg> CqEventLoop::fnPeekMessage() {
  std::lock_guard lock(m_mutex);
  if (!m_queue.empty()) return m_queue.front().m_task ? CqMsg{} : m_queue.front().m_msg;  // a task shows as WM_NULL
  if (!m_paints.empty()) return CqMsg{m_paints.front(), WM_PAINT, 0, 0};
  const Timer* next = fnNextTimerLocked();
  if (!next || next->m_nDue > fnNowLocked()) return std::nullopt;
  return CqMsg{next->m_hWnd, WM_TIMER, next->m_nId, 0};
}

// Takes the first queued message whose number lies in [first, last], bounds included; tasks,
// paints and timers are never taken.
std::optional<CqMsg> CqEventLoop::fnRemoveMessage(uint32_t first, uint32_t last) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if (it->m_task || it->m_msg.m_nMessage < first || it->m_msg.m_nMessage > last) continue;
    const CqMsg msg = it->m_msg;
    m_queue.erase(it);
    return msg;
  }
  return std::nullopt;
}

// Runs without the lock, so handlers may post or send freely.
void CqEventLoop::fnDispatch(Entry& entry) {
  if (entry.m_task) {
    // A task bound to a window that went meanwhile is dropped.
    if (entry.m_msg.m_hWnd == CqHwnd::none || fnIsWindow(entry.m_msg.m_hWnd)) entry.m_task();
    return;
  }
  const CqMsg& msg = entry.m_msg;
  if (msg.m_nMessage == WM_PAINT) {
    // The paint step: erasing (when asked) and painting, if anything waits.
    if (CqWnd* wnd = fnFromHandle(msg.m_hWnd)) wnd->fnPaintNow();
    return;
  }
  std::function<bool(const CqMsg&)> filter;
  {
    std::lock_guard lock(m_mutex);
    filter = m_filter;
  }
  if (filter && filter(msg)) return;
  // The window and its parents (or owners) may take the message first.
  for (CqHwnd h = msg.m_hWnd; h != CqHwnd::none;) {
    CqWnd* wnd = fnFromHandle(h);
    if (!wnd) break;
    if (wnd->PreTranslateMessage(msg)) return;
    CqWnd* up = wnd->fnGetParent();
    h = up ? up->fnGetSafeHwnd() : CqHwnd::none;
  }
  // Looked up again: a pre-translation may have destroyed it.
  CqWnd* wnd = fnFromHandle(msg.m_hWnd);
  if (!wnd) return;
  // Keyboard and mouse messages to a disabled window are dropped; other messages still arrive.
  if (fnIsInputMessage(msg.m_nMessage) && !wnd->fnIsWindowEnabled()) return;
  wnd->WindowProc(msg.m_nMessage, msg.m_wParam, msg.m_lParam);
}

// One step, which may wait. It returns false only for a quit request, leaving that request in
// place for fnRun to take. A handled turn returns true without dispatching anything.
bool CqEventLoop::fnPumpMessage() {
  fnBindThread();
  Entry entry;
  {
    std::unique_lock lock(m_mutex);
    switch (fnTake(lock, true, entry)) {
      case Take::quit:
        return false;
      case Take::handled:
      case Take::nothing:
        return true;
      case Take::entry:
        break;
    }
  }
  fnDispatch(entry);
  return true;
}

// Dispatches everything ready now without waiting, until nothing is ready, the wait handler's turn
// is reached or a quit is seen.
bool CqEventLoop::fnPumpWaiting() {
  fnBindThread();
  for (;;) {
    Entry entry;
    {
      std::unique_lock lock(m_mutex);
      switch (fnTake(lock, false, entry)) {
        case Take::quit:
          return false;
        case Take::nothing:
        case Take::handled:
          return true;
        case Take::entry:
          break;
      }
    }
    fnDispatch(entry);
  }
}

// done is checked before each pump. The result is false when a quit request comes first.
bool CqEventLoop::fnRunUntil(const std::function<bool()>& done) {
  fnBindThread();
  while (!done()) {
    if (!fnPumpMessage()) return false;
  }
  return true;
}

// Returns the exit code and clears the quit request, or 0 if none was set.
int CqEventLoop::fnRun() {
  fnBindThread();
  while (fnPumpMessage()) {
  }
  return fnTakeQuit().value_or(0);
}

// Steps the test clock from timer to timer, so each fires at its own time and in order. Example:
// at 1000, with one 10 ms timer due at 1010 and a target of 1035, it fires at 1010, 1020 and 1030,
// then the clock ends at 1035.
void CqEventLoop::fnAdvanceTo(uint64_t target) {
  for (;;) {
    if (!fnPumpWaiting()) {
      // A quit request holds everything back, but time still passes.
      std::lock_guard lock(m_mutex);
      m_nTestNow = std::max(m_nTestNow, target);
      return;
    }
    std::lock_guard lock(m_mutex);
    const Timer* next = fnNextTimerLocked();
    if (!next || next->m_nDue > target) {
      m_nTestNow = std::max(m_nTestNow, target);
      break;
    }
    m_nTestNow = std::max(m_nTestNow, next->m_nDue);
  }
  // A last pass runs whatever fell due exactly at the target.
  fnPumpWaiting();
}

// Starts from the real elapsed time, so timers already set keep their distance.
CqTestClock::CqTestClock() {
  CqEventLoop& loop = CqEventLoop::fnGet();
  std::lock_guard lock(loop.m_mutex);
  loop.m_nTestNow = loop.fnNowLocked();
  loop.m_bTestClock = true;
}

CqTestClock::~CqTestClock() {
  CqEventLoop& loop = CqEventLoop::fnGet();
  std::lock_guard lock(loop.m_mutex);
  // Real time resumes from here on, so timers keep their distance.
  const uint64_t real = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - loop.m_start)
                                                  .count());
  // Example: manual time 5000, a timer due at 5030, and real elapsed time 2000 give a new due time
  // of 2030; overdue timers fall due at once.
  for (auto& t : loop.m_timers) t.m_nDue = real + (t.m_nDue > loop.m_nTestNow ? t.m_nDue - loop.m_nTestNow : 0);
  loop.m_bTestClock = false;
}

void CqTestClock::fnAdvance(uint32_t ms) {
  CqEventLoop& loop = CqEventLoop::fnGet();
  uint64_t target;
  {
    std::lock_guard lock(loop.m_mutex);
    // Relative to the manual clock, not to real time.
    target = loop.m_nTestNow + ms;
  }
  loop.fnAdvanceTo(target);
}

// Moves the clock to the earliest timer without dispatching it, and never moves it backwards.
// Returns false when no timer is set.
bool CqTestClock::fnAdvanceToNextTimer() {
  CqEventLoop& loop = CqEventLoop::fnGet();
  std::lock_guard lock(loop.m_mutex);
  const CqEventLoop::Timer* next = loop.fnNextTimerLocked();
  if (!next) return false;
  loop.m_nTestNow = std::max(loop.m_nTestNow, next->m_nDue);
  return true;
}

bool CqEventLoop::fnHasPendingWork() const {
  std::lock_guard lock(m_mutex);
  return m_nPendingWork > 0;
}

int CqEventLoop::fnCountPendingWork() const {
  std::lock_guard lock(m_mutex);
  return m_nPendingWork;
}

bool CqEventLoop::fnHasPendingTransfers() const {
  std::lock_guard lock(m_mutex);
  return m_nPendingTransfers > 0;
}

// The soon kind counts toward m_nPendingWork, which test-clock waits wait out; the other kind
// counts toward m_nPendingTransfers, which fnTake does not wait for.
CqPendingWork::CqPendingWork(EqKind kind) : m_nKind(kind) {
  CqEventLoop& loop = CqEventLoop::fnGet();
  std::lock_guard lock(loop.m_mutex);
  ++(m_nKind == EqKind::soon ? loop.m_nPendingWork : loop.m_nPendingTransfers);
}

CqPendingWork::~CqPendingWork() {
  CqEventLoop& loop = CqEventLoop::fnGet();
  {
    std::lock_guard lock(loop.m_mutex);
    // Each end also bumps m_nWorkEnded, so fnTake sees an end that happened during the wait
    // handler's turn even when the count looks unchanged.
    --(m_nKind == EqKind::soon ? loop.m_nPendingWork : loop.m_nPendingTransfers);
    ++loop.m_nWorkEnded;
  }
  loop.m_cvWake.notify_all();
}

// Reads through the locking getter, so under the test clock this is the manual time.
uint64_t CqTestClock::fnNow() const { return CqEventLoop::fnGet().fnGetTickCount(); }
