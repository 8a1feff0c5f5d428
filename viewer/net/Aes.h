// AES-256-CBC of the service coding (`fnAESCrypt`) and the block-cipher layer
// beneath it, with the key and cipher set-up of the AES reference interface.
// The rounds themselves run in OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum : int {
  kAesDirEncrypt = 0,
  kAesDirDecrypt = 1,
  kAesModeEcb = 1,
  kAesModeCbc = 2,
  kAesModeCfb1 = 3,
  kAesBadKeyDir = -1,
  kAesBadKeyMat = -2,
  kAesBadKeyInstance = -3,
  kAesBadCipherMode = -4,
  kAesBadCipherState = -5,
  kAesBadCipherInstance = -7,
};

struct CqAesKeyInstance {
  int m_nDirection = kAesDirEncrypt;
  int m_nKeyLen = 0;                        // bits: 128, 192 or 256
  std::string m_strKeyMaterial;             // the key as hexadecimal digits
  std::array<uint8_t, 32> m_key{};          // the key bytes (OpenSSL expands the rounds)
  int m_nRounds = 0;
};

struct CqAesCipherInstance {
  int m_nMode = kAesModeEcb;
  std::array<uint8_t, 16> m_iv{};  // CBC block decryption advances it
};

// Checks the direction (0/1, else -1), key length (128/192/256 bits, else -2)
// and key material (keyLen / 4 hex digits of either case, else -2; none leaves
// a zero key); a null instance gives -3. Returns 1 on success.
int makeKey(CqAesKeyInstance* key, int direction, int keyLen, const char* keyMaterial);
// Mode 1 ECB, 2 CBC, 3 CFB1 (else -4); the IV as 32 hex digits (-7 for a bad
// digit) or null for a zero IV. Returns 1.
int cipherInit(CqAesCipherInstance* cipher, int mode, const char* iv);
// Process whole 128-bit blocks of `input` (inputLenBits rounded down) into
// `output` (at least as long) and return the bits processed; 0 without input;
// -5 for a missing instance, a key made for the other direction (decryption
// accepts an enciphering key in CFB1 mode) or a failure of the cipher.
long long blockEncrypt(CqAesCipherInstance* cipher, const CqAesKeyInstance* key, const uint8_t* input,
                       long long inputLenBits, uint8_t* output);
long long blockDecrypt(CqAesCipherInstance* cipher, const CqAesKeyInstance* key, const uint8_t* input,
                       long long inputLenBits, uint8_t* output);

inline constexpr uint8_t kAesEncipher = 0;
inline constexpr uint8_t kAesDecipher = 1;

// AES-256-CBC of `input` into `output` (at least as long; may be the same
// buffer), no padding added or removed. The key and IV are Base64 texts: the
// key decodes to up to 32 bytes, the IV's first 16 decoded bytes are used,
// shorter values are filled with zero bytes. Enciphering needs a multiple of
// 16 bytes; deciphering handles whole blocks and writes zero bytes for a
// trailing partial block. Returns false, leaving `output` unchanged, for an
// enciphering length that is not a multiple of 16, a direction other than 0
// or 1, a short output or a failure of the cipher.
bool fnAESCrypt(std::string_view keyText, std::string_view ivText, std::span<const uint8_t> input,
                std::span<uint8_t> output, uint8_t direction);
