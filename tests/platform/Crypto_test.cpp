/*
 * Checks the MD5 helper against known digests, and the AES transform against inputs it must refuse
 * and against inputs too big for one library call. Each test calls the helpers directly with fixed
 * bytes and compares the results.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include "HexText.h"

#include <string>
#include <vector>

namespace {

// Views the string's characters as bytes without copying, so literals can go straight to fnMd5.
std::span<const uint8_t> fnBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

TEST(Crypto, Md5OfKnownTexts) {
  EXPECT_EQ(fnHex(fnMd5(fnBytes(""))), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(fnHex(fnMd5(fnBytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(fnHex(fnMd5(fnBytes("The quick brown fox jumps over the lazy dog"))), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Crypto, AesRefusesWrongSizes) {
  const std::vector<uint8_t> key(32, 1), iv(16, 2), block(16, 3);
  std::vector<uint8_t> out(32);
  EXPECT_FALSE(fnAesTransform(EqAesMode::cbc, true, std::vector<uint8_t>(20, 1), iv, block, out));
  EXPECT_FALSE(fnAesTransform(EqAesMode::cbc, true, key, std::vector<uint8_t>(8, 2), block, out));
  // ECB needs whole 16-byte blocks, so 17 bytes fail. 48 bytes are whole blocks but more than the
  // 32-byte output holds.
  EXPECT_FALSE(fnAesTransform(EqAesMode::ecb, true, key, {}, std::vector<uint8_t>(17, 3), out));
  EXPECT_FALSE(fnAesTransform(EqAesMode::ecb, true, key, {}, std::vector<uint8_t>(48, 3), out));
  // CFB1 works a bit at a time, so 17 bytes are taken.
  EXPECT_TRUE(fnAesTransform(EqAesMode::cfb1, true, key, iv, std::vector<uint8_t>(17, 3), out));
}

TEST(Crypto, AesTakesInputsLargerThanOneCallOfTheLibrary) {
  // More than 128 MiB: OpenSSL takes an int per call, so the input goes in
  // parts, each of whole blocks. ECB lets the last block be checked alone.
  const std::vector<uint8_t> key(32, 7);
  std::vector<uint8_t> data((size_t{128} << 20) + 48);
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<uint8_t>(i >> 12);
  data[data.size() - 1] = 0x5A;
  // The last block is copied before the in-place call overwrites data.
  const std::vector<uint8_t> tail(data.end() - 16, data.end());
  ASSERT_TRUE(fnAesTransform(EqAesMode::ecb, true, key, {}, data, data));
  std::vector<uint8_t> expected(16);
  ASSERT_TRUE(fnAesTransform(EqAesMode::ecb, true, key, {}, tail, expected));
  EXPECT_EQ(std::vector<uint8_t>(data.end() - 16, data.end()), expected);
}
