/*
 * The options dialog, shown as the movie Option.tv filling the whole window. On init, the current
 * values are written to the command file as comma-separated text before the movie's "OptionLoader"
 * is played. The movie's MN_OK answer is parsed back into m_values. MN_CANCEL and MN_EXIT end the
 * dialog without changing them. A left press anywhere on the face drags the window.
 */
#include "app/OptionDlg.h"

#include <climits>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Controls.h"
#include "platform/Mouse.h"

// Skips leading spaces and the characters tab through CR, takes an optional sign, then reads the
// digits. Once past INT_MAX the value is pinned at INT_MAX+1, so long digit runs cannot overflow.
// For example, "99999999999" gives INT_MAX, and both "-2147483648" and "-99999999999" give
// INT_MIN.
int fnReadDecimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > INT_MAX) value = INT_MAX + 1LL;  // stays past the range
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

namespace {

// Only the four letters of "true" in any ASCII letter case count; "True" is true, while "1" and "
// true" are false.
bool fnIsTrue(std::u16string_view field) {
  constexpr std::u16string_view kTrue = u"true";
  if (field.size() != kTrue.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    char16_t c = field[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

}  // namespace

CqOption::CqOption(bool flipEffect, bool option2, int language, int autoPlayTime, bool silentSignIn, CqWnd* parent)
    : CqDialog(parent, u"", {0, 0, kWidth, kHeight}),
      m_values{flipEffect, option2, language, autoPlayTime, silentSignIn} {}

CqOption::~CqOption() { DestroyWindow(); }

// For example: flip on, second option off, language 2, auto-play 5, silent sign-in on gives
// "1,0,2,5,1".
std::u16string CqOption::fnBuildOptionText(const CqOptionValues& values) {
  auto number = [](int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  };
  return std::u16string(values.m_bFlipEffect ? u"1," : u"0,") + (values.m_bOption2 ? u"1," : u"0,") +
         number(values.m_nLanguage) + u"," + number(values.m_nAutoPlayTime) + u"," +
         (values.m_bSilentSignIn ? u"1" : u"0");
}

// The first four commas cut the four fields, and everything after the fourth is the fifth. With
// fewer commas, for example "true,2", only the first field is filled: language and auto-play read
// as 0, and the rest "2" gives silent sign-in false.
CqOptionValues CqOption::fnParseOkAnswer(std::u16string_view args) {
  std::u16string_view fields[4];
  std::u16string_view rest = args;
  for (std::u16string_view& field : fields) {
    const size_t comma = rest.find(u',');
    if (comma == std::u16string_view::npos) continue;  // empty; the rest stays whole
    field = rest.substr(0, comma);
    rest = rest.substr(comma + 1);
  }
  CqOptionValues values;
  values.m_bFlipEffect = fnIsTrue(fields[0]);
  values.m_bOption2 = fnIsTrue(fields[1]);
  values.m_nLanguage = fnReadDecimal(fields[2]);
  values.m_nAutoPlayTime = fnReadDecimal(fields[3]);
  values.m_bSilentSignIn = fnIsTrue(rest);
  return values;
}

bool CqOption::OnInitDialog() {
  fnCenterOnScreen(kWidth, kHeight);
  // The movie window is created only on the first initialisation. Either way it is resized and the
  // movie is loaded again.
  if (m_flash.fnIsCreated() || m_flash.fnCreate({0, 0, kWidth, kHeight}, this, kIdMovieInPlace)) {
    m_flash.fnMoveWindow(0, 0, kWidth, kHeight);
    m_flash.SetMovie(theApp.fnGetPath(kPathMovies) + u"Option.tv");
    m_flash.SetScaleMode(2);
    m_strOptions = fnBuildOptionText(m_values);
    // A command file that cannot be written is ignored: the movie plays all
    // the same.
    CqTamsoViewerDlg::fnWriteCommandText(theApp.fnGetFilePath(kFileCommand), m_strOptions);
    CqEventLoop::fnGet().fnSleep(0);
    m_flash.TPlay(u"OptionLoader");
  }
  return true;
}

void CqOption::OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
  // The drag flags only record the movie's drag state; a button release also clears the flag.
  if (command == u"MN_DLG_DICT_DRAG_START") {
    m_bDrag = true;
  } else if (command == u"MN_DLG_DICT_DRAG_STOP") {
    m_bDrag = false;
  } else if (command == u"MN_CANCEL" || command == u"MN_EXIT") {
    EndDialog(IDCANCEL);
  } else if (command == u"MN_OK") {
    m_values = fnParseOkAnswer(args);
    EndDialog(IDOK);
  } else {
    // Any other command is only noted; the dialog stays open.
    CqTamsoViewerDlg::fnNoteIgnoredCommand(nCtrlId, command);
  }
}

intptr_t CqOption::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_LBUTTONDOWN) {
    // The whole face is a caption: the window follows the mouse.
    fnPostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
  } else if (message == WM_LBUTTONUP) {
    // Clears the flag even without MN_DLG_DICT_DRAG_STOP, so a drag ends with the mouse button.
    // The message still goes on to the dialog.
    m_bDrag = false;
  }
  return CqDialog::WindowProc(message, wParam, lParam);
}
