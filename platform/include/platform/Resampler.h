// Sample-rate conversion of 16-bit mono sound through a windowed-sinc
// low-pass filter (polyphase), so that lowering the rate (espeak-ng's
// 22,050 Hz to the sound output's 16,000 Hz) folds nothing above the new
// Nyquist frequency back into the band.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class CqResampler {
 public:
  CqResampler(unsigned inputRate, unsigned outputRate);

  // Converts the next input samples; appends what is ready to `out`.
  void fnPush(std::span<const int16_t> input, std::vector<int16_t>& out);
  // Ends the stream: appends the rest, so that n input samples give
  // ceil(n x outputRate / inputRate) output samples in all. Then starts anew.
  void fnFlush(std::vector<int16_t>& out);
  void fnReset();

 private:
  void fnProduce(std::vector<int16_t>& out, bool flushing);
  void fnDropUsed(bool flushing);

  unsigned m_nUp = 1, m_nDown = 1;  // the rates' ratio in lowest terms
  int m_nHalf = 0;                  // taps each side of the centre
  std::vector<int16_t> m_taps;      // m_nUp phases x 2 m_nHalf taps
  // Runs of eight outputs as one multiply-add per pair of input samples:
  // per run's start in the phase cycle, a table of m_nRunSize taps (zero
  // outside an output's window), and how many samples the run reads. Empty
  // where that table would be large (rate pairs with a long phase cycle).
  std::vector<int16_t> m_blockTaps;
  std::vector<int> m_spans;
  size_t m_nRunSize = 0;
  unsigned m_nBlockStep = 1;
  std::vector<int16_t> m_input;     // samples from absolute index m_nBase on
  uint64_t m_nBase = 0;
  uint64_t m_nInputCount = 0;
  uint64_t m_nOutput = 0;           // next output sample
};
