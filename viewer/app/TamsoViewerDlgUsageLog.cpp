#include "app/TamsoViewerDlg.h"

// Filled as the usage log is built.
void CqTamsoViewerDlg::fnGetLogServiceUrl() {}
void CqTamsoViewerDlg::fnAddUsageLog(const std::u16string&, const std::u16string&) {}
void CqTamsoViewerDlg::fnUploadLog() {}
