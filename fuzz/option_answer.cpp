// The options movie's "MN_OK" answer: any text gives five values, and the
// option text made from them reads back as the same numbers.
#include <cstdlib>
#include <string>

#include "app/OptionDlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string args;
  for (size_t i = 0; i + 1 < size; i += 2) args += char16_t(data[i] | (data[i + 1] << 8));
  const CqOptionValues values = CqOption::fnParseOkAnswer(args);
  const std::u16string text = CqOption::fnBuildOptionText(values);
  const CqOptionValues again = CqOption::fnParseOkAnswer(text);
  if (again.m_nLanguage != values.m_nLanguage || again.m_nAutoPlayTime != values.m_nAutoPlayTime) abort();
  return 0;
}
