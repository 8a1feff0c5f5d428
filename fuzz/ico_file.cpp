// Icons from .ico bytes: any bytes give an icon no larger than the format
// allows, or a refusal with its reason; drawing what was read stays inside
// the surface.
#include <cstdlib>
#include <span>
#include <string>

#include "platform/Gdi.h"
#include "platform/Icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const CqIconHandle icon = fnParseIcon(std::span<const uint8_t>(data, size), &error);
  if (!icon) {
    if (error.empty()) abort();
    return 0;
  }
  if (icon->fnGetWidth() <= 0 || icon->fnGetWidth() > 256 || icon->fnGetHeight() <= 0 || icon->fnGetHeight() > 256)
    abort();
  CqBitmap bitmap;
  bitmap.fnCreateDIBSection(8, 8, 32);
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&bitmap);
  fnDrawState(*dc, {-2, -2}, {0, 0}, icon.get(), DST_ICON | DSS_NORMAL);
  fnDrawState(*dc, {3, 3}, {0, 0}, icon.get(), DST_ICON | DSS_DISABLED);
  return 0;
}
