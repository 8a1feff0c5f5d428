/*
 * Checks the AES code against the openssl command and against its own argument rules. The first
 * two tests go through fnAESCrypt, which takes the key and IV as Base64 text; the last two drive
 * the lower interface (makeKey, cipherInit, blockEncrypt, blockDecrypt), which takes hex text and
 * counts lengths in bits. All data comes from seeded random bytes, so every run sees the same
 * inputs. The openssl comparisons write the input to a scratch folder and compare the command's
 * output byte for byte.
 */
#include "net/Aes.h"

#include <gtest/gtest.h>

#include "HexText.h"

#include <random>

#include "ScratchFolder.h"
#include "TestPeers.h"
#include "net/Base64.h"

namespace {

// A fixed seed gives the same bytes every run, and distinct seeds keep key, IV and data unrelated.
// Each byte is the low 8 bits of one draw.
std::vector<uint8_t> fnRandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Members initialise in declaration order, so key and iv are filled before their Base64 forms are
// taken from them.
struct CqKeyPair {
  std::vector<uint8_t> key = fnRandomBytes(32, 7);
  std::vector<uint8_t> iv = fnRandomBytes(16, 8);
  std::string keyText = CqBase64().fnBase64Encode(key);
  std::string ivText = CqBase64().fnBase64Encode(iv);
};

}  // namespace

TEST(Aes, MatchesTheOpensslCommandBothWays) {
  CqScratchFolder scratch;
  const CqKeyPair k;
  // Base64 turns 32 bytes into 11 four-character groups, which is 44 characters, and 16 bytes into
  // 6 groups, which is 24.
  ASSERT_EQ(k.keyText.size(), 44u);
  ASSERT_EQ(k.ivText.size(), 24u);
  // These lengths straddle the 16-byte block: 0 stays empty, 15 and 16 become one block, and 17
  // becomes two.
  for (size_t n : {0u, 15u, 16u, 17u, 32u, 4096u}) {
    // The callers pad with zero bytes to whole blocks.
    auto plain = fnRandomBytes(n, static_cast<unsigned>(n) + 1);
    // Rounds up to whole blocks: for n = 17, (17 + 15) / 16 * 16 = 32.
    plain.resize((n + 15) / 16 * 16, 0);
    std::vector<uint8_t> cipher(plain.size());
    ASSERT_TRUE(fnAESCrypt(k.keyText, k.ivText, plain, cipher, kAesEncipher)) << n;

    const auto in = scratch / "plain";
    const auto out = scratch / "cipher";
    fnWriteTestFile(in, std::string(plain.begin(), plain.end()));
    // -nopad because the input is already whole blocks; -K and -iv take hex, and aes-256-cbc
    // matches the 32-byte key.
    ASSERT_EQ(fnRunProgram({"openssl", "enc", "-aes-256-cbc", "-nopad", "-K", fnHex(k.key), "-iv", fnHex(k.iv), "-in",
                            in.string(), "-out", out.string()}),
              0);
    const std::string expected = fnReadTestFile(out);
    EXPECT_EQ(std::string(cipher.begin(), cipher.end()), expected) << n;

    // Deciphering in place gives the padded text back.
    std::vector<uint8_t> back = cipher;
    // The same vector is passed as input and output, so deciphering must tolerate the two
    // overlapping.
    ASSERT_TRUE(fnAESCrypt(k.keyText, k.ivText, back, back, kAesDecipher));
    EXPECT_EQ(back, plain) << n;
  }
}

TEST(Aes, PartialBlocksShortValuesAndBadInput) {
  const CqKeyPair k;
  const auto plain = fnRandomBytes(16, 3);
  std::vector<uint8_t> cipher(16);
  ASSERT_TRUE(fnAESCrypt(k.keyText, k.ivText, plain, cipher, kAesEncipher));

  // Deciphering 20 bytes: one block, then four zero bytes.
  std::vector<uint8_t> twenty = cipher;
  twenty.insert(twenty.end(), {1, 2, 3, 4});
  // The output is pre-filled with 0xEE, so the zero bytes checked below must have been written by
  // the call.
  std::vector<uint8_t> out(20, 0xEE);
  ASSERT_TRUE(fnAESCrypt(k.keyText, k.ivText, twenty, out, kAesDecipher));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), plain);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(4, 0));

  // A key shorter than 32 bytes is the same key filled with zero bytes.
  std::vector<uint8_t> shortKey = {1, 2, 3};
  std::vector<uint8_t> longKey(32, 0);
  std::copy(shortKey.begin(), shortKey.end(), longKey.begin());
  std::vector<uint8_t> a(16), b(16);
  ASSERT_TRUE(fnAESCrypt(CqBase64().fnBase64Encode(shortKey), k.ivText, plain, a, kAesEncipher));
  ASSERT_TRUE(fnAESCrypt(CqBase64().fnBase64Encode(longKey), k.ivText, plain, b, kAesEncipher));
  EXPECT_EQ(a, b);
  // A key text decoding past 32 bytes uses its first 32.
  std::vector<uint8_t> tooLong = longKey;
  tooLong.resize(48, 9);
  ASSERT_TRUE(fnAESCrypt(CqBase64().fnBase64Encode(tooLong), k.ivText, plain, a, kAesEncipher));
  EXPECT_EQ(a, b);

  // Set-up failures are results, and the output stays as it was.
  std::vector<uint8_t> untouched(17, 0x55);
  // 17 bytes is not a whole block, so the call fails before touching the output.
  EXPECT_FALSE(fnAESCrypt(k.keyText, k.ivText, std::vector<uint8_t>(17, 1), untouched, kAesEncipher));
  EXPECT_EQ(untouched, std::vector<uint8_t>(17, 0x55));
  // A direction value other than the two constants is refused.
  EXPECT_FALSE(fnAESCrypt(k.keyText, k.ivText, plain, out, 2));
  std::vector<uint8_t> small(8);
  // An output shorter than the 16-byte input is refused.
  EXPECT_FALSE(fnAESCrypt(k.keyText, k.ivText, plain, small, kAesEncipher));
}

TEST(Aes, ReferenceInterfaceChecksItsArguments) {
  CqAesKeyInstance key;
  CqAesCipherInstance cipher;
  const std::string hex(64, 'a');
  EXPECT_EQ(makeKey(nullptr, kAesDirEncrypt, 256, hex.c_str()), kAesBadKeyInstance);
  EXPECT_EQ(makeKey(&key, 2, 256, hex.c_str()), kAesBadKeyDir);
  EXPECT_EQ(makeKey(&key, kAesDirEncrypt, 100, hex.c_str()), kAesBadKeyMat);
  // The "g" is not a hex digit, so the key material is rejected.
  EXPECT_EQ(makeKey(&key, kAesDirEncrypt, 256, (std::string(63, 'a') + "g").c_str()), kAesBadKeyMat);
  EXPECT_EQ(makeKey(&key, kAesDirEncrypt, 256, std::string(10, 'a').c_str()), kAesBadKeyMat);
  EXPECT_EQ(makeKey(&key, kAesDirEncrypt, 256, hex.c_str()), 1);
  // A 256-bit key gives 14 rounds.
  EXPECT_EQ(key.m_nRounds, 14);
  EXPECT_EQ(cipherInit(&cipher, 4, nullptr), kAesBadCipherMode);
  // The "z" makes the IV text invalid hex.
  EXPECT_EQ(cipherInit(&cipher, kAesModeCbc, (std::string(31, '0') + "z").c_str()), kAesBadCipherInstance);
  ASSERT_EQ(cipherInit(&cipher, kAesModeCbc, std::string(32, '0').c_str()), 1);

  uint8_t in[40] = {};
  uint8_t out[40] = {};
  // 40 bytes is 320 bits, but only the two whole blocks, 256 bits, are processed.
  EXPECT_EQ(blockEncrypt(&cipher, &key, in, 40 * 8, out), 256);  // whole blocks only
  // A null input gives a count of 0, not an error code.
  EXPECT_EQ(blockEncrypt(&cipher, &key, nullptr, 128, out), 0);
  EXPECT_EQ(blockEncrypt(nullptr, &key, in, 128, out), kAesBadCipherState);
  // A key made for enciphering cannot decipher, except in CFB1 mode.
  EXPECT_EQ(blockDecrypt(&cipher, &key, in, 128, out), kAesBadCipherState);
  CqAesCipherInstance cfb;
  ASSERT_EQ(cipherInit(&cfb, kAesModeCfb1, nullptr), 1);
  EXPECT_EQ(blockDecrypt(&cfb, &key, in, 128, out), 128);
  CqAesKeyInstance decryptKey;
  ASSERT_EQ(makeKey(&decryptKey, kAesDirDecrypt, 256, hex.c_str()), 1);
  EXPECT_EQ(blockEncrypt(&cipher, &decryptKey, in, 128, out), kAesBadCipherState);

  // CBC decryption advances the IV to the last ciphertext block.
  ASSERT_EQ(cipherInit(&cipher, kAesModeCbc, nullptr), 1);
  uint8_t two[32];
  for (int i = 0; i < 32; ++i) two[i] = static_cast<uint8_t>(i);
  // 256 bits is two blocks, so afterwards the IV holds two[16..31].
  EXPECT_EQ(blockDecrypt(&cipher, &decryptKey, two, 256, out), 256);
  EXPECT_TRUE(std::equal(cipher.m_iv.begin(), cipher.m_iv.end(), two + 16));
}

TEST(Aes, CfbModeMatchesTheOpensslCommand) {
  CqScratchFolder scratch;
  const auto keyBytes = fnRandomBytes(16, 11);
  const auto iv = fnRandomBytes(16, 12);
  const auto plain = fnRandomBytes(48, 13);
  CqAesKeyInstance key;
  CqAesCipherInstance cipher;
  ASSERT_EQ(makeKey(&key, kAesDirEncrypt, 128, fnHex(keyBytes).c_str()), 1);
  ASSERT_EQ(cipherInit(&cipher, kAesModeCfb1, fnHex(iv).c_str()), 1);
  std::vector<uint8_t> out(48);
  // In CFB1 the result counts processed bits: 48 bytes is 384.
  ASSERT_EQ(blockEncrypt(&cipher, &key, plain.data(), 48 * 8, out.data()), 48 * 8);
  fnWriteTestFile(scratch / "p", std::string(plain.begin(), plain.end()));
  ASSERT_EQ(fnRunProgram({"openssl", "enc", "-aes-128-cfb1", "-K", fnHex(keyBytes), "-iv", fnHex(iv), "-in",
                          (scratch / "p").string(), "-out", (scratch / "c").string()}),
            0);
  EXPECT_EQ(std::string(out.begin(), out.end()), fnReadTestFile(scratch / "c"));
}
