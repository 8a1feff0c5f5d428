// The library search's answer title and form address: any page title reads
// without fault, each result is a piece of the title, and a rebuilt answer
// reads back to the same results; any address splits into a page address
// that ends with ".aspx" and form data taken from the address.
#include <cstdlib>
#include <string>

#include "app/WebDlgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
  std::u16string first, second;
  if (CqLibrarySearchDlg::fnParseAnswerTitle(text, first, second)) {
    if (first.size() + second.size() > text.size()) abort();
    if (text.find(first) == std::u16string::npos || text.find(second) == std::u16string::npos) abort();
    // Results without "::" or "#" come back the same from their answer.
    if (first.find(u"::") == std::u16string::npos && first.find(u'#') == std::u16string::npos &&
        first.find(u':') == std::u16string::npos && !first.empty() && second.find(u'#') == std::u16string::npos) {
      std::u16string a, b;
      CqLibrarySearchDlg::fnParseAnswerTitle(u"Tamso:" + first + u"::" + second + u"#x", a, b);
      if (a != first || b != second) abort();
    }
  }
  std::u16string page, form;
  if (CqLibrarySearchDlg::fnSplitFormAddress(text, page, form)) {
    if (!page.ends_with(u".aspx") || page.size() + form.size() > text.size()) abort();
    if (!text.starts_with(page) || !text.ends_with(form)) abort();
  }
  return 0;
}
