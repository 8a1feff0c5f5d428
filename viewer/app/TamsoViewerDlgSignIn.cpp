#include "app/TamsoViewerDlg.h"

// Filled as sign-in is built.
bool CqTamsoViewerDlg::fnSignIn(const std::u16string&, int) { return false; }
bool CqTamsoViewerDlg::fnMuteLogin(const std::u16string&, std::u16string&) { return false; }
bool CqTamsoViewerDlg::fnGetUser(const std::u16string&, const std::u16string&) { return false; }
std::u16string CqTamsoViewerDlg::fnGetMerchant(const std::u16string&) { return {}; }
