// The reader's statistics events: any text updates the tables without a
// crash, and no table grows past the largest total an event may give.
#include <cstdlib>
#include <string>

#include "app/TamsoViewerDlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CqTamsoViewerDlg* dlg = new CqTamsoViewerDlg;
  std::u16string event;
  for (size_t i = 0; i + 1 < size; i += 2) event += char16_t(data[i] | (data[i + 1] << 8));
  dlg->fnResetStatistics();
  dlg->fnParseStatisticsEvent(event);
  dlg->fnParseStatisticsEvent(event);  // once sized, the same text only counts
  if (dlg->m_arrStatPageSeconds.size() > 100000 || dlg->m_arrStatButtonClicks.size() > 100000) abort();
  if (!dlg->m_arrStatButtonClicks.empty() && dlg->m_bStatWaitTotals) abort();
  return 0;
}
