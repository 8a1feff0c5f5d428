#include "net/DebugTrace.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/Aes.h"
#include "net/Base64.h"

namespace {
const std::string kKey = CqBase64().fnBase64Encode(std::vector<uint8_t>(32, 0x42));
const std::string kIv = CqBase64().fnBase64Encode(std::vector<uint8_t>(16, 0x24));
}  // namespace

TEST(DebugTrace, CodedTextsPadToWholeBlocks) {
  EXPECT_EQ(fnEncryptText(u"", kKey, kIv), "");
  for (size_t n : {1u, 15u, 16u, 17u}) {
    const std::string text = fnEncryptText(std::u16string(n, u'x'), kKey, kIv);
    std::vector<uint8_t> cipher;
    ASSERT_EQ(CqBase64().fnBase64Decode(cipher, text), static_cast<int>((n + 15) / 16 * 16)) << n;
    std::vector<uint8_t> plain(cipher.size());
    ASSERT_TRUE(fnAESCrypt(kKey, kIv, cipher, plain, kAesDecipher));
    std::vector<uint8_t> expected(cipher.size(), 0);
    std::fill(expected.begin(), expected.begin() + static_cast<long>(n), 'x');
    EXPECT_EQ(plain, expected) << n;
  }
  // Non-ASCII text is coded from its UTF-8 bytes.
  EXPECT_EQ(fnEncryptText(u"\u00e9", kKey, kIv).size(), 24u);
}

TEST(DebugTrace, IsSilentFromAnyThread) {
  // Nothing is opened, so nothing can be written or raced on.
  std::thread t([] { fnWriteDebugLog(u"from a worker"); });
  fnWriteDebugLog("from here");
  t.join();
}
