#include "app/TamsoViewerDlg.h"

// Filled as the update check is built.
void CqTamsoViewerDlg::fnQueryViewerVersion() {}
void CqTamsoViewerDlg::fnStartDownload(const std::u16string&) {}
void CqTamsoViewerDlg::fnWatchUpdateDownloads() {}
