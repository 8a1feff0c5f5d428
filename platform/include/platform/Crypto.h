// Ciphers and hashes of the platform's crypto services, on OpenSSL (EVP).
//
// Every function reports failure by its result and never ends the process;
// key and buffer sizes are checked before OpenSSL sees them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class EqAesMode { ecb, cbc, cfb1 };

// Runs AES over `input` into `output` (same size; the two may be the same
// buffer) without any padding. `key` is 16, 24 or 32 bytes; `iv` 16 bytes
// (ignored for ECB). ECB and CBC need a multiple of 16 bytes; CFB1 takes any
// byte count. Returns false for a wrong size or an OpenSSL failure, in which
// case `output` may hold a partial result.
bool fnAesTransform(EqAesMode mode, bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                    std::span<const uint8_t> input, std::span<uint8_t> output);

// The MD5 digest of `bytes`.
std::array<uint8_t, 16> fnMd5(std::span<const uint8_t> bytes);
