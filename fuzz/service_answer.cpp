// Answers of the bookstore service and the registry records read back:
// whatever the text, the answer tests, the version test and the record
// reader neither fail nor read past it; a record that reads writes back to
// texts that read the same.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "net/RegistryCipher.h"
#include "net/ServiceRequest.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const std::u16string text =
      fnUtf8ToUtf16({reinterpret_cast<const char*>(input.m_bytes.data()), input.m_bytes.size()});
  switch (input.m_nChoice % 3) {
    case 0: {
      const std::u16string payload = fnServiceAnswerPayload(text);
      if (payload.size() > text.size()) abort();
      (void)fnIsServiceSuccess(text);
      break;
    }
    case 1:
      (void)fnIsNewerViewerVersion(text);
      break;
    default: {
      CqRegistryCipher cipher;
      std::u16string first, second;
      if (!cipher.fnDecryptRecord(text, input.m_nChoice % 17, first, second)) break;
      std::u16string hex;
      if (!cipher.fnEncryptRecord(hex, first, second)) break;
      std::u16string first2, second2;
      if (!cipher.fnDecryptRecord(hex, first.size(), first2, second2) || first2 != first || second2 != second)
        abort();
    }
  }
  return 0;
}
