// Profile files: a file of sections and keys read for a few values, then
// one value written into it and read back.
#include <cstdlib>

#include "FuzzSupport.h"
#include "platform/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fnFuzzWriteFile({data, size}, "Tamso.ini");
  for (const char16_t* section : {u"Setting", u"Server", u"a"}) {
    (void)fnGetPrivateProfileString(section, u"Path", u"-", path);
    (void)fnGetPrivateProfileInt(section, u"Count", 7, path);
  }
  if (fnWritePrivateProfileString(u"Setting", u"Fuzz", std::u16string_view(u"value"), path) &&
      fnGetPrivateProfileString(u"Setting", u"Fuzz", u"", path) != u"value")
    abort();  // a written value must read back
  return 0;
}
