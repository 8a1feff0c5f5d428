/*
 * Signs the user in for a book and keeps the session it gets. fnSignIn first tries fnMuteLogin,
 * which uses the stored quiet token for the book's merchant and needs no window. Otherwise it
 * looks up the SIGNIN service, asks it for a page and checks that page's address. It then shows
 * the page in a login window and decrypts the window's result into a session token and a new quiet
 * token. Both paths end in fnTakeSession, which stores the tokens and calls fnGetUser to fill
 * m_strUserId.
 */
#include "app/TamsoViewerDlg.h"
#include "app/WebLoginDlg.h"
#include "net/ServiceRequest.h"
#include "platform/Window.h"

namespace {

// The sign-in page in its window: IDOK with the page's result, or IDCANCEL.
intptr_t fnRunSignInWindow(CqTamsoViewerDlg& owner, const std::u16string& address, int skin, std::u16string& result) {
  // The dialog is the window's parent only once its own window exists; before that the window has
  // no parent.
  CWebLoginDlg dialog(address, static_cast<uint8_t>(skin), owner.fnIsCreated() ? &owner : nullptr);
  const intptr_t answer = dialog.DoModal();
  // Any answer other than IDOK leaves the result empty.
  result = answer == IDOK ? dialog.fnGetResult() : std::u16string();
  return answer;
}

// An answer that holds "ERROR" anywhere counts as error text.
bool fnHasError(std::u16string_view text) { return text.find(u"ERROR") != std::u16string_view::npos; }

// The address of a service whose lookup failure is shown: text 258 when no
// base answered, the error's message when the answer is one. Empty then.
std::u16string fnShownLookup(CqTamsoViewerDlg& dlg, std::u16string_view service, bool withVersion) {
  const std::u16string address =
      dlg.fnLookupService(service, CqTamsoViewerDlg::EqServiceBases::bookAndBuiltIn, withVersion, true);
  // An empty address is checked before error text, so it gets the general message 258 and not a
  // service error.
  if (address.empty()) {
    dlg.fnShowMessage(dlg.fnAppLoadLangString(258));
    return {};
  }
  if (fnHasError(address)) {
    dlg.fnShowServiceError(address);
    return {};
  }
  return address;
}

// A new session: held, stored for the book, its quiet token stored for the
// merchant, and the user id fetched (its result is not needed).
void fnTakeSession(CqTamsoViewerDlg& dlg, const std::u16string& bookId, const std::u16string& merchantId,
                   const std::u16string& sessionToken, const std::u16string& muteToken) {
  dlg.m_strSessionToken = sessionToken;
  dlg.fnWriteOTPInfo(sessionToken, bookId);
  dlg.fnWriteMuteOTPInfo(muteToken, merchantId);
  dlg.fnGetUser(sessionToken, bookId);
}

}  // namespace

bool CqTamsoViewerDlg::fnSignIn(const std::u16string& bookId, int skin) {
  std::u16string merchantId;
  // When silent sign-in is on, fnMuteLogin fills merchantId even if it then fails. The steps below
  // reuse that id for the merchant info and the quiet-token store; with silent sign-in off it
  // stays empty.
  if (fnMuteLogin(bookId, merchantId)) {
    fnAppSilentSignIn() = 1;
    return true;
  }
  const std::u16string address = fnShownLookup(*this, u"SIGNIN", true);
  if (address.empty()) return false;
  const std::u16string answer = fnServiceRequest(address + u"?bookid=" + fnUrlEncode(bookId));
  if (!fnIsServiceSuccess(answer)) {
    if (fnHasError(answer)) fnShowServiceError(answer);
    return false;
  }
  std::u16string page = fnServiceAnswerPayload(answer);
  // The page is shown only when it is the service's own.
  if (!CqServiceSettings::fnLoad().fnIsAllowedAddress(page)) {
    fnShowMessage(fnAppLoadLangString(258));
    return false;
  }
  const std::u16string info = fnReadMerchant(merchantId);
  // For example, merchant info "a b" is appended as "&Info=" followed by its URL-encoded form.
  if (!info.empty()) page += u"&Info=" + fnUrlEncode(info);

  std::u16string result;
  m_bSignInShown = 1;
  const intptr_t answered = fnRunSignInWindow(*this, page, skin, result);
  m_bSignInShown = 0;
  // A cancelled window or an empty result fails quietly, with no message.
  if (answered != IDOK || result.empty()) return false;
  if (fnHasError(result)) {
    fnShowServiceError(result);
    return false;
  }
  std::u16string sessionToken, muteToken;
  fnDecryptAnswerPair(result, sessionToken, muteToken);
  fnTakeSession(*this, bookId, merchantId, sessionToken, muteToken);
  return true;
}

bool CqTamsoViewerDlg::fnMuteLogin(const std::u16string& bookId, std::u16string& merchantId) {
  // Each check up to the lookup fails quietly, so fnSignIn can fall back to the visible sign-in.
  if (!fnAppSilentSignIn()) return false;
  merchantId = fnGetMerchant(bookId);
  if (merchantId.empty()) return false;
  std::u16string muteToken;
  if (!fnReadMuteOTPInfo(merchantId, muteToken) || muteToken.empty()) return false;
  const std::u16string address = fnShownLookup(*this, u"MUTELOGIN", false);
  if (address.empty()) return false;
  const std::u16string answer = fnServiceRequest(address + u"?mlotp=" + fnUrlEncode(muteToken) + u"&bookid=" +
                                                 fnUrlEncode(bookId) + u"&T=" + fnUrlEncode(fnGetLocalTimeText()));
  if (!fnIsServiceSuccess(answer)) {
    if (fnHasError(answer)) fnShowServiceError(answer);
    return false;
  }
  std::u16string sessionToken, newMuteToken;
  fnDecryptAnswerPair(fnServiceAnswerPayload(answer), sessionToken, newMuteToken);
  // An empty session token counts as failure, so no empty session is stored.
  if (sessionToken.empty()) return false;
  fnTakeSession(*this, bookId, merchantId, sessionToken, newMuteToken);
  return true;
}

bool CqTamsoViewerDlg::fnGetUser(const std::u16string& sessionToken, const std::u16string& bookId) {
  // This lookup's address arrives encrypted and is decrypted below. Error text is checked before
  // emptiness here, in the reverse order of fnShownLookup.
  const std::u16string coded = fnLookupService(u"GETUSER", EqServiceBases::bookAndBuiltIn, true, false);
  if (fnHasError(coded)) {
    fnShowServiceError(coded);
    return false;
  }
  if (coded.empty()) {
    fnShowMessage(fnAppLoadLangString(258));
    return false;
  }
  const std::u16string address = fnDecryptAnswer(coded);
  const std::u16string answer =
      fnServiceRequest(address + u"?otp=" + fnUrlEncode(sessionToken) + u"&bookid=" + fnUrlEncode(bookId));
  // A failed request here returns false with no message; fnTakeSession ignores the result.
  if (!fnIsServiceSuccess(answer)) return false;
  const std::u16string userId = fnDecryptAnswer(fnServiceAnswerPayload(answer));
  m_strUserId = userId;
  fnWriteIDInfo(userId, bookId);
  return true;
}

std::u16string CqTamsoViewerDlg::fnGetMerchant(const std::u16string& bookId) {
  // An empty lookup fails here without the message that fnShownLookup shows.
  const std::u16string address = fnLookupService(u"GETMERCHANT", EqServiceBases::bookAndBuiltIn, false, true);
  if (address.empty()) return {};
  if (fnHasError(address)) {
    fnShowServiceError(address);
    return {};
  }
  const std::u16string answer = fnServiceRequest(address + u"?bookid=" + fnUrlEncode(bookId) + u"&T=" +
                                                 fnUrlEncode(fnGetLocalTimeText()));
  if (!fnIsServiceSuccess(answer)) {
    if (fnHasError(answer)) fnShowServiceError(answer);
    return {};
  }
  return fnDecryptAnswer(fnServiceAnswerPayload(answer));
}
