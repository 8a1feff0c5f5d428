/*
 * Wraps OpenSSL's EVP interface for AES in ECB, CBC and CFB1 with padding turned off, and for MD5.
 * fnAesTransform checks the sizes, picks the cipher by mode and key length, copies input that
 * partly overlaps the output, and feeds EVP in chunks. Each EVP context is freed by its unique_ptr
 * deleter on every return path.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace {

struct CqCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct CqMdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

const EVP_CIPHER* fnPickCipher(EqAesMode mode, size_t keyBytes) {
  switch (mode) {
    case EqAesMode::ecb:
      // A 16-byte key selects AES-128, 24 selects AES-192, and anything else AES-256. The caller
      // has already limited keys to 16, 24 or 32 bytes.
      return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case EqAesMode::cbc:
      return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case EqAesMode::cfb1:
      return keyBytes == 16 ? EVP_aes_128_cfb1() : keyBytes == 24 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
  }
  return nullptr;
}

}  // namespace

bool fnAesTransform(EqAesMode mode, bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                    std::span<const uint8_t> input, std::span<uint8_t> output) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return false;
  // An IV is needed for every mode except ECB.
  if (mode != EqAesMode::ecb && iv.size() != 16) return false;
  if (output.size() < input.size()) return false;
  // With padding off, ECB and CBC need whole 16-byte blocks, so 20 bytes of CBC input fail; CFB1
  // takes any length.
  if (mode != EqAesMode::cfb1 && input.size() % 16 != 0) return false;
  // Empty input succeeds without touching EVP.
  if (input.empty()) return true;
  std::unique_ptr<EVP_CIPHER_CTX, CqCipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), fnPickCipher(mode, key.size()), nullptr, key.data(),
                        mode == EqAesMode::ecb ? nullptr : iv.data(), encrypt ? 1 : 0) != 1)
    return false;
  // With padding off, the output length equals the input length.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP refuses partially overlapping buffers; an exact alias is fine, but a
  // copy keeps every case simple.
  std::vector<uint8_t> copy;
  const uint8_t* in = input.data();
  // This is true only when the two ranges overlap without starting at the same address.
  if (in != output.data() && in < output.data() + input.size() && output.data() < in + input.size()) {
    copy.assign(input.begin(), input.end());
    in = copy.data();
  }
  // EVP counts in int: feed it whole blocks of at most 1 GiB at a time, so
  // that no call leaves a partial block behind.
  constexpr size_t kChunk = size_t{1} << 30;
  size_t done = 0;
  while (done < input.size()) {
    // 1 GiB fits in an int and is a multiple of 16, so every chunk is made of whole blocks.
    int chunk = static_cast<int>(std::min(input.size() - done, kChunk));
    int outLen = 0;
    if (EVP_CipherUpdate(ctx.get(), output.data() + done, &outLen, in + done, chunk) != 1 || outLen != chunk)
      return false;
    done += static_cast<size_t>(chunk);
  }
  int tail = 0;
  // Since every byte was already produced, the final call must add none.
  return EVP_CipherFinal_ex(ctx.get(), output.data() + done, &tail) == 1 && tail == 0;
}

std::array<uint8_t, 16> fnMd5(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 16> digest{};
  std::unique_ptr<EVP_MD_CTX, CqMdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned len = 0;
  // If any step fails, the zero-initialised digest is returned unchanged.
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1)
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return digest;
}
