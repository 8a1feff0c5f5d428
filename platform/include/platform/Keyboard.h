// The keyboard's state as the program reads it.
//
// There is no keyboard: whoever drives the program (a test, the driver)
// presses and releases keys here, and GetKeyState / GetAsyncKeyState report
// it. A key that is down reads with the high bit set (a negative value).
// Keyboard messages are queued as any other message (WM_KEYDOWN, WM_CHAR...)
// and are taken out with CqEventLoop::fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST).
#pragma once

#include <cstdint>

// Any thread. Codes outside 0-255 are ignored (read as up).
void fnSetKeyDown(int virtualKey, bool down);
// Releases every key.
void fnReleaseAllKeys();
int16_t fnGetKeyState(int virtualKey);
int16_t fnGetAsyncKeyState(int virtualKey);

// Presses a key for its lifetime (tests).
class CqScopedKeyDown {
 public:
  explicit CqScopedKeyDown(int virtualKey) : m_nKey(virtualKey) { fnSetKeyDown(m_nKey, true); }
  ~CqScopedKeyDown() { fnSetKeyDown(m_nKey, false); }
  CqScopedKeyDown(const CqScopedKeyDown&) = delete;
  CqScopedKeyDown& operator=(const CqScopedKeyDown&) = delete;

 private:
  int m_nKey;
};
