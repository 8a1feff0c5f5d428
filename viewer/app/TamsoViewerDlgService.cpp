#include "app/TamsoViewerDlg.h"

// Filled by the service requests as they are built.
std::u16string CqTamsoViewerDlg::fnEncryptParam(const std::u16string&) const { return {}; }
std::u16string CqTamsoViewerDlg::fnUrlEncode(const std::u16string&) const { return {}; }
std::u16string CqTamsoViewerDlg::fnDecryptAnswer(const std::u16string&) const { return {}; }
std::u16string CqTamsoViewerDlg::fnDecryptAnswerPair(const std::u16string&, std::u16string& first,
                                                     std::u16string& second) const {
  first.clear();
  second.clear();
  return {};
}
void CqTamsoViewerDlg::fnShowServiceError(const std::u16string&) {}
std::u16string CqTamsoViewerDlg::fnGetTimeStamp() const { return {}; }
std::u16string CqTamsoViewerDlg::fnLookupService(std::u16string_view, EqServiceBases, bool, bool) { return {}; }
