/*
 * Shows progress either in a progress control, whose range is set to 0..100, or drawn by hand into
 * the main frame's status bar. The status-bar constructor measures the bar, picks a font and makes
 * an off-screen bitmap. fnDrawStatus maps each percentage onto m_nMin..m_nMax, paints the figure,
 * the Esc hint and an inverted bar into that bitmap, and copies it onto the bar. Escape, seen
 * through key states or queued key messages, marks the display aborted, after which nothing is
 * drawn; the destructor erases the drawing and invalidates the bar.
 */
#include "corekit/ProgressDisplay.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Resources.h"
#include "platform/EventLoop.h"
#include "platform/Frame.h"
#include "platform/Gdi.h"
#include "platform/Keyboard.h"
#include "platform/ProgressCtrl.h"
#include "platform/Screen.h"
#include "platform/StatusBar.h"
#include "platform/Text.h"
#include "platform/TextMetrics.h"

namespace {

constexpr UINT kNone = UINT(-1);
constexpr size_t kMaxHintLength = 64;

CqStatusBar* fnAsBar(CqWnd* wnd) { return dynamic_cast<CqStatusBar*>(wnd); }

}  // namespace

CqProgressDisplay::CqProgressDisplay(bool statusBar) {
  if (!statusBar) return;
  auto* frame = dynamic_cast<CqFrameWnd*>(fnGetMainWnd());
  CqStatusBar* bar = frame ? fnAsBar(frame->GetMessageBar()) : nullptr;
  if (!bar) return;
  const CqRect client = bar->fnGetClientRect();
  const int w = client.fnWidth(), h = client.fnHeight();
  // Inset 6 pixels at each side; the height is set from the font below.
  m_rcBar = {6, 0, w - 6, h};
  CqLogFont logFont;
  if (fnGetIconTitleLogFont(logFont)) {
    m_font = std::make_unique<CqFont>();
    if (!m_font->fnCreateFontIndirect(logFont)) m_font.reset();
  }
  const int font = m_font ? m_font->fnGetId() : kMessageFont;
  const int t = fnGetTextMetrics(font).tmHeight;
  const CqSize hundred = fnGetTextExtent(u"100%", font);
  // Centred on one text line with 2 pixels of margin, kept inside the client: h 20 and text height
  // 14 give 3..17, then 1..19.
  m_rcBar.top = (h - t) / 2;
  m_rcBar.bottom = m_rcBar.top + t;
  m_rcBar.top = std::max(m_rcBar.top - 2, 0);
  m_rcBar.bottom = std::min(m_rcBar.bottom + 2, h);
  // Wide enough for "100%" plus 6 pixels, in bitmap coordinates.
  m_rcText = {0, 0, hundred.cx + 6, m_rcBar.bottom - m_rcBar.top};
  // The off-screen image of the area; a bar too small for one leaves the
  // display silent.
  const int bw = m_rcBar.right - m_rcBar.left, bh = m_rcBar.bottom - m_rcBar.top;
  if (bw <= 0 || bh <= 0) return;
  try {
    m_bitmap = std::make_unique<CqBitmap>();
    m_bitmap->fnCreateCompatibleBitmap(bw, bh);
  } catch (const CqMemoryException&) {
    m_bitmap.reset();
    return;
  }
  // The bar is kept only once the bitmap exists, so drawing never runs without one.
  m_pStatusBar = bar;
  // The handle is kept to tell later whether it still names this same window object.
  m_nBarHandle = uint64_t(bar->fnGetSafeHwnd());
  m_nLastPercent = kNone;
}

CqProgressDisplay::CqProgressDisplay(CqProgressCtrl* control) : m_pProgressCtrl(control) {
  if (!control) return;
  control->fnSendMessage(PBM_SETRANGE, 0, fnMakeLParam(0, 100));
  control->fnSendMessage(PBM_SETPOS, 0);
}

CqProgressDisplay::~CqProgressDisplay() {
  fnClearStatus();
  if (CqStatusBar* bar = fnAsBar(fnStatusBar())) bar->fnInvalidate(false);
}

CqWnd* CqProgressDisplay::fnStatusBar() const {
  // A bar whose handle no longer maps to the stored object counts as gone.
  if (!m_pStatusBar || CqWnd::fnFromHandle(CqHwnd{m_nBarHandle}) != m_pStatusBar) return nullptr;
  return m_pStatusBar;
}

void CqProgressDisplay::fnClearStatus() const {
  CqStatusBar* bar = fnAsBar(fnStatusBar());
  if (!bar) return;
  auto dc = bar->fnGetDC();
  // The bar erases its own background into its DC, wiping the last drawing.
  if (dc) bar->fnSendMessage(WM_ERASEBKGND, reinterpret_cast<uintptr_t>(dc.get()));
}

bool CqProgressDisplay::fnIsAborted() const {
  if (fnGetKeyState(VK_ESCAPE) < 0 || fnGetAsyncKeyState(VK_ESCAPE) < 0) return true;
  // Only the interface thread has a message queue to look into.
  CqEventLoop& loop = CqEventLoop::fnGet();
  if (!loop.fnIsInterfaceThread()) return false;
  // Every keyboard message in the queue is removed while looking, not only Escape.
  while (auto msg = loop.fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST)) {
    if ((msg->m_nMessage == WM_KEYDOWN || msg->m_nMessage == WM_CHAR) && msg->m_wParam == VK_ESCAPE) return true;
  }
  return false;
}

void CqProgressDisplay::fnDrawStatus(UINT percent, bool* abort) {
  if (abort) {
    // Once aborted, the flag stays set, so later calls made without abort draw nothing either.
    m_bAborted = fnIsAborted();
    *abort = m_bAborted;
  }
  if (m_bAborted) return;
  if (!m_pStatusBar && !m_pProgressCtrl) return;
  percent = std::min(percent, 100u);
  // Values above 100 are drawn as 100, and a repeat of the last drawn percentage draws nothing.
  if (percent == m_nLastPercent) return;
  // In 64 bits: no wrap for large ranges, and a range whose maximum lies
  // below its minimum counts down.
  const int64_t v = (int64_t(m_nMax) - int64_t(m_nMin)) * int64_t(percent) / 100 + int64_t(m_nMin);

  if (m_pProgressCtrl) {
    m_pProgressCtrl->fnSendMessage(PBM_SETPOS, uintptr_t(int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))));
  } else {
    CqStatusBar* bar = fnAsBar(fnStatusBar());
    if (!bar) {
      // A vanished bar or a failed DC turns the display off for every later call.
      m_pStatusBar = nullptr;
      return;
    }
    // The first drawing erases the bar's own text before painting.
    if (m_nLastPercent == kNone) fnClearStatus();
    auto barDC = bar->fnGetDC();
    auto mem = barDC ? CqDC::fnCreateCompatibleDC(barDC.get()) : nullptr;
    if (!mem) {
      m_pStatusBar = nullptr;
      return;
    }
    mem->fnSelectBitmap(m_bitmap.get());
    if (m_font) mem->fnSelectFont(m_font->fnGetId());
    const int bw = m_rcBar.right - m_rcBar.left, bh = m_rcBar.bottom - m_rcBar.top;
    mem->fnFillSolidRect({0, 0, bw, bh}, fnGetSysColor(COLOR_BTNFACE));
    mem->fnSetBkMode(TRANSPARENT);

    char figure[32];
    // The figure is the mapped value v, not the percentage, followed by %.
    std::snprintf(figure, sizeof figure, "%" PRId64 "%%", v);
    CqGdiRect text{m_rcText.left, m_rcText.top, m_rcText.right, m_rcText.bottom};
    mem->fnDrawText(fnUtf8ToUtf16(figure), text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);

    if (abort) {
      std::u16string hint = fnUtf8ToUtf16(fnLoadCorekitString(kIdsPressEsc));
      // The truncation counts UTF-16 units.
      if (hint.size() > kMaxHintLength) hint.resize(kMaxHintLength);
      const int left = m_rcText.right + 12;
      CqGdiRect box{left, 0, left + fnGetTextExtent(hint, mem->fnGetFont()).cx, bh};
      mem->fnDrawText(hint, box, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }

    // The bar covers the hint as far as the progress goes; the figure stays plain.
    const int barLeft = m_rcText.right + 6;
    const int64_t barWidth = std::max(bw - barLeft, 0);
    const int64_t shown = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    // For a bar 200 pixels wide, v 50 inverts the first 100 pixels; values outside 0..100 are held
    // to the bar's ends.
    const int64_t done = std::clamp<int64_t>(barWidth * shown / 100, 0, barWidth);
    if (done > 0) mem->fnInvertRect({barLeft, 0, barLeft + int(done), bh});

    barDC->fnBitBlt(m_rcBar.left, m_rcBar.top, bw, bh, mem.get(), 0, 0, kSrcCopy);
    // The bitmap is deselected before the memory DC goes away.
    mem->fnSelectBitmap(nullptr);
  }
  // Recorded only after the drawing reached the bar or the control.
  m_nLastPercent = percent;
}
