// The command-update object: handed to whoever decides the state of one
// command's menu item or button before it is shown (ON_UPDATE_COMMAND_UI).
#pragma once

#include <optional>

class CqCmdUI {
 public:
  explicit CqCmdUI(unsigned id = 0) : m_nID(id) {}
  virtual ~CqCmdUI() = default;

  virtual void Enable(bool on = true) { m_enabled = on; }

  // The state asked for, or nothing when no one decided (the item is then
  // left as it was).
  std::optional<bool> fnGetEnabled() const { return m_enabled; }

  unsigned m_nID;

 private:
  std::optional<bool> m_enabled;
};
