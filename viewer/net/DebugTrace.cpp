/*
 * Trace entries are dropped, and fnEncryptText builds a text's coded form by enciphering its
 * zero-padded UTF-8 bytes in place and writing them as Base64.
 */
#include "net/DebugTrace.h"

#include <vector>

#include "net/Aes.h"
#include "net/Base64.h"
#include "platform/Text.h"

void fnWriteDebugLog(std::u16string_view) {}
void fnWriteDebugLog(std::string_view) {}

std::string fnEncryptText(std::u16string_view text, std::string_view keyText, std::string_view ivText) {
  std::string bytes = fnUtf16ToUtf8(text);
  if (bytes.empty()) return {};
  // The size rounds up to whole 16-byte blocks: 17 bytes give 32, and the last 15 stay zero.
  std::vector<uint8_t> buffer((bytes.size() + 15) / 16 * 16, 0);
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  if (!fnAESCrypt(keyText, ivText, buffer, buffer, kAesEncipher)) return {};
  return CqBase64().fnBase64Encode(buffer);
}
