/*
 * Encrypts and decrypts the account records kept in the registry, and finds the default browser's
 * program. fnAcquireKey derives the RC4 key once and keeps the provider and key in the object
 * until fnRelease, and both record functions call it first. Encryption builds the plaintext,
 * encrypts it, exchanges the kSwaps pairs, writes hex digits and inserts two filler digits.
 * Decryption undoes these steps in reverse order and checks the filler and the count.
 */
#include "net/RegistryCipher.h"

#include <random>
#include <vector>

#include "net/ServiceRequest.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"

namespace {

// The scramble: byte pairs exchanged, where the filler digits go and the
// filler's range. Writer and reader share them.
constexpr std::pair<size_t, size_t> kSwaps[] = {{0, 3}, {1, 5}, {2, 4}};
constexpr size_t kFillerPlace1 = 3;  // in the text after the first insertion
constexpr size_t kFillerPlace2 = 7;  // in the final text
constexpr unsigned kFillerLow = 0x21, kFillerHigh = 0x5E;

// The kSwaps pairs share no index, so running this twice restores the bytes; writer and reader
// both run it on encrypted bytes. A pair whose higher index is past the end is skipped: a 4-byte
// record exchanges only bytes 0 and 3.
void fnSwapPairs(std::vector<uint8_t>& bytes) {
  for (const auto& [a, b] : kSwaps) {
    if (b < bytes.size()) std::swap(bytes[a], bytes[b]);
  }
}

// Gives -1 for anything but a hex digit; both cases are accepted, though the writer emits only
// upper case.
int fnHexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

// Forgets the handles without releasing them, and m_bReady goes back to 0 so the next fnAcquireKey
// derives again; fnRelease calls it after releasing.
void CqRegistryCipher::fnClear() {
  m_hKey = 0;
  m_hProv = 0;
  m_bReady = 0;
}

void CqRegistryCipher::fnRelease() {
  if (m_hKey) CryptDestroyKey(m_hKey);
  if (m_hProv) CryptReleaseContext(m_hProv, 0);
  fnClear();
}

bool CqRegistryCipher::fnAcquireKey() {
  if (m_bReady == 1) return true;
  // Opens the provider's default key container and creates it when opening fails. The provider
  // stays set even when a later step fails, so a retry starts at the hash.
  if (!m_hProv && !CryptAcquireContext(&m_hProv, nullptr, MS_DEF_PROV, PROV_RSA_FULL, 0) &&
      !CryptAcquireContext(&m_hProv, nullptr, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    m_hProv = 0;
    return false;
  }
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(m_hProv, CALG_MD5, 0, 0, &hash)) return false;
  // The pass phrase: at most eight characters, hashed as UTF-16LE bytes.
  const std::u16string phrase = CqServiceSettings::fnLoad().m_strPassPhrase.substr(0, 8);
  // Each character gives its low byte and then its high byte: "ab" gives 61 00 62 00.
  std::vector<uint8_t> bytes;
  for (const char16_t c : phrase) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  const bool ok = CryptHashData(hash, bytes.data(), static_cast<uint32_t>(bytes.size()), 0) &&
                  CryptDeriveKey(m_hProv, CALG_RC4, hash, CRYPT_EXPORTABLE, &m_hKey);
  CryptDestroyHash(hash);
  // m_bReady stays 0, so the next call derives the key again.
  if (!ok) {
    m_hKey = 0;
    return false;
  }
  m_bReady = 1;
  return true;
}

bool CqRegistryCipher::fnEncryptRecord(std::u16string& hex, const std::u16string& first, const std::u16string& second) {
  hex.clear();
  if (!fnAcquireKey()) return false;
  std::vector<uint8_t> record;
  // Each character becomes one byte, so the two lengths plus the 4 count bytes are the plaintext
  // size.
  if (first.size() + 4 + second.size() > kMaxRecordBytes) return false;
  for (const char16_t c : first) record.push_back(static_cast<uint8_t>(c & 0xFF));
  const auto count = static_cast<uint32_t>(second.size());
  // The count is written little-endian: 5 gives 05 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<uint8_t>(count >> shift));
  for (const char16_t c : second) record.push_back(static_cast<uint8_t>(c & 0xFF));
  auto length = static_cast<uint32_t>(record.size());
  // RC4 is a stream cipher, so the length stays the record size and the buffer needs no extra
  // room.
  if (!CryptEncrypt(m_hKey, 0, true, 0, record.data(), &length, length)) return false;
  fnSwapPairs(record);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text;
  try {
    text.reserve(record.size() * 2 + 2);
    for (const uint8_t byte : record) {
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
    std::random_device random;
    const unsigned filler = std::uniform_int_distribution<unsigned>(kFillerLow, kFillerHigh)(random);
    // kFillerPlace1 counts in the bare digits and kFillerPlace2 in the text that already holds the
    // first insert. A 4-byte record's 8 digits thus become 10 characters, with filler at indices 3
    // and 7.
    text.insert(kFillerPlace1, 1, kHex[filler >> 4]);
    text.insert(kFillerPlace2, 1, kHex[filler & 15]);
  } catch (const std::bad_alloc&) {
    fnMessageBox(u"Insufficient memory.", MB_OK);
    return false;
  }
  hex = std::move(text);
  return true;
}

bool CqRegistryCipher::fnDecryptRecord(const std::u16string& hex, size_t firstLength, std::u16string& first,
                                       std::u16string& second) {
  first.clear();
  second.clear();
  if (!fnAcquireKey()) return false;
  // The shortest record (4 count bytes) is 8 digits plus the filler's two.
  if (hex.size() < 10 || hex.size() > kMaxRecordBytes * 2 + 2 || hex.size() % 2 != 0) return false;
  const int high = fnHexDigit(hex[kFillerPlace1]);
  const int low = fnHexDigit(hex[kFillerPlace2]);
  if (high < 0 || low < 0) return false;
  const auto filler = static_cast<unsigned>(high * 16 + low);
  // A filler outside the writer's range marks a text that fnEncryptRecord did not write.
  if (filler < kFillerLow || filler > kFillerHigh) return false;
  std::u16string digits = hex;
  // Index 7 is erased first: erasing index 3 first would shift the second filler to index 6.
  digits.erase(kFillerPlace2, 1);
  digits.erase(kFillerPlace1, 1);
  std::vector<uint8_t> record;
  record.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int a = fnHexDigit(digits[i]);
    const int b = fnHexDigit(digits[i + 1]);
    if (a < 0 || b < 0) return false;
    record.push_back(static_cast<uint8_t>(a * 16 + b));
  }
  // The pairs are swapped back before decryption, the reverse of the writer's order.
  fnSwapPairs(record);
  auto length = static_cast<uint32_t>(record.size());
  if (!CryptDecrypt(m_hKey, 0, true, 0, record.data(), &length)) return false;
  if (record.size() < firstLength + 4) return false;
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(record[firstLength + i]) << (8 * i);
  // The count must fit in the bytes after it. With firstLength 3 and a 10-byte record it may be at
  // most 3, and any bytes past the counted characters are ignored.
  if (count > record.size() - firstLength - 4) return false;
  for (size_t i = 0; i < firstLength; ++i) first += static_cast<char16_t>(record[i]);
  for (size_t i = 0; i < count; ++i) second += static_cast<char16_t>(record[firstLength + 4 + i]);
  return true;
}

// The registry is read only while cache is empty, and cache is overwritten with the trimmed
// result, so later calls trim text that is already trimmed.
std::u16string fnGetDefaultBrowserPath(std::u16string& cache) {
  if (cache.empty()) {
    CqRegKey key;
    if (key.fnOpen(HKEY_CLASSES_ROOT, u"http\\shell\\open\\command")) {
      cache = key.fnQueryString(u"").value_or(std::u16string());
    }
  }
  if (cache.empty()) return cache;
  const size_t firstQuote = cache.find(u'"');
  const size_t lastQuote = cache.rfind(u'"');
  if (firstQuote != std::u16string::npos) {
    // With a single double quote, first and last are the same and the text comes back unchanged.
    if (lastQuote != firstQuote) cache = cache.substr(firstQuote + 1, lastQuote - firstQuote - 1);
    return cache;
  }
  const size_t slash = cache.rfind(u'\\');
  // Unquoted: "C:\A\b.exe -url %1" is cut at the first blank after the last backslash, giving
  // "C:\A\b.exe". A backslash at index 0 doesn't count.
  if (slash != std::u16string::npos && slash > 0) {
    const size_t blank = cache.find(u' ', slash);
    if (blank != std::u16string::npos) cache.resize(blank);
  }
  return cache;
}
