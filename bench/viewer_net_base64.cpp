// Base64 coding of 1 MB: the service coder against OpenSSL's block coder.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "net/Base64.h"

namespace {

constexpr size_t kBytes = 1024 * 1024;

// The input is built once, on first use, from mt19937 seeded with 1, so every run codes the same 1
// MiB; each generated word is cut to its low byte.
const std::vector<uint8_t>& fnInput() {
  static const std::vector<uint8_t> input = [] {
    std::vector<uint8_t> v(kBytes);
    std::mt19937 rng(1);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return input;
}

const std::string& fnText() {
  // The text is encoded once with the service coder, so both decoders read the same text.
  static const std::string text = CqBase64().fnBase64Encode(fnInput());
  return text;
}

void BM_CoderEncode(benchmark::State& state) {
  const CqBase64 coder;
  // The output buffer is allocated before the loop, which keeps allocation out of the timing.
  std::vector<char> out(CqBase64::fnEncodedSize(kBytes));
  for (auto _ : state) {
    benchmark::DoNotOptimize(coder.fnBase64Encode(std::span<char>(out), fnInput()));
    // ClobberMemory makes the writes into out observable, so the coding is not optimised away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_EvpEncodeBlock(benchmark::State& state) {
  std::vector<unsigned char> out(CqBase64::fnEncodedSize(kBytes));
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), fnInput().data(), static_cast<int>(kBytes)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_CoderDecode(benchmark::State& state) {
  const CqBase64 coder;
  std::vector<uint8_t> out(CqBase64::fnDecodedSizeBound(fnText().size()));
  int count = 0;
  for (auto _ : state) {
    // count is filled by the decoder and not read afterwards.
    benchmark::DoNotOptimize(coder.fnBase64Decode(std::span<uint8_t>(out), fnText(), &count));
    benchmark::ClobberMemory();
  }
  // Decoding also reports kBytes, the raw size, so all four throughputs share one byte count.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_EvpDecodeBlock(benchmark::State& state) {
  std::vector<unsigned char> out(CqBase64::fnDecodedSizeBound(fnText().size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(fnText().data()),
                                             static_cast<int>(fnText().size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

}  // namespace

// These are registered with default settings, so the library chooses each one's iteration count.
BENCHMARK(BM_CoderEncode);
BENCHMARK(BM_EvpEncodeBlock);
BENCHMARK(BM_CoderDecode);
BENCHMARK(BM_EvpDecodeBlock);
