// The provider's MD5-derived RC4 keys, checked against the openssl command.
#include "platform/CryptoApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "HexText.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "platform/Crypto.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

std::string fnHexOf(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// RC4 of `data` with `key` (16 bytes, or 5 for RC4-40) through openssl's
// legacy provider.
std::string fnOpensslRc4(const fs::path& folder, const std::vector<uint8_t>& key, const std::string& data) {
  fnWriteTestFile(folder / "rc4.in", data);
  const int rc = fnRunProgram({"openssl", "enc", key.size() == 5 ? "-rc4-40" : "-rc4", "-provider", "legacy", "-provider", "default", "-K",
                               fnHexOf(key), "-in", (folder / "rc4.in").string(), "-out",
                               (folder / "rc4.out").string()});
  EXPECT_EQ(rc, 0);
  return fnReadTestFile(folder / "rc4.out");
}

struct CqDerived {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;
  ~CqDerived() {
    if (key) CryptDestroyKey(key);
    if (hash) CryptDestroyHash(hash);
    if (prov) CryptReleaseContext(prov, 0);
  }
};

bool fnDerive(CqDerived& d, const std::string& phrase, uint32_t flags) {
  return CryptAcquireContext(&d.prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
         CryptCreateHash(d.prov, CALG_MD5, 0, 0, &d.hash) &&
         CryptHashData(d.hash, reinterpret_cast<const uint8_t*>(phrase.data()), static_cast<uint32_t>(phrase.size()),
                       0) &&
         CryptDeriveKey(d.prov, CALG_RC4, d.hash, flags, &d.key);
}

}  // namespace

TEST(CryptoApi, RcFourKeysFollowTheBaseProvidersLengthAndSaltRules) {
  CqScratchFolder scratch;
  const std::string phrase = "pass phrase";
  const auto digest = fnMd5(std::span(reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size()));
  const std::string plain = "The record: book id, count, and the token that follows it.";
  struct Case {
    uint32_t flags;
    size_t keyBytes;
    bool salted;
  } cases[] = {
      {CRYPT_EXPORTABLE, 5, true},             // the default: 40 bits and 88 bits of zero salt
      {CRYPT_EXPORTABLE | CRYPT_NO_SALT, 5, false},
      {(56u << 16) | CRYPT_EXPORTABLE, 7, true},
  };
  for (const auto& c : cases) {
    CqDerived d;
    ASSERT_TRUE(fnDerive(d, phrase, c.flags)) << c.flags;
    std::vector<uint8_t> key(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(c.keyBytes));
    if (c.salted) key.resize(16, 0);
    std::vector<uint8_t> data(plain.begin(), plain.end());
    auto length = static_cast<uint32_t>(data.size());
    ASSERT_TRUE(CryptEncrypt(d.key, 0, true, 0, data.data(), &length, length));
    EXPECT_EQ(std::string(data.begin(), data.end()), fnOpensslRc4(scratch.fnPath(), key, plain)) << c.flags;
    // After a final call the stream starts again: deciphering gives the text.
    ASSERT_TRUE(CryptDecrypt(d.key, 0, true, 0, data.data(), &length));
    EXPECT_EQ(std::string(data.begin(), data.end()), plain);
  }
  // The base provider's RC4 keys are 40 to 56 bits.
  for (const uint32_t bits : {32u, 64u, 128u, 44u}) {
    CqDerived d;
    EXPECT_FALSE(fnDerive(d, phrase, bits << 16)) << bits;
  }
}

TEST(CryptoApi, AStreamRunsOnAcrossCallsUntilTheFinalOne) {
  CqDerived whole, parts;
  ASSERT_TRUE(fnDerive(whole, "k", 0));
  ASSERT_TRUE(fnDerive(parts, "k", 0));
  std::vector<uint8_t> a(40, 0x11), b(40, 0x11);
  auto n = static_cast<uint32_t>(a.size());
  ASSERT_TRUE(CryptEncrypt(whole.key, 0, true, 0, a.data(), &n, n));
  uint32_t half = 20;
  ASSERT_TRUE(CryptEncrypt(parts.key, 0, false, 0, b.data(), &half, half));
  ASSERT_TRUE(CryptEncrypt(parts.key, 0, true, 0, b.data() + 20, &half, half));
  EXPECT_EQ(a, b);
}

TEST(CryptoApi, ContainersAndHandlesAreChecked) {
  CqScratchFolder scratch;
  HCRYPTPROV prov = 0;
  // The default container does not exist until it is made.
  EXPECT_FALSE(CryptAcquireContext(&prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptAcquireContext(&prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  EXPECT_FALSE(CryptAcquireContext(&prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  ASSERT_TRUE(CryptAcquireContext(&prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, 0));
  EXPECT_FALSE(CryptAcquireContext(&prov, u"../escape", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_FALSE(fs::exists(fnGetStateFolder() / "escape"));
  EXPECT_FALSE(CryptAcquireContext(&prov, nullptr, u"Another Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));

  // Released or made-up handles fail; they never crash.
  HCRYPTPROV p = 0;
  ASSERT_TRUE(CryptAcquireContext(&p, nullptr, MS_DEF_PROV, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptReleaseContext(p, 0));
  HCRYPTHASH h = 0;
  EXPECT_FALSE(CryptReleaseContext(p, 0));
  EXPECT_FALSE(CryptCreateHash(p, CALG_MD5, 0, 0, &h));
  EXPECT_FALSE(CryptHashData(12345, nullptr, 0, 0));
  uint8_t byte = 0;
  uint32_t one = 1;
  EXPECT_FALSE(CryptEncrypt(777, 0, true, 0, &byte, &one, 1));
  EXPECT_FALSE(CryptDestroyKey(777));

  // A state folder that cannot hold containers: nothing can be acquired.
  CqScratchFolder other;
  fnWriteTestFile(fnGetStateFolder() / "crypto", "not a folder");
  EXPECT_FALSE(CryptAcquireContext(&prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, 0));
  EXPECT_FALSE(CryptAcquireContext(&prov, nullptr, MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
}

// A fixed stream (made with openssl enc -rc4 -K ddb9b25ac7 followed by 22
// zeros): it also runs where OpenSSL has no legacy provider and the
// stream comes from the layer's own RC4 (see tests/CMakeLists.txt).
TEST(CryptoApi, KnownStream) {
  CqDerived d;
  ASSERT_TRUE(fnDerive(d, "Tamso", CRYPT_EXPORTABLE));
  std::vector<uint8_t> data(24, 0);
  auto length = static_cast<uint32_t>(data.size());
  ASSERT_TRUE(CryptEncrypt(d.key, 0, true, 0, data.data(), &length, length));
  EXPECT_EQ(fnHexOf(data), "12454be8973484ee5c7d124b06cc31bba46113b4c12f8390");
}
