// The web control's title from a page: any bytes give a title without
// blanks at either end, never longer than the page's own text.
#include <cstdlib>
#include <string_view>

#include "platform/Text.h"
#include "platform/WebCtrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::u16string title = fnHtmlTitle(page);
  if (!title.empty() && (title.front() == u' ' || title.back() == u' ')) abort();
  if (title.size() > size) abort();
  return 0;
}
