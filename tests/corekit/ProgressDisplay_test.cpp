/*
 * Checks CqProgressDisplay, which draws a percentage figure, an optional Esc hint and an inverted
 * bar into the main frame's message bar, or moves a CqProgressCtrl when given one. The fixture
 * builds a 600-pixel frame and reads the results from the bar's recorded surface: the drawn texts
 * and the pixels of row 10. A draw that would change nothing is skipped, which the tests detect by
 * marking a pixel and seeing whether it survives. Aborts come from fnIsAborted, which looks at the
 * Esc key state and at queued key messages. Once aborted, the display draws nothing until the flag
 * is asked for again.
 */
#include "corekit/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Frame.h"
#include "platform/Keyboard.h"
#include "platform/ProgressCtrl.h"
#include "platform/Screen.h"
#include "platform/TextMetrics.h"

namespace {

constexpr uint32_t kFace = 0xF0F0F0;      // COLOR_BTNFACE
constexpr uint32_t kInverted = 0x0F0F0F;  // COLOR_BTNFACE inverted

// A 600 × 400 main frame with a 20-pixel message bar. The display's area is
// x 6-594 (the whole height: 16-pixel text plus 2 above and below); the
// figure's box is 34 wide ("100%" is 28), so the bar runs from x 46 to 594,
// 548 pixels.
class ProgressDisplayTest : public ::testing::Test {
 protected:
  // The frame is registered as the main window because the display finds its message bar through
  // it; the pump paints "Ready" first, so tests can see the display erase it and the bar restore
  // it.
  void SetUp() override {
    ASSERT_TRUE(m_frame.fnCreate(u"Frame", WS_VISIBLE, {0, 0, 600, 400}));
    ASSERT_TRUE(m_frame.fnCreateMessageBar(20));
    m_frame.fnGetStatusBar().fnSetWindowText(u"Ready");
    CqEventLoop::fnGet().fnSetMainWindow(m_frame.fnGetSafeHwnd());
    CqEventLoop::fnGet().fnPumpWaiting();
  }
  // Releases every held key and drains queued key messages, so an Esc left over from one test
  // cannot abort a display in the next.
  void TearDown() override {
    fnReleaseAllKeys();
    while (CqEventLoop::fnGet().fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST)) {
    }
  }

  const CqDib& fnBar() { return m_frame.fnGetStatusBar().fnGetSurface(); }
  // Lists the texts the bar's surface holds right now, in the order the surface keeps them; the
  // display's first draw wipes earlier ones such as "Ready".
  std::vector<std::u16string> fnTexts() {
    std::vector<std::u16string> texts;
    for (const auto& t : fnBar().fnGetTexts()) texts.push_back(t.m_strText);
    return texts;
  }
  const CqDrawnText* fnFind(std::u16string_view text) {
    for (const auto& t : fnBar().fnGetTexts())
      if (t.m_strText == text) return &t;
    return nullptr;
  }
  // The first x of the inverted run along row 10, and its length.
  std::pair<int, int> fnInvertedRun() {
    // Every pixel of the row must be either the inverted or the face colour; first stays -1 and
    // length 0 when nothing is inverted, as after the display has erased its area.
    int first = -1, length = 0;
    for (int x = 0; x < fnBar().fnGetWidth(); ++x) {
      const uint32_t c = fnBar().fnGetPixel(x, 10);
      if (c == kInverted) {
        if (first < 0) first = x;
        ++length;
      } else {
        EXPECT_EQ(c, kFace) << "x " << x;
      }
    }
    return {first, length};
  }
  // Marks the surface, so that a later drawing shows.
  void fnMark() { const_cast<CqDib&>(fnBar()).fnSetPixel(300, 10, 0x123456); }
  // True only while no redraw has repainted (300, 10) since fnMark; that point lies inside the
  // bar's span, and 0x123456 is neither the face nor the inverted colour.
  bool fnMarked() { return fnBar().fnGetPixel(300, 10) == 0x123456; }

  CqFrameWnd m_frame;
};

}  // namespace

TEST_F(ProgressDisplayTest, ShowsTheFigureTheHintAndAnInvertedBar) {
  ASSERT_NE(fnFind(u"Ready"), nullptr);
  CqProgressDisplay display;
  // The flag starts true, so the check proves the draw writes false when no abort is pending.
  bool aborted = true;
  display.fnDrawStatus(25, &aborted);
  EXPECT_FALSE(aborted);
  // The first drawing erased the bar's own text.
  EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{u"25%", u"Press Esc to abort..."}));
  const CqDrawnText* figure = fnFind(u"25%");
  // The figure box spans x 6 to 40, the 34 pixels that fit "100%", with the text centred and drawn
  // without a background.
  EXPECT_EQ(figure->m_rect, (CqGdiRect{6, 0, 40, 20}));
  EXPECT_EQ(figure->m_nFormat, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EXPECT_TRUE(figure->m_bTransparent);
  const CqDrawnText* hint = fnFind(u"Press Esc to abort...");
  // The hint starts at x 52, 6 pixels past the bar's start at 46, and is 21 characters of 7 pixels
  // each, 147 wide.
  EXPECT_EQ(hint->m_rect, (CqGdiRect{52, 0, 52 + 21 * 7, 20}));
  EXPECT_EQ(hint->m_nFormat, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  // At 25% the inverted run starts at the bar's start, x 46, and is 548 × 25 / 100 = 137 pixels
  // long.
  EXPECT_EQ(fnInvertedRun(), std::make_pair(46, 548 * 25 / 100));

  // Without a flag the hint is not drawn.
  display.fnDrawStatus(50, nullptr);
  EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{u"50%"}));
  // At 50% the run is 548 / 2 = 274 pixels; the hint is gone because no abort flag was passed.
  EXPECT_EQ(fnInvertedRun(), std::make_pair(46, 274));
}

TEST_F(ProgressDisplayTest, CapsAtAHundredAndDrawsEachPercentageOnce) {
  CqProgressDisplay display;
  // 150 is capped to 100 and fills all 548 pixels; the later calls with 100 and with 200, also
  // capped, redraw nothing, so the mark survives.
  display.fnDrawStatus(150, nullptr);
  EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{u"100%"}));
  EXPECT_EQ(fnInvertedRun(), std::make_pair(46, 548));
  fnMark();
  display.fnDrawStatus(100, nullptr);
  display.fnDrawStatus(200, nullptr);
  EXPECT_TRUE(fnMarked());

  CqProgressDisplay second;
  second.fnDrawStatus(7, nullptr);
  fnMark();
  // A new display shows the same rule at 7: five identical calls keep the mark, and only the
  // change to 8 redraws.
  for (int i = 0; i < 5; ++i) second.fnDrawStatus(7, nullptr);
  EXPECT_TRUE(fnMarked());
  second.fnDrawStatus(8, nullptr);
  EXPECT_FALSE(fnMarked());
}

TEST_F(ProgressDisplayTest, MapsPercentagesIntoTheRange) {
  struct Case {
    UINT min, max, percent;
    std::u16string figure;
  };
  // Large and reversed ranges are computed without wrapping.
  const Case cases[] = {
      {0, 50, 50, u"25%"},
      {10, 20, 50, u"15%"},
      {100, 0, 25, u"75%"},
      {0, 0xFFFFFFFFu, 50, u"2147483647%"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 30, u"4294967295%"},
  };
  // The figure is min + (max − min) × percent / 100 with the fraction dropped: 10 + 10 × 50 / 100
  // = 15, the reversed range 100..0 at 25 gives 100 − 25 = 75, 0..4294967295 at 50 gives
  // 2147483647, and a one-value range shows that value.
  for (const Case& c : cases) {
    CqProgressDisplay display;
    display.fnSetRange(c.min, c.max);
    // Both outputs start at 1, so the checks prove fnGetRange writes them.
    UINT min = 1, max = 1;
    display.fnGetRange(min, max);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    display.fnDrawStatus(c.percent, nullptr);
    EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{c.figure})) << c.min << "-" << c.max;
  }
  // Range 0..50 at 50% maps to 25, and the bar shows that value out of 100: 548 / 4 = 137 pixels.
  CqProgressDisplay quarter;
  quarter.fnSetRange(0, 50);
  quarter.fnDrawStatus(50, nullptr);
  EXPECT_EQ(fnInvertedRun(), std::make_pair(46, 548 / 4));
}

TEST_F(ProgressDisplayTest, EscAbortsAndTheAbortStaysUntilAskedAgain) {
  CqProgressDisplay display;
  display.fnDrawStatus(10, nullptr);
  fnMark();
  bool aborted = false;
  {
    // CqScopedKeyDown holds Esc down for this block; a negative key state means pressed.
    CqScopedKeyDown esc(VK_ESCAPE);
    EXPECT_LT(fnGetKeyState(VK_ESCAPE), 0);
    // With Esc down the call reports the abort and draws nothing, so the mark set after the draw
    // at 10% remains.
    display.fnDrawStatus(20, &aborted);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(fnMarked());
  }
  display.fnDrawStatus(30, nullptr);  // still aborted: no flag asked
  EXPECT_TRUE(fnMarked());
  // Asking again with a flag after the release clears the abort, and the draw at 40% goes ahead.
  display.fnDrawStatus(40, &aborted);  // Esc released
  EXPECT_FALSE(aborted);
  EXPECT_FALSE(fnMarked());
  EXPECT_NE(fnFind(u"40%"), nullptr);
}

TEST_F(ProgressDisplayTest, KeystrokesAreTakenOutUpToAnEscPress) {
  CqEventLoop& loop = CqEventLoop::fnGet();
  const CqHwnd h = m_frame.fnGetSafeHwnd();
  loop.fnPostMessage(h, WM_KEYDOWN, 'A');
  loop.fnPostMessage(h, WM_USER + 7);
  loop.fnPostMessage(h, WM_CHAR, 'a');
  loop.fnPostMessage(h, WM_KEYUP, 'A');
  CqProgressDisplay display;
  bool aborted = true;
  // The draw takes out the queued keystrokes that come before any Esc press and leaves other
  // messages queued.
  display.fnDrawStatus(5, &aborted);
  EXPECT_FALSE(aborted);
  // The keystrokes are gone, the other message stays.
  auto next = loop.fnRemoveMessage(0, 0xFFFF);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->m_nMessage, WM_USER + 7u);
  EXPECT_FALSE(loop.fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST));

  // An Esc key press among them aborts; what follows it stays queued.
  loop.fnPostMessage(h, WM_KEYDOWN, 'B');
  loop.fnPostMessage(h, WM_KEYDOWN, VK_ESCAPE);
  loop.fnPostMessage(h, WM_KEYUP, VK_ESCAPE);
  // Removal stops right after the Esc key press: the earlier 'B' press is gone, while the Esc
  // release is still queued.
  display.fnDrawStatus(6, &aborted);
  EXPECT_TRUE(aborted);
  next = loop.fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->m_nMessage, WM_KEYUP);
  EXPECT_FALSE(loop.fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST));

  // A typed Esc character aborts as well; an Esc key release does not.
  loop.fnPostMessage(h, WM_KEYUP, VK_ESCAPE);
  // fnIsAborted alone reads the queue too: a queued Esc release is no abort, but a queued Esc
  // character is.
  EXPECT_FALSE(display.fnIsAborted());
  loop.fnPostMessage(h, WM_CHAR, VK_ESCAPE);
  EXPECT_TRUE(display.fnIsAborted());
}

TEST_F(ProgressDisplayTest, DestroyingErasesTheAreaAndTheBarRepaintsItself) {
  {
    CqProgressDisplay display;
    display.fnDrawStatus(60, nullptr);
    EXPECT_NE(fnFind(u"60%"), nullptr);
  }
  // Leaving the scope erased the display's area, with no texts and no inverted pixels left, and
  // marked the bar for repaint; the pump then brings "Ready" back.
  EXPECT_TRUE(fnTexts().empty());
  EXPECT_EQ(fnInvertedRun(), std::make_pair(-1, 0));
  EXPECT_TRUE(m_frame.fnGetStatusBar().fnGetUpdateRect(nullptr));
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{u"Ready"}));
}

TEST_F(ProgressDisplayTest, ADerivedDisplayDecidesWhatAborts) {
  class CqAlwaysAbort : public CqProgressDisplay {
   public:
    bool fnIsAborted() const override { return true; }
  };
  CqAlwaysAbort display;
  bool aborted = false;
  // fnDrawStatus consults the overridden fnIsAborted, so this display reports an abort at once and
  // draws nothing, leaving "Ready" on the bar.
  display.fnDrawStatus(50, &aborted);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{u"Ready"}));
}

TEST_F(ProgressDisplayTest, SilentWithoutAMessageBarOrWhenTheBarGoes) {
  CqFrameWnd bare;
  ASSERT_TRUE(bare.fnCreate(u"Bare", 0, {0, 0, 300, 200}));
  // A frame without a message bar becomes the main window, so drawing finds no bar to use.
  CqEventLoop::fnGet().fnSetMainWindow(bare.fnGetSafeHwnd());
  {
    CqProgressDisplay display;
    bool aborted = true;
    display.fnDrawStatus(50, &aborted);
    EXPECT_FALSE(aborted);  // the abort test still answers
    display.fnClearStatus();
  }
  CqWnd plain;
  ASSERT_TRUE(plain.fnCreate(u"Plain", 0, {0, 0, 300, 200}));
  // With a plain window, not a frame, as the main window, both constructor forms draw nothing, and
  // m_frame's bar still shows "Ready".
  CqEventLoop::fnGet().fnSetMainWindow(plain.fnGetSafeHwnd());
  { CqProgressDisplay(true).fnDrawStatus(50, nullptr); }
  { CqProgressDisplay(false).fnDrawStatus(50, nullptr); }
  EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{u"Ready"}));

  // A bar destroyed during the operation is left alone.
  CqEventLoop::fnGet().fnSetMainWindow(m_frame.fnGetSafeHwnd());
  CqProgressDisplay display;
  display.fnDrawStatus(10, nullptr);
  m_frame.fnGetStatusBar().DestroyWindow();
  display.fnDrawStatus(20, nullptr);
}

TEST_F(ProgressDisplayTest, AControlFollowsThePercentageWithoutText) {
  CqProgressCtrl control;
  ASSERT_TRUE(control.fnCreate(WS_CHILD | WS_VISIBLE, {10, 10, 210, 30}, &m_frame));
  control.SetRange32(0, 1000);
  control.SetPos(700);
  {
    // Given a control, the constructor sets its range to 0..100 and its position to 0, replacing
    // the 0..1000 and 700 set above.
    CqProgressDisplay display(&control);
    int lo = -1, hi = -1;
    control.GetRange(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    EXPECT_EQ(control.GetPos(), 0);
    bool aborted = true;
    display.fnDrawStatus(42, &aborted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(control.GetPos(), 42);
    // Range 0..50 at 50% gives the value 25, which becomes the control's position.
    display.fnSetRange(0, 50);
    display.fnDrawStatus(50, &aborted);
    EXPECT_EQ(control.GetPos(), 25);
    const size_t sent = control.fnGetReceived().size();
    // Repeating 50% sends the control no message, like the bar's skip of identical draws.
    display.fnDrawStatus(50, &aborted);
    EXPECT_EQ(control.fnGetReceived().size(), sent);
    // 150% is capped to 100, the top of the 0..50 range, so the position becomes 50.
    display.fnDrawStatus(150, nullptr);
    EXPECT_EQ(control.GetPos(), 50);
  }
  // Nothing of it reached the message bar.
  EXPECT_EQ(fnTexts(), (std::vector<std::u16string>{u"Ready"}));
  const auto& received = control.fnGetReceived();
  // After the two messages from the setup calls above, the constructor's range, packed as low 0
  // and high 100, and then its position 0 follow.
  ASSERT_GE(received.size(), 4u);
  EXPECT_EQ(received[2].m_nMessage, PBM_SETRANGE);
  EXPECT_EQ(received[2].m_lParam, fnMakeLParam(0, 100));
  EXPECT_EQ(received[3].m_nMessage, PBM_SETPOS);
  EXPECT_EQ(received[3].m_wParam, 0u);
}
