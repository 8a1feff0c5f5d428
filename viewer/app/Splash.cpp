#include "app/Splash.h"

#include "platform/EventLoop.h"

namespace {

// The splash switch and the one splash that is up: process-wide, as the
// window they describe.
bool g_bSplashEnabled = true;
CSplashWnd* g_pSplash = nullptr;

}  // namespace

void CSplashWnd::EnableSplashScreen(bool enable) { g_bSplashEnabled = enable; }

CSplashWnd* CSplashWnd::fnGetCurrent() { return g_pSplash; }

bool CSplashWnd::ShowSplashScreen(int timeoutMs, int bitmapId, CqWnd* owner) {
  (void)bitmapId;  // the picture is drawn by the front end, if any
  if (!g_bSplashEnabled || g_pSplash) return false;
  auto* splash = new CSplashWnd;  // deletes itself once its window is gone
  g_pSplash = splash;
  if (!splash->fnCreate(u"", WS_POPUP | WS_VISIBLE, {0, 0, kWidth, kHeight}, owner)) {
    delete splash;
    return false;
  }
  splash->fnCenterOnScreen();
  splash->fnSetTimer(1, static_cast<uint32_t>(timeoutMs));
  return true;
}

bool CSplashWnd::PreTranslateAppMessage(const CqMsg& msg) {
  if (!g_pSplash) return false;
  switch (msg.m_nMessage) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      HideSplashScreen();
      return true;
    default:
      return false;
  }
}

void CSplashWnd::HideSplashScreen() {
  if (!g_pSplash) return;
  g_pSplash->DestroyWindow();  // the object goes in PostNcDestroy
}

CSplashWnd::~CSplashWnd() {
  if (g_pSplash == this) g_pSplash = nullptr;
}

void CSplashWnd::OnTimer(uintptr_t id) {
  if (id == 1) HideSplashScreen();
}

void CSplashWnd::PostNcDestroy() { delete this; }
