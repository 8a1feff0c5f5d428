/*
 * Checks two behaviours of the debug trace code. fnEncryptText codes UTF-8 text with AES under a
 * base64 key and IV, filling the last block with zero bytes. fnWriteDebugLog, called from two
 * threads at once, writes nothing to standard output, standard error or any file. The first test
 * decodes and deciphers each result to see the exact padding. The second sends both streams into a
 * pipe and compares the scratch folder's file list before and after.
 */
#include "net/DebugTrace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ScratchFolder.h"
#include "net/Aes.h"
#include "net/Base64.h"

namespace {
// Base64 of 32 bytes for the key and 16 for the IV, the sizes an AES-256 key and a one-block IV
// take; fixed bytes keep every result repeatable.
const std::string kKey = CqBase64().fnBase64Encode(std::vector<uint8_t>(32, 0x42));
const std::string kIv = CqBase64().fnBase64Encode(std::vector<uint8_t>(16, 0x24));
}  // namespace

TEST(DebugTrace, CodedTextsPadToWholeBlocks) {
  // Empty text gives an empty string, not a block of padding.
  EXPECT_EQ(fnEncryptText(u"", kKey, kIv), "");
  // Lengths on both sides of the 16-byte block edge.
  for (size_t n : {1u, 15u, 16u, 17u}) {
    const std::string text = fnEncryptText(std::u16string(n, u'x'), kKey, kIv);
    std::vector<uint8_t> cipher;
    // The decoded length is n rounded up to whole blocks: 1 and 15 give 16, 16 stays 16 with no
    // extra block, and 17 gives 32.
    ASSERT_EQ(CqBase64().fnBase64Decode(cipher, text), static_cast<int>((n + 15) / 16 * 16)) << n;
    std::vector<uint8_t> plain(cipher.size());
    ASSERT_TRUE(fnAESCrypt(kKey, kIv, cipher, plain, kAesDecipher));
    // The deciphered bytes are the text followed by zeros, so the fill is zero bytes, not a
    // count-based padding.
    std::vector<uint8_t> expected(cipher.size(), 0);
    std::fill(expected.begin(), expected.begin() + static_cast<long>(n), 'x');
    EXPECT_EQ(plain, expected) << n;
  }
  // Non-ASCII text is coded from its UTF-8 bytes.
  EXPECT_EQ(fnEncryptText(u"\u00e9", kKey, kIv).size(), 24u);
}

TEST(DebugTrace, IsSilentFromAnyThread) {
  // Every folder of the program lies in the scratch folder: whatever a trace
  // entry wrote would show up there.
  CqScratchFolder scratch;
  const auto files = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.fnPath()))
      if (!entry.is_directory()) found.push_back(entry.path());
    return found;
  };
  const auto before = files();
  // Standard output and error go to a pipe meanwhile: silent means neither.
  int pipeFds[2];
  // Non-blocking, so the read below returns at once when nothing was written instead of waiting.
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
  // Flushed before the switch so output buffered earlier does not land in the pipe.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(pipeFds[1], 1);
  ::dup2(pipeFds[1], 2);
  std::thread t([] {
    for (int i = 0; i < 100; ++i) fnWriteDebugLog(u"password=s3cret from a worker");
  });
  for (int i = 0; i < 100; ++i) fnWriteDebugLog("token=s3cret from here");
  t.join();
  // Flushed again so anything the logging left in the buffers reaches the pipe before the streams
  // are restored.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(pipeFds[1]);
  char buffer[256];
  // With every write end closed, an empty pipe yields 0 or -1; a positive count is leaked output,
  // which the message below prints.
  const ssize_t written = ::read(pipeFds[0], buffer, sizeof buffer);
  ::close(pipeFds[0]);
  EXPECT_LE(written, 0) << std::string(buffer, static_cast<size_t>(std::max<ssize_t>(written, 0)));
  EXPECT_EQ(files(), before);
}
