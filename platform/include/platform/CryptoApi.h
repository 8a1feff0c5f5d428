// The cryptographic provider interface the program's account records use:
// the base provider's MD5 hash and the RC4 key derived from it, on OpenSSL.
//
// Only the base provider ("Microsoft Base Cryptographic Provider v1.0",
// PROV_RSA_FULL) exists. Its rules hold: CryptDeriveKey makes an RC4 key of
// 40 bits unless the flags' upper 16 bits ask for another length (40 to 56
// bits, multiples of 8); the key is the first bytes of the hash value; unless
// CRYPT_NO_SALT is given, zero salt bytes follow it up to 16 bytes (the
// 88 bits of zero salt of a 40-bit key). RC4 runs as a stream across calls
// and starts afresh after a call with `final` set.
//
// A key container is a file in the layer's state folder ("crypto/"):
// acquiring a named or default container fails while it does not exist,
// unless CRYPT_NEWKEYSET creates it; CRYPT_VERIFYCONTEXT needs none. A state
// folder that cannot hold containers makes acquisition fail, as for an
// account without rights.
//
// Handles are checked: a handle that was never given or is already released
// makes a call fail, never crash. Safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

using HCRYPTPROV = uintptr_t;
using HCRYPTHASH = uintptr_t;
using HCRYPTKEY = uintptr_t;

inline constexpr std::u16string_view MS_DEF_PROV = u"Microsoft Base Cryptographic Provider v1.0";
inline constexpr uint32_t PROV_RSA_FULL = 1;
inline constexpr uint32_t CALG_MD5 = 0x8003;
inline constexpr uint32_t CALG_RC4 = 0x6801;
inline constexpr uint32_t CRYPT_EXPORTABLE = 0x1;
inline constexpr uint32_t CRYPT_NO_SALT = 0x10;
inline constexpr uint32_t CRYPT_NEWKEYSET = 0x8;
inline constexpr uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;

// `container` null is the user's default container; an empty provider name
// is the base provider.
bool CryptAcquireContext(HCRYPTPROV* prov, const char16_t* container, std::u16string_view provider,
                         uint32_t provType, uint32_t flags);
bool CryptReleaseContext(HCRYPTPROV prov, uint32_t flags);
bool CryptCreateHash(HCRYPTPROV prov, uint32_t algId, HCRYPTKEY key, uint32_t flags, HCRYPTHASH* hash);
bool CryptHashData(HCRYPTHASH hash, const uint8_t* data, uint32_t length, uint32_t flags);
bool CryptDestroyHash(HCRYPTHASH hash);
bool CryptDeriveKey(HCRYPTPROV prov, uint32_t algId, HCRYPTHASH baseData, uint32_t flags, HCRYPTKEY* key);
bool CryptDestroyKey(HCRYPTKEY key);
// Enciphers `*length` bytes in place; `bufferLength` is the room in `data`
// (RC4 needs no more than the data).
bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, uint8_t* data, uint32_t* length,
                  uint32_t bufferLength);
bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, uint8_t* data, uint32_t* length);
