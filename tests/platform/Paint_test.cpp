// Windows that draw: invalidation, the order of erasing and painting, each
// window's own surface and its place on the screen.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Gdi.h"
#include "platform/Window.h"

namespace {

constexpr uint32_t kRed = fnRgb(255, 0, 0);
constexpr uint32_t kBlue = fnRgb(0, 0, 255);
constexpr uint32_t kWhite = fnRgb(255, 255, 255);

// Logs the messages it gets and paints a colour over what it is asked to.
class CqPainter : public CqWnd {
 public:
  std::vector<std::string> m_log;
  uint32_t m_crPaint = kRed;
  std::vector<CqGdiRect> m_painted;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    switch (message) {
      case WM_ERASEBKGND: m_log.push_back("erase"); break;
      case WM_PAINT: m_log.push_back("paint"); break;
      case WM_TIMER: m_log.push_back("timer"); break;
      case WM_USER: m_log.push_back("user"); break;
      default: break;
    }
    return CqWnd::WindowProc(message, wParam, lParam);
  }
  void OnPaint() override {
    CqPaintDC dc(this);
    m_painted.push_back(dc.fnGetPaintRect());
    const CqRect c = fnGetClientRect();
    dc.fnFillSolidRect({c.left, c.top, c.right, c.bottom}, m_crPaint);  // clipped to the paint rectangle
  }
};

// The test clock and a small screen of its own for each test.
class Paint : public testing::Test {
 protected:
  Paint() { fnSetScreenMode(640, 480, 32); }
  ~Paint() override { fnResetScreen(); }
  // Shows the window and lets the loop paint it.
  static void fnShow(CqWnd& wnd, const CqRect& rect) {
    ASSERT_TRUE(wnd.fnCreate(u"w", WS_VISIBLE, rect));
    CqEventLoop::fnGet().fnPumpWaiting();
  }
  CqTestClock m_clock;
};

}  // namespace

TEST_F(Paint, InvalidationQueuesEraseThenPaintAfterPostedMessagesAndBeforeTimers) {
  CqPainter wnd;
  fnShow(wnd, {0, 0, 40, 30});
  EXPECT_EQ(wnd.m_log, (std::vector<std::string>{"erase", "paint"})) << "a window shown is painted";
  wnd.m_log.clear();

  wnd.fnSetTimer(1, 10);
  m_clock.fnAdvance(0);
  CqEventLoop::fnGet().fnSleep(10);  // the timer is due
  const CqRect a{0, 0, 5, 5}, b{10, 10, 20, 15};
  wnd.fnInvalidateRect(&a, false);
  wnd.fnInvalidateRect(&b, true);  // two invalidations, one paint of both
  wnd.fnPostMessage(WM_USER);
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(wnd.m_log, (std::vector<std::string>{"user", "erase", "paint", "timer"}));
  ASSERT_EQ(wnd.m_painted.size(), 2u);
  EXPECT_EQ(wnd.m_painted[1], (CqGdiRect{0, 0, 20, 15}));
  EXPECT_FALSE(wnd.fnGetUpdateRect(nullptr));
  wnd.fnKillTimer(1);

  // Without erasing only WM_PAINT comes; UpdateWindow paints at once.
  wnd.m_log.clear();
  wnd.fnInvalidate(false);
  wnd.fnUpdateWindow();
  EXPECT_EQ(wnd.m_log, std::vector<std::string>{"paint"});
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(wnd.m_log, std::vector<std::string>{"paint"}) << "nothing left to paint";
}

TEST_F(Paint, AWindowDrawsIntoItsOwnSurfaceOnlyWhereItIsInvalid) {
  CqPainter wnd;
  fnShow(wnd, {0, 0, 40, 30});
  const CqDib& pixels = wnd.fnGetSurface();
  ASSERT_EQ(pixels.fnGetWidth(), 40);
  ASSERT_EQ(pixels.fnGetHeight(), 30);
  EXPECT_EQ(pixels.fnGetPixel(0, 0), kRed);
  EXPECT_EQ(pixels.fnGetPixel(39, 29), kRed);

  // Only the invalid part is painted again; erasing comes first.
  wnd.m_crPaint = kBlue;
  const CqRect part{10, 10, 20, 20};
  wnd.fnInvalidateRect(&part, true);
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(wnd.fnGetSurface().fnGetPixel(10, 10), kBlue);
  EXPECT_EQ(wnd.fnGetSurface().fnGetPixel(19, 19), kBlue);
  EXPECT_EQ(wnd.fnGetSurface().fnGetPixel(20, 20), kRed);
  EXPECT_EQ(wnd.fnGetSurface().fnGetPixel(9, 10), kRed);

  // A plain window erases to its background colour.
  CqWnd plain;
  fnShow(plain, {100, 100, 110, 105});
  EXPECT_EQ(plain.fnGetSurface().fnGetPixel(5, 2), kWhite);
  EXPECT_EQ(fnGetScreen().fnGetPixel(105, 102), kWhite);
}

TEST_F(Paint, AHiddenWindowWaitsAndShowingPaintsItsVisibleChildrenToo) {
  CqPainter parent, shownChild, hiddenChild;
  ASSERT_TRUE(parent.fnCreate(u"p", 0, {0, 0, 100, 100}));
  ASSERT_TRUE(shownChild.fnCreate(u"", WS_CHILD | WS_VISIBLE, {10, 10, 30, 30}, &parent));
  ASSERT_TRUE(hiddenChild.fnCreate(u"", WS_CHILD, {40, 40, 60, 60}, &parent));
  parent.fnInvalidate();
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_TRUE(parent.m_log.empty());
  EXPECT_TRUE(shownChild.m_log.empty());
  parent.fnShowWindow(SW_SHOW);
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(parent.m_log, (std::vector<std::string>{"erase", "paint"}));
  EXPECT_EQ(shownChild.m_log, (std::vector<std::string>{"erase", "paint"}));
  EXPECT_TRUE(hiddenChild.m_log.empty());
}

TEST_F(Paint, AChildsDeviceContextDrawsAtItsPlaceOnTheScreen) {
  CqWnd top, panel, button;
  top.fnSetBackgroundColor(kWhite);
  ASSERT_TRUE(top.fnCreate(u"top", WS_VISIBLE, {100, 50, 300, 250}));
  ASSERT_TRUE(panel.fnCreate(u"", WS_CHILD | WS_VISIBLE, {20, 30, 120, 130}, &top));
  ASSERT_TRUE(button.fnCreate(u"", WS_CHILD | WS_VISIBLE, {5, 5, 25, 15}, &panel));
  CqEventLoop::fnGet().fnPumpWaiting();
  {
    CqDC dc(&button);
    dc.fnFillSolidRect({0, 0, 2, 2}, kBlue);
    dc.fnSetPixel(19, 9, kRed);
  }
  EXPECT_EQ(button.fnGetSurface().fnGetPixel(0, 0), kBlue);
  EXPECT_EQ(fnGetScreen().fnGetPixel(125, 85), kBlue);
  EXPECT_EQ(fnGetScreen().fnGetPixel(144, 94), kRed);
  EXPECT_EQ(fnGetScreen().fnGetPixel(124, 84), kWhite) << "the panel around it";
  EXPECT_EQ(panel.fnGetSurface().fnGetPixel(5, 5), kWhite) << "the parent's own pixels stay its own";

  // A child partly outside its parent shows only inside it; the parent
  // repaints where it was.
  button.fnMoveWindow(95, 95, 20, 20);
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(fnGetScreen().fnGetPixel(125, 85), kWhite);
  {
    CqDC dc(&button);
    dc.fnFillSolidRect({0, 0, 20, 20}, kBlue);
  }
  EXPECT_EQ(fnGetScreen().fnGetPixel(120 + 99, 80 + 99), kBlue);
  EXPECT_EQ(fnGetScreen().fnGetPixel(120 + 100, 80 + 100), kWhite) << "outside the panel: the top window";

  // Drawing through a context of a window that went does nothing.
  auto gone = std::make_unique<CqWnd>();
  ASSERT_TRUE(gone->fnCreate(u"", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, &top));
  CqDC dc(gone.get());
  gone.reset();
  dc.fnFillSolidRect({0, 0, 10, 10}, kRed);
  EXPECT_EQ(dc.fnGetSurface(), nullptr);
}

TEST_F(Paint, AnotherThreadsInvalidationReachesTheInterfaceThread) {
  CqPainter wnd;
  fnShow(wnd, {0, 0, 10, 10});
  wnd.m_log.clear();
  std::thread worker([&] { wnd.fnInvalidate(false); });
  worker.join();
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(wnd.m_log, std::vector<std::string>{"paint"});
}

// A window only ever filled with one colour (a background erased, a whole
// fill) shows that colour on the screen at every screen depth; drawing on
// it afterwards keeps the colour around what is drawn, and a window drawn
// on after it grew keeps the colour where it was and its background
// elsewhere.
TEST_F(Paint, AWindowOfOneColourShowsItAndKeepsItWhenDrawnOnOrResized) {
  for (unsigned bits : {8u, 16u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    fnSetScreenMode(640, 480, bits);
    const CqDib& screen = fnGetScreen();
    // A colour as the screen's layout holds it.
    auto shown = [&screen](uint32_t color) { return screen.fnRawToColor(screen.fnToRaw(color)); };
    const uint32_t blue = shown(kBlue), white = shown(kWhite), red = shown(kRed);
    CqWnd wnd;
    wnd.fnSetBackgroundColor(kBlue);
    fnShow(wnd, {100, 100, 140, 130});
    for (const auto& [x, y] : {std::pair{100, 100}, {139, 129}}) EXPECT_EQ(screen.fnGetPixel(x, y), blue);
    EXPECT_NE(screen.fnGetPixel(140, 130), blue) << "outside it the screen is as it was";
    {
      CqDC dc(&wnd);
      dc.fnFillSolidRect({0, 0, 40, 30}, kWhite);
    }
    EXPECT_EQ(screen.fnGetPixel(120, 115), white);
    {
      CqDC dc(&wnd);
      dc.fnSetPixel(5, 6, kRed);
    }
    EXPECT_EQ(screen.fnGetPixel(105, 106), red);
    EXPECT_EQ(screen.fnGetPixel(106, 106), white);
    EXPECT_EQ(wnd.fnGetSurface().fnGetPixel(39, 29), white);

    // Filled whole again, grown, and drawn on before it repaints.
    {
      CqDC dc(&wnd);
      dc.fnFillSolidRect({-5, -5, 50, 50}, kRed);
    }
    wnd.fnSetBackgroundColor(kWhite);
    wnd.fnMoveWindow(100, 100, 60, 40);
    {
      CqDC dc(&wnd);
      dc.fnSetPixel(59, 0, kBlue);
    }
    const CqDib& pixels = wnd.fnGetSurface();
    ASSERT_EQ(pixels.fnGetWidth(), 60);
    EXPECT_EQ(pixels.fnGetPixel(39, 29), red);
    EXPECT_EQ(pixels.fnGetPixel(40, 29), white);
    EXPECT_EQ(pixels.fnGetPixel(39, 30), white);
    EXPECT_EQ(pixels.fnGetPixel(59, 0), blue);
    EXPECT_EQ(screen.fnGetPixel(159, 100), blue);
    wnd.DestroyWindow();
    CqEventLoop::fnGet().fnPumpWaiting();
  }
}
