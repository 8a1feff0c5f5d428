// The frame words of tooltips, options and reading tips, the tooltips' hit
// test, page turning with the mouse's browser buttons, the reader's context
// menu, and the web panel with its browser events.
#include <algorithm>
#include <exception>
#include <string_view>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/ToolTip.h"

namespace {

// The same id as OnTimer's case 2005, which kills the timer and calls fnOnTooltipTimeout.
constexpr uintptr_t kTooltipTimer = 2005;
// A tooltip stays on for 5 seconds after its last fnShowTooltip call.
constexpr unsigned kTooltipMs = 5000;
// WM_APPCOMMAND's commands (the high word of lParam without the device bits).
constexpr unsigned kAppCommandBrowserBackward = 1;
constexpr unsigned kAppCommandBrowserForward = 2;

// Pairs a tooltip id sent by the frame with the string-table id that fnLoadLangString is given for
// it.
struct CqTooltipText {
  std::u16string_view m_id;
  int m_nText;
};

// The tooltip ids and their English string-table ids.
constexpr CqTooltipText kTooltips[] = {
    {u"ISD_CATEGORY_1", 1000},        {u"ISD_CATEGORY_2", 1003},        {u"ISD_CATEGORY_3", 1006},
    {u"ISD_CATEGORY_4", 1060},        {u"ISD_CATEGORY_5", 360},         {u"ISD_LIBRARY", 1009},
    {u"ISD_READ_MODE", 1012},         {u"ISD_REMARK", 1015},            {u"ISD_NOTE", 1018},
    {u"ISD_FREEHAND", 1021},          {u"ISD_HIGHLIGHTER", 1024},       {u"ISD_COLORPICKER", 1027},
    {u"ISD_PREV_PAGE", 1030},         {u"ISD_NEXT_PAGE", 1033},         {u"ISD_AUTO_FLIP", 1036},
    {u"ISD_AUTO_FLIP_STOP", 1039},    {u"ISD_NOFIT", 1042},             {u"ISD_FIT_WIDTH", 1045},
    {u"ISD_FIT_HEIGHT", 1048},        {u"ISD_FULLSCREEN", 1051},        {u"ISD_FULLSCREEN_CANCEL", 342},
    {u"ISD_ZOOMIN", 1054},            {u"ISD_SEARCH_BTN", 1057},        {u"ISD_NOTE_DELETEDRAW", 282},
    {u"ISD_SINGLE_VIEW", 330},        {u"ISD_DOUBLE_VIEW", 333},        {u"ISD_PRESS_TO_READ", 336},
    {u"ISD_PAGE_SCROLLBAR", 339},     {u"ISD_THUMBNAIL_VIEW", 345},     {u"ISD_LIST_VIEW", 348},
    {u"ISD_RECORD_SOUND", 351},       {u"ISD_SOUND_ENABLE", 354},       {u"ISD_SOUND_DISABLE", 357},
    {u"ISD_HELP", 363},               {u"ISD_TTS_ENABLE", 369},         {u"ISD_TTS_DISABLE", 372},
    {u"ISD_PEN", 416},                {u"ISD_EPUB_TEXT_HORIZONTAL", 419}, {u"ISD_EPUB_TEXT_VERTICAL", 422},
    {u"ISD_EPUB_FONT_PLUS", 425},     {u"ISD_EPUB_FONT_MINUS", 428},    {u"ISD_OPTION", 157},
    {u"ISD_CLOSE", 446},              {u"ISD_MIN", 449},                {u"ISD_MAX", 452},
};

// A case-sensitive prefix test: "TAMSO:x" does not match, and a url shorter than five characters
// compares unequal.
bool fnBeginsWithTamso(const std::u16string& url) { return url.compare(0, 5, u"tamso") == 0; }

}  // namespace

// ------------------------------------------------------------ frame words

void CqTamsoViewerDlg::fnOnTooltipFrameCommand(const std::u16string& command, const std::u16string& args) {
  if (command == u"MN_SINGLE_VIEW_MODE") {
    // The single-view tip plays only while tooltips are enabled and only once, since nothing here
    // clears m_bSingleViewTipShown.
    if (theApp.m_bShowTooltips == 1 && !m_bSingleViewTipShown) {
      m_bSingleViewTipShown = 1;
      if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"ShowTooltipSingleView");
    }
  } else if (command == u"MN_NO_SHOWTOOLTIP_DBCLICK") {
    // A double click turns tooltips off for the whole application, not just this dialog.
    theApp.m_bShowTooltips = 0;
  } else if (command == u"MN_TOOLTIP") {
    fnShowTooltip(args);
  } else if (command == u"MN_SHOW_OPTION") {
    fnShowOptions();
  }
}

int CqTamsoViewerDlg::fnTooltipTextId(std::u16string_view id) {
  // A linear search. An unknown id returns 0, which fnShowTooltip treats as empty text.
  for (const CqTooltipText& tip : kTooltips)
    if (tip.m_id == id) return tip.m_nText;
  return 0;
}

void CqTamsoViewerDlg::fnShowTooltip(const std::u16string& id) {
  m_bTooltipOn = 1;
  const int textId = fnTooltipTextId(id);
  std::u16string text = textId ? theApp.fnLoadLangString(textId) : std::u16string();
  // Truncation keeps one slot free for the terminator; with an 80-slot buffer, at most 79
  // characters are kept.
  text.resize(std::min<size_t>(text.size(), std::size(m_szTooltip) - 1));
  // The new text is compared with the old text before it is overwritten; the flag makes the next
  // OnToolHitTest return -1 once.
  if (text != std::u16string_view(m_szTooltip)) m_bTooltipChanged = 1;
  // The whole buffer is zeroed first, so a shorter new text leaves no tail of the old one and
  // always ends in a terminator.
  std::fill(std::begin(m_szTooltip), std::end(m_szTooltip), u'\0');
  std::copy(text.begin(), text.end(), m_szTooltip);
  // Killing and then setting the timer restarts the full 5 seconds on every call.
  fnKillTimer(kTooltipTimer);
  fnSetTimer(kTooltipTimer, kTooltipMs);
}

void CqTamsoViewerDlg::fnOnTooltipTimeout() { m_bTooltipOn = 0; }

intptr_t CqTamsoViewerDlg::OnToolHitTest(CqPoint point, CqToolInfo* info) const {
  if (!m_bTooltipOn) return -1;
  // This member is cleared inside a const method, so it must be mutable; the one miss makes the
  // tooltip control drop its cached text.
  if (m_bTooltipChanged) {
    // The tip that shows goes first, so the new text is read anew.
    m_bTooltipChanged = 0;
    return -1;
  }
  const CqFlashCtrl* tool = nullptr;
  // The reader view wins over the epub view when both flags are set.
  if (m_bReaderView && m_flashReader.fnIsCreated())
    tool = &m_flashReader;
  else if (m_bEpubView && m_flashEpub.fnIsCreated())
    tool = &m_flashEpub;
  if (!tool) return -1;
  const CqRect r = tool->fnGetRelativeRect();
  // A half-open test: with right at 800, x = 799 hits and x = 800 misses.
  if (point.x < r.left || point.y < r.top || point.x >= r.right || point.y >= r.bottom) return -1;
  if (info) {
    // TTF_IDISHWND marks uId as holding the control's window handle rather than a numeric id.
    info->uFlags |= TTF_IDISHWND;
    info->uId = static_cast<uintptr_t>(tool->fnGetSafeHwnd());
    info->hwnd = fnGetSafeHwnd();
    info->rect = r;
    info->lpszText = m_szTooltip;
  }
  // The control id is the hit code, so moving between the reader and epub controls counts as a new
  // tool.
  return tool->fnGetDlgCtrlID();
}

// ------------------------------------------------------- window messages

intptr_t CqTamsoViewerDlg::DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_APPCOMMAND) {
    // The high word of lParam is masked with ~0xF000 to drop the device bits; a high word of
    // 0x8001 gives command 1, browser backward.
    const unsigned command = (static_cast<uintptr_t>(lParam) >> 16 & 0xFFFF) & ~0xF000u;
    const bool back = command == kAppCommandBrowserBackward, forward = command == kAppCommandBrowserForward;
    if (back || forward) {
      // The AS3 reader takes priority; backward turns the page left-to-right and forward
      // right-to-left.
      if (m_bReaderAS3View && m_flashReaderAS3.fnIsCreated())
        fnInvoke(m_flashReaderAS3, back ? u"fnLeft2Right" : u"fnRight2Left", {});
      else if (m_bReaderView && m_flashReader.fnIsCreated())
        m_flashReader.TPlay(back ? u"TPlayLeft2Right" : u"TPlayRight2Left");
    }
  } else if (message == WM_RBUTTONUP) {
    // The coordinates go through int16_t so that negative positions off the left or top edge keep
    // their sign; the message still reaches the default procedure afterwards.
    OnRButtonUp(static_cast<uint32_t>(wParam),
                {static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)});
  }
  return CqDialog::DefWindowProc(message, wParam, lParam);
}

void CqTamsoViewerDlg::OnRButtonUp(uint32_t flags, CqPoint point) {
  (void)flags, (void)point;
  if (!theApp.m_strOpenBookId.empty() && !m_strBookId.empty() && m_flashReader.fnIsCreated())
    m_flashReader.TPlay(u"ShowContextMenu");
}

// --------------------------------------------------------------- web panel

void CqTamsoViewerDlg::fnLayoutBrowser(bool show, const std::u16string& address) {
  if (!m_webBrowser.fnIsCreated()) return;
  if (!show) {
    // The panel is hidden by shrinking it to zero size without changing its z-order.
    m_webBrowser.fnSetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // The browser navigates only when the new address differs from the current one, which avoids a
  // reload.
  if (!address.empty() && address != m_webBrowser.LocationURL()) m_webBrowser.Navigate(address);
  const CqRect client = fnGetClientRect();
  // The panel is inset 3 pixels at the sides and bottom and 58 at the top; a 1000×700 client area
  // gives 994×639 at (3,58).
  m_webBrowser.fnSetWindowPos(HWND_TOP, 3, 58, client.fnWidth() - 6, client.fnHeight() - 61,
                              SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CqTamsoViewerDlg::OnBeforeNavigate2(int nCtrlId, const std::u16string& url, const std::u16string& headers,
                                         const std::vector<uint8_t>& postData, bool& cancel) {
  (void)headers, (void)postData, (void)cancel;
  // The panel never goes to the program's own "tamso" addresses.
  if (nCtrlId == kIdWebBrowser && fnBeginsWithTamso(url)) m_webBrowser.Stop();
}

void CqTamsoViewerDlg::OnNavigateError(int nCtrlId, const std::u16string& url, int statusCode, bool& cancel) {
  if (nCtrlId != kIdWebBrowser) return;
  // The control never shows its own error page.
  cancel = true;
  // An error on one of the program's own addresses returns home shortly.
  if (fnBeginsWithTamso(url)) fnSetTimer(3022, 500);
  // A failed status in the web view hides the panel; a throw while hiding it only closes the
  // progress display.
  if (statusCode != 200 && m_nViewMode == kViewWeb) {
    try {
      fnLayoutBrowser(false, u"");
    } catch (const std::exception&) {
      fnCloseProgress();
    }
  }
}
