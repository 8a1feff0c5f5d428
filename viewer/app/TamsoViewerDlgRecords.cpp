#include "app/TamsoViewerDlg.h"

// Filled as the records are built.
void CqTamsoViewerDlg::fnWriteIDInfo(const std::u16string&, const std::u16string&) {}
void CqTamsoViewerDlg::fnWriteOTPInfo(const std::u16string&, const std::u16string&) {}
void CqTamsoViewerDlg::fnWriteMuteOTPInfo(const std::u16string&, const std::u16string&) {}
std::u16string CqTamsoViewerDlg::fnReadIDInfo(const std::u16string&) { return {}; }
bool CqTamsoViewerDlg::fnReadOTPInfo(const std::u16string&) { return false; }
bool CqTamsoViewerDlg::fnReadMuteOTPInfo(const std::u16string&, std::u16string&) { return false; }
std::u16string CqTamsoViewerDlg::fnReadMerchant(const std::u16string&) { return {}; }
void CqTamsoViewerDlg::fnWritePathKey() {}
void CqTamsoViewerDlg::fnRegisterFileType() {}
std::u16string CqTamsoViewerDlg::fnReadBHOFilePath() { return {}; }
bool CqTamsoViewerDlg::fnCheckRegistryCipher() { return true; }
