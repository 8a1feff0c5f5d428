/*
 * Tests the platform's fixed text metrics and text drawing, the progress control painted with
 * them, and keyboard state together with the event loop's queue. The default font measures 7 per
 * narrow UTF-16 unit and 14 per wide one, at height 16. fnDrawText records each string on the
 * selected DIB with its rect and colour. Inverting keeps these records, fnBitBlt copies them
 * offset to the target, and painting over a record's rect removes it. The progress control's
 * position and range are checked through its methods and messages, then through the pixels it
 * paints.
 */
#include "platform/TextMetrics.h"

#include <gtest/gtest.h>

#include "platform/Gdi.h"
#include "platform/Keyboard.h"
#include "platform/ProgressCtrl.h"
#include "platform/Screen.h"

TEST(TextMetrics, FixedDocumentedNumbers) {
  const CqTextMetric tm = fnGetTextMetrics();
  EXPECT_EQ(tm.tmHeight, 16);
  EXPECT_EQ(tm.tmAscent, 13);
  EXPECT_EQ(tm.tmDescent, 3);
  EXPECT_EQ(tm.tmAveCharWidth, 7);
  struct Case {
    std::u16string text;
    int cx;
  };
  const Case cases[] = {
      {u"", 0},           {u"100%", 28},        {u"Press Esc to abort...", 147},
      {u"\u66F8\u67B6", 28},  // two ideographs
      {u"A\uFF21", 21},       // a full-width letter
      {u"\U0001F600", 14},    // a surrogate pair: two units
      {u"a\nb", 21},          // one line
  };
  // Narrow units count 7 and wide ones 14: 'A' plus a full-width A is 7 + 14 = 21, and the emoji's
  // two surrogate units give 7 + 7 = 14. A newline is measured as a character, 3 × 7 = 21.
  for (const Case& c : cases) EXPECT_EQ(fnGetTextExtent(c.text), (CqSize{c.cx, 16}));

  // Other fonts scale from their character height.
  CqFont big;
  ASSERT_TRUE(big.fnCreateFontIndirect({u"DejaVu Sans", -24}));
  // Creating a font again on the same object fails.
  EXPECT_FALSE(big.fnCreateFontIndirect({u"DejaVu Sans", -24}));
  // At -24, "ab" measures exactly twice the default font's 14 × 16.
  EXPECT_EQ(fnGetTextExtent(u"ab", big.fnGetId()), (CqSize{28, 32}));
  CqLogFont iconTitle;
  ASSERT_TRUE(fnGetIconTitleLogFont(iconTitle));
  CqFont message;
  ASSERT_TRUE(message.fnCreateFontIndirect(iconTitle));
  // A font built from the icon title log font gets the id kMessageFont.
  EXPECT_EQ(message.fnGetId(), kMessageFont);
}

TEST(TextMetrics, DrawTextIsRecordedAndFollowsThePixels) {
  CqBitmap bitmap;
  bitmap.fnCreateDIBSection(100, 40, 32);
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&bitmap);
  CqGdiRect box{0, 0, 0, 0};
  // DT_CALCRECT only measures. "two three" is the wider line at 9 × 7 = 63, and two lines of 16
  // give 32. Nothing is recorded on the bitmap.
  EXPECT_EQ(dc->fnDrawText(u"one\r\ntwo three", box, DT_CALCRECT), 32);
  EXPECT_EQ(box, (CqGdiRect{0, 0, 63, 32}));
  EXPECT_TRUE(bitmap.fnGetDib()->fnGetTexts().empty());

  // Records are kept in bitmap coordinates, so the origin of 5 shifts the rect to 5..45.
  dc->fnSetViewportOrg(5, 0);
  dc->fnSetTextColor(0x0000FF);
  CqGdiRect at{0, 0, 40, 20};
  // The return value is the text height, 16 for one line.
  EXPECT_EQ(dc->fnDrawText(u"42%", at, DT_CENTER | DT_SINGLELINE), 16);
  dc->fnSetViewportOrg(0, 0);
  ASSERT_EQ(bitmap.fnGetDib()->fnGetTexts().size(), 1u);
  const CqDrawnText& t = bitmap.fnGetDib()->fnGetTexts()[0];
  EXPECT_EQ(t.m_rect, (CqGdiRect{5, 0, 45, 20}));
  EXPECT_EQ(t.m_nColor, 0x0000FFu);
  EXPECT_FALSE(t.m_bTransparent);

  // Inverting keeps the text; a copy takes it along, offset.
  dc->fnInvertRect({0, 0, 10, 10});
  // The inverted area is 0..9; the right edge 10 is exclusive and stays 0.
  EXPECT_EQ(bitmap.fnGetDib()->fnGetPixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(bitmap.fnGetDib()->fnGetPixel(10, 0), 0u);
  CqBitmap target;
  target.fnCreateDIBSection(200, 40, 24);
  auto tdc = CqDC::fnCreateCompatibleDC();
  tdc->fnSelectBitmap(&target);
  CqGdiRect old{150, 0, 190, 20};
  tdc->fnDrawText(u"old", old, 0);
  // Copying from source 0,0 to destination 120,10 moves the record by 120,10, so 5..45 becomes
  // 125..165. The target's own "old" record lies inside the copied area and is gone afterwards,
  // leaving one.
  tdc->fnBitBlt(120, 10, 100, 40, dc.get(), 0, 0, kSrcCopy);
  ASSERT_EQ(target.fnGetDib()->fnGetTexts().size(), 1u);
  EXPECT_EQ(target.fnGetDib()->fnGetTexts()[0].m_strText, u"42%");
  EXPECT_EQ(target.fnGetDib()->fnGetTexts()[0].m_rect, (CqGdiRect{125, 10, 165, 30}));
  EXPECT_EQ(target.fnGetDib()->fnGetPixel(120, 10), 0xFFFFFFu);

  // Painting over a text takes it away.
  dc->fnFillSolidRect({44, 19, 50, 25}, fnGetSysColor(COLOR_BTNFACE));
  EXPECT_TRUE(bitmap.fnGetDib()->fnGetTexts().empty());
  // 0..10 does not reach the record at 125, so it stays.
  tdc->fnFillSolidRect({0, 0, 10, 10}, 0);
  EXPECT_EQ(target.fnGetDib()->fnGetTexts().size(), 1u);
  // Filling the whole DIB removes every record.
  target.fnGetDib()->fnFill(0);
  EXPECT_TRUE(target.fnGetDib()->fnGetTexts().empty());
  EXPECT_EQ(fnGetSysColor(COLOR_BTNFACE), fnRgb(240, 240, 240));
}

TEST(ProgressCtrl, RangePositionAndSteps) {
  CqProgressCtrl control;
  ASSERT_TRUE(control.fnCreate(0, {0, 0, 100, 20}, nullptr));
  EXPECT_EQ(control.GetPos(), 0);
  // SetPos returns the previous position and clamps 150 into the default range 0..100.
  EXPECT_EQ(control.SetPos(150), 0);
  EXPECT_EQ(control.GetPos(), 100);  // kept inside the range
  control.SetRange32(-50, 50);
  // Narrowing the range clamps the current 100 to the new high, 50.
  EXPECT_EQ(control.GetPos(), 50);
  EXPECT_EQ(control.SetPos(-80), 50);
  EXPECT_EQ(control.GetPos(), -50);
  CqPBRange range;
  // With wParam 1 the message returns the low end; with 0 it returns the high end. The struct
  // receives both.
  EXPECT_EQ(control.fnSendMessage(PBM_GETRANGE, 1, reinterpret_cast<intptr_t>(&range)), -50);
  EXPECT_EQ(range.iHigh, 50);
  EXPECT_EQ(control.fnSendMessage(PBM_GETRANGE, 0, 0), 50);
  EXPECT_EQ(control.fnSendMessage(PBM_GETPOS), -50);

  control.SetRange(0, 100);
  control.SetPos(80);
  // SetStep returns the old step, 10 by default.
  EXPECT_EQ(control.SetStep(15), 10);
  // StepIt returns the position before the step, and 80 + 15 = 95.
  EXPECT_EQ(control.StepIt(), 80);
  EXPECT_EQ(control.GetPos(), 95);
  control.StepIt();  // past the end: starts over
  // 95 + 15 = 110 exceeds 100 and gives 10.
  EXPECT_EQ(control.GetPos(), 10);
  // OffsetPos returns the old position. 10 − 30 stops at 0 rather than wrapping.
  EXPECT_EQ(control.OffsetPos(-30), 10);
  EXPECT_EQ(control.GetPos(), 0);
  // The low and high ends are packed as 16-bit halves of lParam, and the old range is returned
  // packed the same way. uint16_t(-5) reads back as −5.
  EXPECT_EQ(control.fnSendMessage(PBM_SETRANGE, 0, fnMakeLParam(uint16_t(-5), 5)), fnMakeLParam(0, 100));
  int lo = 0, hi = 0;
  control.GetRange(lo, hi);
  EXPECT_EQ(lo, -5);
  EXPECT_EQ(hi, 5);

  // Shown, it paints the part done from the left.
  control.SetRange32(0, 200);
  control.SetPos(50);
  control.fnShowWindow(SW_SHOW);
  control.fnUpdateWindow();
  const CqDib& surface = control.fnGetSurface();
  // 50 of 200 across 100 pixels fills 25 columns, 0..24.
  EXPECT_EQ(surface.fnGetPixel(24, 10), fnGetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(surface.fnGetPixel(25, 10), fnGetSysColor(COLOR_BTNFACE));
  control.StepIt();
  control.fnUpdateWindow();
  // 65 of 200 across 100 pixels is 32.5, so columns 0..31 are filled.
  EXPECT_EQ(surface.fnGetPixel(31, 10), fnGetSysColor(COLOR_HIGHLIGHT));  // step 15: 65 of 200
  EXPECT_EQ(surface.fnGetPixel(32, 10), fnGetSysColor(COLOR_BTNFACE));
}

TEST(Keyboard, KeysPressedByTheDriverAndKeystrokesTakenFromTheQueue) {
  EXPECT_EQ(fnGetKeyState(VK_ESCAPE), 0);
  fnSetKeyDown(VK_ESCAPE, true);
  // A pressed key reads negative from both functions.
  EXPECT_LT(fnGetKeyState(VK_ESCAPE), 0);
  EXPECT_LT(fnGetAsyncKeyState(VK_ESCAPE), 0);
  EXPECT_EQ(fnGetKeyState('A'), 0);
  fnSetKeyDown(VK_ESCAPE, false);
  EXPECT_EQ(fnGetAsyncKeyState(VK_ESCAPE), 0);
  fnSetKeyDown(999, true);
  // A key code such as 999 is ignored and reads 0.
  EXPECT_EQ(fnGetKeyState(999), 0);

  CqWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"", 0, {0, 0, 10, 10}));
  CqEventLoop& loop = CqEventLoop::fnGet();
  loop.fnPostMessage(wnd.fnGetSafeHwnd(), WM_TIMER + 0x40);
  loop.fnPostMessage(wnd.fnGetSafeHwnd(), WM_CHAR, 'x');
  loop.fnPostTask([] {});
  // Only a message within WM_KEYFIRST..WM_KEYLAST is taken, so the earlier timer-range message and
  // the task are passed over. The second call finds none.
  auto msg = loop.fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->m_nMessage, WM_CHAR);
  EXPECT_EQ(msg->m_wParam, uintptr_t('x'));
  EXPECT_FALSE(loop.fnRemoveMessage(WM_KEYFIRST, WM_KEYLAST));
  loop.fnPumpWaiting();
}
