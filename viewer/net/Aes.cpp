/*
 * Converts between Base64 key and IV texts and the hex-digit key and IV set-up of the AES
 * reference interface, then runs whole 16-byte blocks through fnAesTransform. makeKey and
 * cipherInit fill the two instances, which blockEncrypt and blockDecrypt then read; blockDecrypt
 * in CBC mode also writes the IV back, so successive calls chain. fnAESCrypt is the single entry
 * that performs this whole sequence: it decodes the Base64 texts, renders the key as hex for
 * makeKey, sets a CBC cipher and processes the input in one call.
 */
#include "net/Aes.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "net/Base64.h"
#include "platform/Crypto.h"

namespace {

// Returns -1 for any character that is not a hex digit, which callers treat as bad key or IV
// material.
int fnHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Any mode other than CBC or CFB1 maps to ECB; callers validate the mode before this is reached.
EqAesMode fnEvpMode(int mode) {
  return mode == kAesModeCbc ? EqAesMode::cbc : mode == kAesModeCfb1 ? EqAesMode::cfb1 : EqAesMode::ecb;
}

// Decodes a Base64 key or IV text into a zero-filled area, keeping at most
// the area's size.
void fnDecodeInto(std::string_view text, std::span<uint8_t> area) {
  std::vector<uint8_t> bytes;
  CqBase64().fnBase64Decode(bytes, text);
  std::memcpy(area.data(), bytes.data(), std::min(bytes.size(), area.size()));
}

}  // namespace

int makeKey(CqAesKeyInstance* key, int direction, int keyLen, const char* keyMaterial) {
  if (!key) return kAesBadKeyInstance;
  if (direction != kAesDirEncrypt && direction != kAesDirDecrypt) return kAesBadKeyDir;
  if (keyLen != 128 && keyLen != 192 && keyLen != 256) return kAesBadKeyMat;
  key->m_nDirection = direction;
  key->m_nKeyLen = keyLen;
  key->m_key.fill(0);
  const size_t digits = static_cast<size_t>(keyLen / 4);
  if (keyMaterial) {
    // Rejects material shorter than keyLen / 4 characters without reading past its terminator;
    // longer material is cut to that length.
    if (strnlen(keyMaterial, digits) < digits) return kAesBadKeyMat;
    key->m_strKeyMaterial.assign(keyMaterial, digits);
  }
  // Two digits make one byte, so a 256-bit key's 64 digits fill all 32 bytes of m_key.
  for (size_t i = 0; i < key->m_strKeyMaterial.size() && i < digits; i += 2) {
    int hi = fnHexDigit(key->m_strKeyMaterial[i]);
    int lo = fnHexDigit(key->m_strKeyMaterial[i + 1]);
    if (hi < 0 || lo < 0) return kAesBadKeyMat;
    key->m_key[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Gives the standard AES round counts: 128 → 10, 192 → 12, 256 → 14.
  key->m_nRounds = keyLen / 32 + 6;
  return 1;
}

int cipherInit(CqAesCipherInstance* cipher, int mode, const char* iv) {
  if (!cipher) return kAesBadCipherInstance;
  if (mode != kAesModeEcb && mode != kAesModeCbc && mode != kAesModeCfb1) return kAesBadCipherMode;
  cipher->m_nMode = mode;
  cipher->m_iv.fill(0);
  if (iv) {
    for (size_t i = 0; i < 16; ++i) {
      int hi = fnHexDigit(iv[2 * i]);
      int lo = hi < 0 ? -1 : fnHexDigit(iv[2 * i + 1]);
      if (hi < 0 || lo < 0) return kAesBadCipherInstance;
      cipher->m_iv[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  }
  return 1;
}

long long blockEncrypt(CqAesCipherInstance* cipher, const CqAesKeyInstance* key, const uint8_t* input,
                       long long inputLenBits, uint8_t* output) {
  if (!cipher || !key || key->m_nDirection == kAesDirDecrypt) return kAesBadCipherState;
  if (!input || inputLenBits <= 0) return 0;
  // Rounds down to whole blocks: 300 bits gives 2 blocks, 32 bytes, and the function returns 256.
  const size_t bytes = static_cast<size_t>(inputLenBits / 128) * 16;
  if (bytes == 0) return 0;
  std::span<const uint8_t> k(key->m_key.data(), static_cast<size_t>(key->m_nKeyLen / 8));
  if (!fnAesTransform(fnEvpMode(cipher->m_nMode), true, k, cipher->m_iv, {input, bytes}, {output, bytes}))
    return kAesBadCipherState;
  return static_cast<long long>(bytes) * 8;
}

long long blockDecrypt(CqAesCipherInstance* cipher, const CqAesKeyInstance* key, const uint8_t* input,
                       long long inputLenBits, uint8_t* output) {
  if (!cipher || !key) return kAesBadCipherState;
  if (cipher->m_nMode != kAesModeCfb1 && key->m_nDirection == kAesDirEncrypt) return kAesBadCipherState;
  if (!input || inputLenBits <= 0) return 0;
  const size_t bytes = static_cast<size_t>(inputLenBits / 128) * 16;
  if (bytes == 0) return 0;
  // The last ciphertext block is saved before the transform, because output may overwrite input;
  // in CBC it becomes the IV for the next call.
  std::array<uint8_t, 16> lastBlock;
  std::memcpy(lastBlock.data(), input + bytes - 16, 16);
  std::span<const uint8_t> k(key->m_key.data(), static_cast<size_t>(key->m_nKeyLen / 8));
  // CFB decryption runs the block cipher forwards, hence "encrypt" = false is
  // still right here: EVP handles the feedback direction.
  if (!fnAesTransform(fnEvpMode(cipher->m_nMode), false, k, cipher->m_iv, {input, bytes}, {output, bytes}))
    return kAesBadCipherState;
  if (cipher->m_nMode == kAesModeCbc) cipher->m_iv = lastBlock;
  return static_cast<long long>(bytes) * 8;
}

bool fnAESCrypt(std::string_view keyText, std::string_view ivText, std::span<const uint8_t> input,
                std::span<uint8_t> output, uint8_t direction) {
  const size_t length = input.size();
  if (direction > kAesDecipher || output.size() < length) return false;
  if (direction == kAesEncipher && length % 16 != 0) return false;
  // Working on copies lets output be the same buffer as input and leaves output untouched when a
  // step fails.
  std::vector<uint8_t> in(input.begin(), input.end());
  std::vector<uint8_t> out(length, 0);
  std::array<uint8_t, 32> keyArea{};
  std::array<uint8_t, 32> ivArea{};
  fnDecodeInto(keyText, keyArea);
  fnDecodeInto(ivText, ivArea);

  char hex[65];
  // makeKey takes hex digits, so the 32 decoded key bytes are written as 64 uppercase digits; the
  // buffer is wiped once the key is made.
  for (size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02X", keyArea[i]);
  CqAesKeyInstance key;
  CqAesCipherInstance cipher;
  const bool ok = makeKey(&key, direction, 256, hex) == 1 && cipherInit(&cipher, kAesModeCbc, nullptr) == 1;
  std::memset(hex, 0, sizeof hex);
  if (!ok) return false;
  // cipherInit was given no IV and zeroed it, so the first 16 decoded IV bytes are copied in
  // directly.
  std::memcpy(cipher.m_iv.data(), ivArea.data(), 16);
  const long long bits = static_cast<long long>(length) * 8;
  if (direction == kAesEncipher) {
    // Enciphering must process every bit. Deciphering only fails on a negative result, so a
    // trailing partial block stays as the zero bytes out was created with.
    if (blockEncrypt(&cipher, &key, in.data(), bits, out.data()) != bits) return false;
  } else if (blockDecrypt(&cipher, &key, in.data(), bits, out.data()) < 0) {
    return false;
  }
  if (length > 0) std::memcpy(output.data(), out.data(), length);
  return true;
}
