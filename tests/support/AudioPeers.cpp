/*
 * Makes and reads test audio by running external programs through fnRunProgram: sox for tones and
 * conversions, espeak-ng for speech, ffmpeg for decoding. Each helper reports success only when
 * every program it runs exits with status 0. Intermediate files are written next to the target
 * with an extra suffix and removed after use. A scoped setting guard and a WAV chunk walker
 * complete the support code.
 */
#include "AudioPeers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ScratchFolder.h"
#include "TestPeers.h"

namespace fs = std::filesystem;

CqScopedSetting::CqScopedSetting(const char* name, const std::string& value) : m_strName(name) {
  if (const char* old = std::getenv(name)) m_old = old;
  setenv(name, value.c_str(), 1);
}

CqScopedSetting::~CqScopedSetting() {
  if (m_old)
    setenv(m_strName.c_str(), m_old->c_str(), 1);
  else
    unsetenv(m_strName.c_str());
}

bool fnHaveTool(const char* tool) {
  // command -v exits with 0 only when the shell can find the tool.
  return fnRunProgram({"/bin/sh", "-c", std::string("command -v ") + tool + " >/dev/null"}) == 0;
}

bool fnMakeToneWav(const fs::path& path, double seconds, int frequency, int channels, int rate, double gain) {
  return fnRunProgram({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                       path.string(), "synth", std::to_string(seconds), "sine", std::to_string(frequency), "gain",
                       "-n", std::to_string(20 * std::log10(gain))}) == 0;
}

bool fnMakeSpeechWav(const fs::path& path, const std::string& text, int channels, int rate) {
  const fs::path raw = path.string() + ".espeak.wav";
  if (fnRunProgram({"espeak-ng", "-w", raw.string(), text}) != 0) return false;
  const bool ok = fnRunProgram({"sox", raw.string(), "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
                                "16", path.string()}) == 0;
  // Reached only when espeak-ng succeeded; on failure the function returns before any file needs
  // removing.
  fs::remove(raw);
  return ok;
}

std::vector<uint8_t> fnReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> fnFfmpegDecode(const fs::path& input, const std::string& inputFormat) {
  const fs::path out = input.string() + ".s16";
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  if (!inputFormat.empty()) argv.insert(argv.end(), {"-f", inputFormat});
  argv.insert(argv.end(), {"-i", input.string(), "-f", "s16le", out.string()});
  if (fnRunProgram(argv) != 0) return {};
  const auto bytes = fnReadFileBytes(out);
  fs::remove(out);
  // A trailing odd byte is ignored; the little-endian bytes are copied unchanged.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<uint8_t> fnWavData(const fs::path& path) {
  const auto bytes = fnReadFileBytes(path);
  // Skips the 12-byte RIFF header; each chunk after it has an 8-byte header of a four-letter id
  // and a little-endian size.
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const uint32_t size = bytes[pos + 4] | bytes[pos + 5] << 8 | bytes[pos + 6] << 16 | uint32_t(bytes[pos + 7]) << 24;
    if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      // Clamped to the file's end for a size field that overruns it.
      const size_t end = std::min<size_t>(bytes.size(), pos + 8 + size_t(size));
      return {bytes.begin() + long(pos) + 8, bytes.begin() + long(end)};
    }
    // Odd-sized chunks carry one padding byte.
    pos += 8 + size_t(size) + (size & 1);
  }
  return {};
}
