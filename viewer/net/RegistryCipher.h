// The cipher of the account records kept in the registry: RC4 keyed by the
// MD5 hash of a pass phrase (the base provider's rules, platform/CryptoApi.h),
// written as upper-case hexadecimal text with a scramble of the program's
// own: three byte pairs near the start exchanged and two filler digits
// inserted into the text.
//
// A record's plaintext: the bytes of the first text (the value's name), the
// second text's length as 32 bits little-endian, the second text's bytes; a
// character is its low eight bits. Records are at most 510 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CryptoApi.h"

class CqRegistryCipher {
 public:
  CqRegistryCipher() = default;
  ~CqRegistryCipher() { fnRelease(); }
  CqRegistryCipher(const CqRegistryCipher&) = delete;
  CqRegistryCipher& operator=(const CqRegistryCipher&) = delete;

  void fnClear();
  // Destroys the key and releases the provider when they are set.
  void fnRelease();
  // True once the key is derived (at once when it already is).
  bool fnAcquireKey();
  bool fnEncryptRecord(std::u16string& hex, const std::u16string& first, const std::u16string& second);
  // Reads a record whose first text has `firstLength` characters; false for
  // a text that is not one of ours or whose count runs past its end.
  bool fnDecryptRecord(const std::u16string& hex, size_t firstLength, std::u16string& first,
                       std::u16string& second);

  static constexpr size_t kMaxRecordBytes = 510;

 private:
  HCRYPTKEY m_hKey = 0;
  HCRYPTPROV m_hProv = 0;
  uint8_t m_bReady = 0;
};

// The default browser's program from HKEY_CLASSES_ROOT\http\shell\open\command:
// read into `cache` when it is empty, then the text between the first and the
// last double quote, or up to the first blank after the last backslash.
std::u16string fnGetDefaultBrowserPath(std::u16string& cache);
