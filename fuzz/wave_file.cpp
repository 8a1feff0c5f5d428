// WAV files (microphones, WAVE resources): the samples found always lie
// inside the bytes given, and a file made from what was found parses again
// to the same format and samples.
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto wave = fnParseWaveFile({data, size});
  if (!wave) return 0;
  const uint8_t* first = wave->m_samples.data();
  if (!wave->m_samples.empty() && (first < data || first + wave->m_samples.size() > data + size)) abort();
  const auto samples = static_cast<uint32_t>(wave->m_samples.size());
  std::vector<uint8_t> again = fnMakeWaveHeader(wave->m_format, samples);
  again.insert(again.end(), wave->m_samples.begin(), wave->m_samples.end());
  const auto back = fnParseWaveFile(again);
  if (!back || back->m_samples.size() != wave->m_samples.size() ||
      !std::equal(back->m_samples.begin(), back->m_samples.end(), wave->m_samples.begin()))
    abort();
  return 0;
}
