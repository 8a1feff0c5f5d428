#include <exception>

#include "app/TamsoViewerDlg.h"
#include "net/ServiceRequest.h"
#include "platform/Http.h"

void CqTamsoViewerDlg::fnGetLogServiceUrl() {
  m_strLogUrl = fnLookupService(u"LOG", EqServiceBases::builtInOnly, true, true);
  // Uploads before sign-in carry this word as their session.
  if (m_strSessionToken.empty()) m_strSessionToken = u"start";
}

void CqTamsoViewerDlg::fnAddUsageLog(const std::u16string& eventCode, const std::u16string& detail) {
  if (!m_bUsageLog) return;
  const bool programEvent = eventCode == u"O" || eventCode == u"X";
  if (!programEvent && m_strBookId.empty()) return;
  // Six fields joined by ";" as they are: a detail with ";" makes more.
  const std::u16string record = fnGetLocalTimeText() + u";" + m_strUserId + u";" +
                                (programEvent ? std::u16string() : m_strBookId) + u";" + eventCode + u";" + detail +
                                u";" + fnViewerVersionText();
  fnAppCatalogue().fnPushLog(record);
  if (!programEvent) fnUploadLog();
}

void CqTamsoViewerDlg::fnUploadLog() {
  CqBookshelfMngr& catalogue = fnAppCatalogue();
  const std::u16string record = catalogue.fnGetLastLog();
  if (record.empty() || m_strLogUrl.empty()) return;
  std::shared_ptr<CqInternetSession> session;
  std::shared_ptr<CqHttpRequest> response;
  try {
    session = CqInternetSession::fnOpen(u"", EqInternetAccess::preconfig, u"");
    if (!session) return;
    // The upload runs on the interface thread: it ends in time, however
    // slowly the answer comes. It carries the session's token: it goes to
    // the service's hosts only, the check set before anything is sent.
    const CqServiceSettings settings = CqServiceSettings::fnLoad();
    session->fnSetRequestDeadline(settings.m_nRequestTimeoutMs);
    session->fnSetAddressCheck(settings.fnAllowedAddressCheck());
    const std::u16string address = m_strLogUrl + u"?otp=" + fnUrlEncode(m_strSessionToken) + u"&Log=" +
                                   fnUrlEncode(fnEncryptParam(record));
    uint32_t error = 0;
    response = session->fnOpenUrl(address, u"", kInternetFlagReload, 1, &error);
    if (response) {
      uint32_t status = 0;
      if (response->fnQueryStatusCode(status) == 0 && status >= 200 && status <= 299) {
        catalogue.fnPopLog();
        fnReadStreamText(*response, 65001, false);
      }
      response->fnClose();
    }
    session->fnClose();
  } catch (const std::exception&) {
    // The record stays for a later attempt.
    fnCloseProgress();
    if (response) response->fnClose();
    if (session) session->fnClose();
  }
}
