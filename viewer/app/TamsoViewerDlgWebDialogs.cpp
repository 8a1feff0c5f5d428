// The small dialogs the frame, reader and library commands open: the
// options, the dictionary, the help, the open-URL window and the library search; and the reader's
// auto-play interval.
#include "app/App.h"
#include "app/DictDlg.h"
#include "app/OptionDlg.h"
#include "app/TamsoViewerDlg.h"
#include "app/WebDlgs.h"
#include "net/ServiceRequest.h"

namespace {

// Marks an options or help dialog as up for as long as it runs.
class CqDialogGuard {
 public:
  // Sets the referenced flag on construction and clears it on destruction, so every exit from the
  // scope, early returns included, frees the flag.
  explicit CqDialogGuard(uint8_t& flag) : m_flag(flag) { m_flag = 1; }
  ~CqDialogGuard() { m_flag = 0; }
  CqDialogGuard(const CqDialogGuard&) = delete;
  CqDialogGuard& operator=(const CqDialogGuard&) = delete;

 private:
  uint8_t& m_flag;
};

}  // namespace

void CqTamsoViewerDlg::fnShowOptions() {
  if (m_bOptionOrHelpUp) return;  // one at a time: taken, nothing done
  CqOptionValues values;
  {
    // The guard lives only in this inner block, so the flag is cleared before the chosen values
    // are applied, and a cancelled dialog returns with the flag already cleared.
    CqDialogGuard guard(m_bOptionOrHelpUp);
    CqOption dialog(theApp.m_bFlipEffect == 1, theApp.m_bOption2 == 1, theApp.m_nDefaultLanguage,
                    theApp.m_nAutoPlayTime, theApp.m_bSilentSignIn == 1, nullptr);
    if (dialog.DoModal() != IDOK) return;
    values = dialog.fnGetValues();
  }
  theApp.m_bFlipEffect = values.m_bFlipEffect ? 1 : 0;
  theApp.m_bOption2 = values.m_bOption2 ? 1 : 0;
  theApp.m_nDefaultLanguage = values.m_nLanguage;
  fnCallSetLanguage();
  theApp.m_nAutoPlayTime = values.m_nAutoPlayTime;
  theApp.m_bSilentSignIn = values.m_bSilentSignIn || theApp.fnIsPublicComputer() ? 1 : 0;
  // Only one reader is told the flip style: the older reader when its view is up and created,
  // otherwise the AS3 reader; with neither, nothing is sent.
  if (m_bReaderView && m_flashReader.fnIsCreated())
    m_flashReader.TPlay(theApp.m_bFlipEffect ? u"FlipDirectFalse" : u"FlipDirect");
  else if (m_bReaderAS3View && m_flashReaderAS3.fnIsCreated())
    fnInvoke(m_flashReaderAS3, u"fnSetFlipStyle", {theApp.m_bFlipEffect ? u"1" : u"0"});
  fnSetAutoPlayTime();
  theApp.m_bShowTooltips = 1;
  // A changed option is kept at once.
  theApp.fnSaveUserData();
}

void CqTamsoViewerDlg::fnSetAutoPlayTime() {
  const char16_t* clip = nullptr;
  // Only the seven listed intervals have a clip; any other value returns without telling the
  // reader, so it keeps the interval it had.
  switch (theApp.m_nAutoPlayTime) {
    case 1: clip = u"SetAutoPlayTime_1"; break;
    case 3: clip = u"SetAutoPlayTime_3"; break;
    case 5: clip = u"SetAutoPlayTime_5"; break;
    case 10: clip = u"SetAutoPlayTime_10"; break;
    case 15: clip = u"SetAutoPlayTime_15"; break;
    case 20: clip = u"SetAutoPlayTime_20"; break;
    case 30: clip = u"SetAutoPlayTime_30"; break;
    default: return;
  }
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(clip);
}

void CqTamsoViewerDlg::fnOpenDictionary(const std::u16string& address) {
  // A dictionary window is made again when there is none or its window no longer exists; otherwise
  // the same one is reused and only its address changes.
  if (!m_pDictDlg || !m_pDictDlg->fnIsCreated()) {
    m_pDictDlg = std::make_unique<CqDictDlg>(m_nDictWidth, m_nDictHeight, this);
    m_pDictDlg->fnCreateModeless(false);
  }
  // If creation failed, nothing is shown and m_bDictShown keeps its value.
  if (!m_pDictDlg->fnIsCreated()) return;
  m_pDictDlg->fnSetAddress(address);
  m_pDictDlg->fnShowWindow(SW_SHOW);
  m_pDictDlg->fnNavigate();
  m_bDictShown = 1;
}

void CqTamsoViewerDlg::fnRunHelpDialog(const std::u16string& address) {
  if (m_bOptionOrHelpUp) return;  // one at a time: taken, nothing done
  // The flag is shared with fnShowOptions, so help cannot open while the options are up, nor the
  // reverse.
  CqDialogGuard guard(m_bOptionOrHelpUp);
  CqDlgHelp help(address, nullptr);
  help.DoModal();
}

void CqTamsoViewerDlg::fnOpenReadingHelp() {
  fnRunHelpDialog(fnGetHelpAddress(u"_help/2/ViewerReadingHelp.aspx", theApp.m_nUiLanguage));
}

intptr_t CqTamsoViewerDlg::fnOpenUrlWindow(const std::u16string& address, bool search) {
  CqWnd* parent = fnIsCreated() ? this : nullptr;
  if (search) {
    CqLibrarySearchDlg dialog(address, parent);
    return dialog.DoModal();  // the results are not used here
  }
  CqOpenUrlWindowDlg dialog(address, parent);
  return dialog.DoModal();
}

bool CqTamsoViewerDlg::fnSearchBooks(const std::u16string& terms) {
  const std::u16string address = fnLookupService(u"GETSEARCH", EqServiceBases::builtInOnly, true, true);
  // Empty means no service address is known (message 258); one holding "ERROR" is shown as a
  // service error instead.
  if (address.empty()) {
    fnShowMessage(fnAppLoadLangString(258));
    return false;
  }
  if (address.find(u"ERROR") != std::u16string::npos) {
    fnShowServiceError(address);
    return false;
  }
  const std::u16string answer = fnServiceRequest(address);
  if (!fnIsServiceSuccess(answer)) return false;
  std::u16string page = fnServiceAnswerPayload(answer);
  // Only the text before the first "##" is the page address, e.g. "s.aspx##x" gives "s.aspx".
  if (const size_t filler = page.find(u"##"); filler != std::u16string::npos) page.resize(filler);
  // When the page holds ".aspx", CqLibrarySearchDlg splits this address there and posts what
  // follows the "?" as form data.
  const std::u16string url = page + u"?terms=" + terms + u"&booklist=" + fnAppCatalogue().fnGetGuidIdList();

  CqLibrarySearchDlg dialog(url, fnIsCreated() ? this : nullptr);
  if (dialog.DoModal() != IDOK) return false;
  m_strSearchBookId = dialog.fnGetFirstResult();
  m_strSearchPage = dialog.fnGetSecondResult();
  // An IDOK without a book id counts as no result.
  if (m_strSearchBookId.empty()) return false;
  if (m_strSearchBookId.find(u"ERROR") != std::u16string::npos) {
    fnShowServiceError(m_strSearchBookId);
    return false;
  }
  return true;
}
