// The splash window shown while the main window starts: a popup of the
// splash picture's size, centred over its owner, closed by its timer or by
// the first key or mouse press anywhere in the program (that press goes no
// further).
#pragma once

#include "platform/Window.h"

class CSplashWnd : public CqWnd {
 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 191;

  // The framework's switch "/nologo" clears it.
  static void EnableSplashScreen(bool enable);
  // False when splashes are off, one is up already or the window cannot be
  // made.
  static bool ShowSplashScreen(int timeoutMs, int bitmapId, CqWnd* owner);
  // Takes a key or mouse press while a splash is up: closes the splash and
  // swallows the press.
  static bool PreTranslateAppMessage(const CqMsg& msg);
  static void HideSplashScreen();
  // The splash that is up, or null.
  static CSplashWnd* fnGetCurrent();

  ~CSplashWnd() override;
  void OnTimer(uintptr_t id) override;
  void PostNcDestroy() override;

 private:
  CSplashWnd() = default;
};
