/*
 * Implements the borderless web windows: CqSkinWebDlg centres itself, creates the web control
 * below the skin strip and the close button in it, and leaves navigation to the subclass's
 * fnOpenAddress. CqLibrarySearchDlg posts the form part of its address, then watches title changes
 * from allowed service pages and stores the two results before ending with IDOK.
 * CqOpenUrlWindowDlg just navigates to its address.
 */
#include "app/WebDlgs.h"

#include "net/ServiceRequest.h"

namespace {

constexpr std::u16string_view kAnswerPrefix = u"Tamso:";
constexpr std::u16string_view kFormHeaders = u"Content-Type: application/x-www-form-urlencoded";

}  // namespace

CqSkinWebDlg::CqSkinWebDlg(std::u16string address, CqWnd* parent)
    : CqSkinDialog(parent, {0, 0, kWidth, kHeight}, m_web), m_strAddress(std::move(address)) {}

CqSkinWebDlg::~CqSkinWebDlg() { DestroyWindow(); }

bool CqSkinWebDlg::OnInitDialog() {
  fnCenterOnScreen(kWidth, kHeight);
  // The template's controls: the web control where it puts it, and the
  // close button.
  m_web.fnCreate({0, kStrip, kWidth, kHeight}, this, kIdWeb);
  m_btnClose.fnCreate(u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_ICON, {752, 0, 784, kStrip}, this,
                      kIdClose);
  if (m_web.fnIsCreated()) {
    // Navigation is skipped for an empty address or one the control already shows; a false
    // fnOpenAddress ends initialisation with false before the skin is loaded.
    if (!m_strAddress.empty() && m_strAddress != m_web.LocationURL() && !fnOpenAddress()) return false;
    m_web.fnSetWindowPos(HWND_TOP, 0, kStrip, kWidth, kHeight - kStrip, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (m_btnClose.fnIsCreated()) {
    m_btnClose.fnSetIcon(kIdCloseIcon);
    m_btnClose.fnMoveWindow(752, 0, 32, kStrip);
  }
  fnLoadSkin(kIdSkin);
  fnInvalidate();
  return true;
}

bool CqSkinWebDlg::OnCommand(uintptr_t wParam, intptr_t lParam) {
  // Only a click from the close button closes, with IDCANCEL; everything else goes to the base
  // dialog.
  if (fnLoWord(wParam) == kIdClose && fnHiWord(wParam) == BN_CLICKED) {
    EndDialog(IDCANCEL);
    return true;
  }
  return CqDialog::OnCommand(wParam, lParam);
}

// ------------------------------------------------------------ library search

CqLibrarySearchDlg::CqLibrarySearchDlg(std::u16string address, CqWnd* parent)
    : CqSkinWebDlg(std::move(address), parent) {}

bool CqLibrarySearchDlg::fnSplitFormAddress(std::u16string_view address, std::u16string& page, std::u16string& form) {
  const size_t aspx = address.find(u".aspx");
  if (aspx == std::u16string_view::npos) return false;
  // E.g. "a/s.aspx?q=1": ".aspx" at 3, end 8, page "a/s.aspx", form "q=1"; the character at end,
  // here "?", is dropped, and an address ending at ".aspx" or ".aspx?" gives empty form data that
  // is still posted.
  const size_t end = aspx + 5;
  page = address.substr(0, end);
  form = end + 1 < address.size() ? std::u16string(address.substr(end + 1)) : std::u16string();
  return true;
}

bool CqLibrarySearchDlg::fnParseAnswerTitle(std::u16string_view title, std::u16string& first, std::u16string& second) {
  if (!title.starts_with(kAnswerPrefix)) return false;
  // E.g. "Tamso:B12::34#x": p 9 gives first "B12", q 13 gives second "34"; q is the first "#"
  // anywhere, so one before "::" gives no second result, and the title still counts as an answer
  // with both empty.
  const size_t p = title.find(u"::"), q = title.find(u'#');
  const size_t start = kAnswerPrefix.size();
  if (p != std::u16string_view::npos && p > start) first = title.substr(start, p - start);
  // The second result lies between the "::" and the "#" that follows it;
  // without both, in that order, there is none.
  if (p != std::u16string_view::npos && q != std::u16string_view::npos && q >= p + 2)
    second = title.substr(p + 2, q - p - 2);
  return true;
}

bool CqLibrarySearchDlg::fnOpenAddress() {
  std::u16string page, form;
  if (!fnSplitFormAddress(m_strAddress, page, form)) {
    // No form to post: the address is opened as it stands.
    fnGetWeb().Navigate(m_strAddress);
    return true;
  }
  // The form data goes as UTF-16LE, two bytes a character, no terminator.
  std::vector<uint8_t> body;
  body.reserve(form.size() * 2);
  // E.g. 'q' (0x71) becomes the bytes 0x71, 0x00.
  for (char16_t c : form) {
    body.push_back(static_cast<uint8_t>(c & 0xFF));
    body.push_back(static_cast<uint8_t>(c >> 8));
  }
  fnGetWeb().Navigate2(page, kFormHeaders, std::move(body));
  return true;
}

void CqLibrarySearchDlg::OnTitleChange(int nCtrlId, const std::u16string& title) {
  if (nCtrlId != kIdWeb) return;
  // Only a page of the service chooses a book.
  if (!CqServiceSettings::fnLoad().fnIsAllowedAddress(fnGetWeb().LocationURL())) return;
  std::u16string first, second;
  if (!fnParseAnswerTitle(title, first, second)) return;
  // The results are stored before EndDialog so the caller reads them once DoModal returns.
  m_strFirst = std::move(first);
  m_strSecond = std::move(second);
  EndDialog(IDOK);
}

// ------------------------------------------------------------ open-URL window

CqOpenUrlWindowDlg::CqOpenUrlWindowDlg(std::u16string address, CqWnd* parent)
    : CqSkinWebDlg(std::move(address), parent) {}

bool CqOpenUrlWindowDlg::fnOpenAddress() {
  fnGetWeb().Navigate(m_strAddress);
  return true;
}
