// ADPCM encoding of ten minutes of the recorder's format (2 channels,
// 11025 Hz, 16 bits of espeak-ng speech), WAV file to movie file: this
// library against `ffmpeg -c:a adpcm_swf` on the same file, each with
// the signal-to-noise ratio of what a decoder gets back (counter snr_db).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "BenchScratch.h"
#include "moviekit/ADWave.h"
#include "moviekit/Movie.h"
#include "moviekit/Saver.h"
#include "moviekit/Sound.h"
#include "moviekit/SoundStreamMaker.h"
#include "platform/Wave.h"

namespace {

namespace fs = std::filesystem;

const fs::path& fnFolder() {
  static const CqBenchScratch folder("adpcm-bench");
  return folder.fnPath();
}

std::vector<uint8_t> fnRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fnRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Ten minutes of speech in the recorder's format; empty when the peers are missing.
const fs::path& fnTenMinutes() {
  static const fs::path path = [] {
    const fs::path speech = fnFolder() / "speech.wav", ten = fnFolder() / "ten.wav";
    const std::string text =
        "A reader records a spoken note for the page she is reading. The note is kept with the book, and "
        "played back when she returns to the page. Numbers like three thousand and forty two sound sharp.";
    if (!fnRun("espeak-ng -w '" + speech.string() + "' '" + text + "'") ||
        !fnRun("sox '" + speech.string() + "' -r 11025 -c 2 -b 16 '" + ten.string() + "' repeat 80 trim 0 600"))
      return fs::path();
    return ten;
  }();
  return path;
}

// The samples of a WAV file as 16-bit values.
std::vector<int16_t> fnSamples(const std::vector<uint8_t>& file) {
  const auto wave = fnParseWaveFile(file);
  if (!wave) return {};
  std::vector<int16_t> s(wave->m_samples.size() / 2);
  std::memcpy(s.data(), wave->m_samples.data(), s.size() * 2);
  return s;
}

double fnSnr(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
  const size_t n = std::min(original.size(), decoded.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += double(original[i]) * original[i];
    const double e = double(original[i]) - decoded[i];
    noise += e * e;
  }
  return noise > 0 ? 10 * std::log10(signal / noise) : 999;
}

std::vector<int16_t> fnFfmpegDecode(const fs::path& movie) {
  const fs::path raw = movie.string() + ".raw";
  if (!fnRun("ffmpeg -nostdin -y -i '" + movie.string() + "' -f s16le '" + raw.string() + "'")) return {};
  const auto bytes = fnRead(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

void BM_MoviekitAdpcm(benchmark::State& state) {
  const fs::path& wav = fnTenMinutes();
  if (wav.empty()) return state.SkipWithError("espeak-ng and sox are needed");
  const fs::path out = fnFolder() / "ours.swf";
  for (auto _ : state) {
    // WAV file in, movie file out, as ffmpeg does below.
    const auto file = fnRead(wav);
    const auto wave = fnParseWaveFile(file);
    CqADWave ad;
    ad.fnSetFormat(wave->m_format.m_nChannels, wave->m_format.m_nSamplesPerSec, wave->m_format.m_nBitsPerSample);
    auto block = std::make_unique<uint8_t[]>(wave->m_samples.size() + 1);
    std::memcpy(block.get(), wave->m_samples.data(), wave->m_samples.size());
    ad.fnGetSamples().fnTakeOver(std::move(block), wave->m_samples.size() / 4, 4);
    CqSMovie movie;
    movie.fnSetSize(100, 100);
    CqSoundStreamMaker(movie, ad, 24, 0, CqSoundStreamMaker::modeAdpcm, true, false);
    CqSSaver::fnSave(out, movie);
  }
  const auto original = fnSamples(fnRead(wav));
  state.counters["snr_db"] = fnSnr(original, fnFfmpegDecode(out));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(original.size() * 2));
}
BENCHMARK(BM_MoviekitAdpcm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegAdpcmSwf(benchmark::State& state) {
  const fs::path& wav = fnTenMinutes();
  if (wav.empty()) return state.SkipWithError("espeak-ng and sox are needed");
  // ffmpeg's SWF writer takes MP3 only: its adpcm_swf stream goes into FLV.
  const fs::path out = fnFolder() / "ffmpeg.flv";
  for (auto _ : state)
    if (!fnRun("ffmpeg -nostdin -y -i '" + wav.string() + "' -c:a adpcm_swf -f flv '" + out.string() + "'"))
      return state.SkipWithError("ffmpeg failed");
  const auto original = fnSamples(fnRead(wav));
  state.counters["snr_db"] = fnSnr(original, fnFfmpegDecode(out));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(original.size() * 2));
}
BENCHMARK(BM_FfmpegAdpcmSwf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
