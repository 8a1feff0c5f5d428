/*
 * Shows message boxes without a drawn dialog: each box waits in a modal run of the interface
 * thread's event loop until it has an answer. The answer comes from an installed responder, or
 * otherwise at once from the safe answer for the box's type. Calls from other threads post the
 * showing to the interface thread and block on a future. One mutex-guarded state holds the
 * responder, the stack of open boxes, a record of the latest shown boxes and the application name.
 * Answers are normalised, so a box only reports a button its type has.
 */
#include "platform/MessageBox.h"

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Once this many records are kept, the oldest is dropped for each new one.
constexpr size_t kShownKept = 256;

struct CqMessageBoxState {
  std::mutex m_mutex;
  std::function<void(CqMessageBox&)> m_responder;
  std::deque<CqMessageBoxShown> m_shown;
  std::vector<CqMessageBox*> m_open;  // innermost last
  std::u16string m_strAppName = u"Tamso";
};

CqMessageBoxState& fnState() {
  static CqMessageBoxState state;
  return state;
}

// Type values outside the known set act like MB_OK.
bool fnHasButton(uint32_t type, int answer) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return answer == IDOK;
    case MB_OKCANCEL:
      return answer == IDOK || answer == IDCANCEL;
    case MB_ABORTRETRYIGNORE:
      return answer == IDABORT || answer == IDRETRY || answer == IDIGNORE;
    case MB_YESNOCANCEL:
      return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    case MB_YESNO:
      return answer == IDYES || answer == IDNO;
    case MB_RETRYCANCEL:
      return answer == IDRETRY || answer == IDCANCEL;
    default:
      return answer == IDOK;
  }
}

}  // namespace

// Picks cancel where the type has it, else no, abort, or OK, in that order of type checks.
int fnSafeMessageBoxAnswer(uint32_t type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    default:
      return IDOK;
  }
}

int fnMessageBoxAnswer(uint32_t type, int answer) {
  // An answer the type lacks becomes the safe one: IDYES on an MB_OKCANCEL box gives IDCANCEL.
  return fnHasButton(type, answer) ? answer : fnSafeMessageBoxAnswer(type);
}

CqMessageBox::CqMessageBox(std::u16string text, std::u16string caption, uint32_t type, CqHwnd owner)
    : m_strText(std::move(text)), m_strCaption(std::move(caption)), m_nType(type), m_hOwner(owner) {}

CqWnd* CqMessageBox::fnGetOwner() const { return CqWnd::fnFromHandle(m_hOwner); }

void CqMessageBox::fnAnswer(int id) {
  id = fnMessageBoxAnswer(m_nType, id);
  int none = 0;
  // 0 means unanswered: the exchange succeeds only from 0, so the first answer sticks and later
  // calls return here.
  if (!m_nAnswer.compare_exchange_strong(none, id)) return;
  // An answer from another thread wakes the box's loop.
  CqEventLoop& loop = CqEventLoop::fnGet();
  // The empty task only wakes the loop so fnRunUntil checks its condition again.
  if (!loop.fnIsInterfaceThread()) loop.fnPostTask([] {});
}

namespace {

// Keeps the box on the stack of open boxes and its owner disabled while it
// is up, whatever way the box's loop ends.
class CqOpenBox {
 public:
  CqOpenBox(CqMessageBox& box, CqWnd* owner) : m_box(box) {
    {
      std::lock_guard lock(fnState().m_mutex);
      fnState().m_open.push_back(&box);
    }
    // Only an owner this box disabled itself is re-enabled later, so one that was already disabled
    // stays so.
    if (owner && owner->fnIsCreated() && owner->fnIsWindowEnabled()) {
      owner->fnEnableWindow(false);
      m_hDisabled = owner->fnGetSafeHwnd();
    }
  }
  ~CqOpenBox() {
    // Looked up by handle, so an owner destroyed meanwhile is skipped.
    if (CqWnd* w = CqWnd::fnFromHandle(m_hDisabled)) w->fnEnableWindow(true);
    std::lock_guard lock(fnState().m_mutex);
    // Removed by address, so nested boxes may close in any order.
    std::erase(fnState().m_open, &m_box);
  }
  CqOpenBox(const CqOpenBox&) = delete;
  CqOpenBox& operator=(const CqOpenBox&) = delete;

 private:
  CqMessageBox& m_box;
  CqHwnd m_hDisabled = CqHwnd::none;
};

int fnShowOnInterfaceThread(std::u16string_view text, std::u16string_view caption, uint32_t type, CqWnd* owner) {
  CqMessageBoxState& state = fnState();
  CqEventLoop& loop = CqEventLoop::fnGet();
  // The owner is kept as a handle so the loop below can tell when that window is gone.
  const CqHwnd hOwner = owner && owner->fnIsCreated() ? owner->fnGetSafeHwnd() : CqHwnd::none;
  CqMessageBox box{std::u16string(text), std::u16string(caption), type, hOwner};
  {
    CqOpenBox open(box, owner);
    std::function<void(CqMessageBox&)> responder;
    {
      std::lock_guard lock(state.m_mutex);
      // Copied under the lock and called outside it, so a responder may call functions that take
      // the same mutex.
      responder = state.m_responder;
    }
    // A responder may answer now or later, from a task or another thread; without one the box is
    // answered before the loop, which then ends on its first check.
    if (responder)
      responder(box);
    else
      box.fnAnswer(fnSafeMessageBoxAnswer(type));
    // The box's own modal loop: it ends with the answer, a quit request
    // (which stays for the application's loop) or its owner's end.
    loop.fnRunUntil([&] { return box.fnIsAnswered() || (hOwner != CqHwnd::none && !loop.fnIsWindow(hOwner)); });
    // Covers a loop that ended by quit request or by the owner's end without an answer.
    box.fnAnswer(fnSafeMessageBoxAnswer(type));  // no effect once answered
  }
  // Recorded after CqOpenBox is gone, so the owner is already enabled again.
  CqMessageBoxShown shown{box.fnGetText(), box.fnGetCaption(), type, hOwner, box.fnGetAnswer()};
  std::lock_guard lock(state.m_mutex);
  state.m_shown.push_back(std::move(shown));
  if (state.m_shown.size() > kShownKept) state.m_shown.pop_front();
  return box.fnGetAnswer();
}

}  // namespace

int fnMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type, CqWnd* owner) {
  CqEventLoop& loop = CqEventLoop::fnGet();
  if (loop.fnIsInterfaceThread()) return fnShowOnInterfaceThread(text, caption, type, owner);
  // Another thread: the box goes up on the interface thread and this one
  // waits. The owner crosses as a handle, so a window gone meanwhile is no
  // owner rather than a dangling one.
  auto done = std::make_shared<std::promise<int>>();
  // The promise is shared because the posted task and this thread both hold it.
  auto answer = done->get_future();
  // Only the handle crosses threads; fnFromHandle on the interface thread turns it back into a
  // window or null.
  const CqHwnd hOwner = owner ? owner->fnGetSafeHwnd() : CqHwnd::none;
  loop.fnPostTask([done, text = std::u16string(text), caption = std::u16string(caption), type, hOwner] {
    try {
      done->set_value(fnShowOnInterfaceThread(text, caption, type, CqWnd::fnFromHandle(hOwner)));
    } catch (...) {
      // If showing throws, the waiting thread still gets the safe answer and the exception goes on
      // into the event loop.
      done->set_value(fnSafeMessageBoxAnswer(type));
      throw;
    }
  });
  // Blocks until the interface thread runs the posted task.
  return answer.get();
}

int fnMessageBox(std::u16string_view text, uint32_t type) {
  // The owner is the loop's main window, or none when that handle resolves to no window.
  return fnMessageBox(text, fnGetAppName(), type, CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow()));
}

std::function<void(CqMessageBox&)> fnSetMessageBoxResponder(std::function<void(CqMessageBox&)> responder) {
  std::lock_guard lock(fnState().m_mutex);
  // Returns the previous responder so a caller can restore it afterwards.
  return std::exchange(fnState().m_responder, std::move(responder));
}

std::function<void(CqMessageBox&)> fnAnswerAtOnce(std::function<int(const CqMessageBox&)> answer) {
  // The answer is given inside the responder call, so the box's loop ends at once.
  return [answer = std::move(answer)](CqMessageBox& box) { box.fnAnswer(answer(box)); };
}

CqMessageBox* fnGetOpenMessageBox() {
  std::lock_guard lock(fnState().m_mutex);
  // The last entry is the innermost box.
  return fnState().m_open.empty() ? nullptr : fnState().m_open.back();
}

std::vector<CqMessageBoxShown> fnGetShownMessageBoxes() {
  std::lock_guard lock(fnState().m_mutex);
  // A copy taken under the lock, oldest first.
  return {fnState().m_shown.begin(), fnState().m_shown.end()};
}

void fnClearShownMessageBoxes() {
  std::lock_guard lock(fnState().m_mutex);
  fnState().m_shown.clear();
}

std::u16string fnGetAppName() {
  std::lock_guard lock(fnState().m_mutex);
  return fnState().m_strAppName;
}

void fnSetAppName(std::u16string_view name) {
  std::lock_guard lock(fnState().m_mutex);
  fnState().m_strAppName = name;
}
