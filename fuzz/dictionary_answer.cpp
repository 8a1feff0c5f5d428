// The dictionary's answers: whatever the list or results text, the tag
// reader and the results conversion neither fail nor read past the text.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const std::u16string text =
      fnUtf8ToUtf16({reinterpret_cast<const char*>(input.m_bytes.data()), input.m_bytes.size()});
  static constexpr std::u16string_view kTags[] = {u"Url>", u"Width>", u"Height>", u">"};
  std::u16string value;
  const size_t end = CqTamsoViewerDlg::fnGetTagValue(text, value, kTags[input.m_nChoice % 4]);
  if (end > text.size() || value.size() > text.size()) abort();
  (void)CqTamsoViewerDlg::fnBuildDictionaryXml(text);
  return 0;
}
