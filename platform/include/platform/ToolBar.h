// The toolbar control as a model: buttons named by command id, enabled or
// not, switched by TB_ENABLEBUTTON (wParam the command id, lParam's low word
// the enable flag) or the framework's member that sends it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Window.h"

inline constexpr uint32_t TB_ENABLEBUTTON = WM_USER + 1;     // true when the button exists
inline constexpr uint32_t TB_ISBUTTONENABLED = WM_USER + 9;  // nonzero when it exists and is enabled

class CqToolBarCtrl : public CqWnd {
 public:
  bool fnCreate(uint32_t style, const CqRect& rect, CqWnd* parent);
  // Adds a button for the command at the end (a command has one button).
  void fnAddButton(int commandId, bool enabled = true);

  bool EnableButton(int commandId, bool enable = true) {
    return fnSendMessage(TB_ENABLEBUTTON, uintptr_t(commandId), enable ? 1 : 0) != 0;
  }
  bool IsButtonEnabled(int commandId) { return fnSendMessage(TB_ISBUTTONENABLED, uintptr_t(commandId)) != 0; }

  // The TB_ENABLEBUTTON requests received, oldest first (tests).
  struct Request {
    int m_nCommand;
    bool m_bEnable;
  };
  const std::vector<Request>& fnGetRequests() const { return m_requests; }
  void fnClearRequests() { m_requests.clear(); }

  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  struct Button {
    int m_nCommand;
    bool m_bEnabled;
  };
  Button* fnFind(int commandId);

  std::vector<Button> m_buttons;
  std::vector<Request> m_requests;
};
