#include "platform/MessageBox.h"

#include <deque>
#include <mutex>

namespace {

constexpr size_t kShownKept = 256;

struct CqMessageBoxState {
  std::mutex m_mutex;
  std::function<int(const CqMessageBoxShown&)> m_responder;
  std::deque<CqMessageBoxShown> m_shown;
  std::u16string m_strAppName = u"Tamso";
};

CqMessageBoxState& fnState() {
  static CqMessageBoxState state;
  return state;
}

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

int fnMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type, CqWnd* owner) {
  CqMessageBoxState& state = fnState();
  CqMessageBoxShown box{std::u16string(text), std::u16string(caption), type,
                        owner ? owner->fnGetSafeHwnd() : CqHwnd::none, 0};
  std::function<int(const CqMessageBoxShown&)> responder;
  {
    std::lock_guard lock(state.m_mutex);
    responder = state.m_responder;
  }
  // The owner takes no input while the box is up.
  const bool disabled = owner && owner->fnIsCreated() && owner->fnIsWindowEnabled() && (owner->fnEnableWindow(false), true);
  int answer = responder ? responder(box) : 0;
  if (disabled && owner->fnIsCreated()) owner->fnEnableWindow(true);
  if (!fnHasButton(type, answer)) answer = fnSafeMessageBoxAnswer(type);
  box.m_nAnswer = answer;
  std::lock_guard lock(state.m_mutex);
  state.m_shown.push_back(std::move(box));
  if (state.m_shown.size() > kShownKept) state.m_shown.pop_front();
  return answer;
}

int fnMessageBox(std::u16string_view text, uint32_t type) {
  return fnMessageBox(text, fnGetAppName(), type, CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow()));
}

void fnSetMessageBoxResponder(std::function<int(const CqMessageBoxShown&)> responder) {
  std::lock_guard lock(fnState().m_mutex);
  fnState().m_responder = std::move(responder);
}

std::vector<CqMessageBoxShown> fnGetShownMessageBoxes() {
  std::lock_guard lock(fnState().m_mutex);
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
