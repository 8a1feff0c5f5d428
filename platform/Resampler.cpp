#include "platform/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Zeroth-order modified Bessel function, for the Kaiser window.
double fnBesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// Taps are integers: a phase's taps sum to 1 << kTapBits. Fourteen bits
// keep any sum of 16-bit samples times taps inside 32 bits (a phase's taps
// add up to at most about 2.1 in absolute value) and the taps' rounding far
// below the filter's own stop band.
constexpr int kTapBits = 14;

// A sum of samples times taps to a sample: rounded half away from zero,
// clamped.
inline int16_t fnToSample(int32_t acc) {
  const int32_t v = (acc + (1 << (kTapBits - 1)) - (acc < 0 ? 1 : 0)) >> kTapBits;
  return int16_t(std::clamp(v, -32768, 32767));
}

// Eight outputs of a run from its table (per input pair, the two taps of
// each of the eight outputs) and the `span` input samples it reads.
using CqRunFn = void (*)(const int16_t* taps, const int16_t* x, int span, int16_t* out);

#if defined(__x86_64__)
// Two input samples as one 32-bit lane for the multiply-add of pairs; the
// last of an odd span goes with zero, never reading past the span.
inline int32_t fnPairAt(const int16_t* x, int s, int span) {
  if (s + 1 >= span) return int32_t(uint16_t(x[s]));
  int32_t pair;
  std::memcpy(&pair, x + s, sizeof pair);
  return pair;
}

void fnRunSse2(const int16_t* taps, const int16_t* x, int span, int16_t* out) {
  __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
  for (int s = 0; s < span; s += 2) {
    const __m128i pair = _mm_set1_epi32(fnPairAt(x, s, span));
    low = _mm_add_epi32(low, _mm_madd_epi16(pair, _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + s * 8))));
    high = _mm_add_epi32(high,
                         _mm_madd_epi16(pair, _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + s * 8 + 8))));
  }
  const __m128i half = _mm_set1_epi32(1 << (kTapBits - 1));
  low = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(low, half), _mm_srai_epi32(low, 31)), kTapBits);
  high = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(high, half), _mm_srai_epi32(high, 31)), kTapBits);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, high));
}

__attribute__((target("avx2"))) void fnRunAvx2(const int16_t* taps, const int16_t* x, int span, int16_t* out) {
  __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
  int s = 0;
  for (; s + 4 <= span; s += 4) {
    int32_t p0, p1;
    std::memcpy(&p0, x + s, sizeof p0);
    std::memcpy(&p1, x + s + 2, sizeof p1);
    a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_set1_epi32(p0),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + s * 8))));
    a1 = _mm256_add_epi32(
        a1, _mm256_madd_epi16(_mm256_set1_epi32(p1),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + s * 8 + 16))));
  }
  for (; s < span; s += 2)
    a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_set1_epi32(fnPairAt(x, s, span)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + s * 8))));
  __m256i acc = _mm256_add_epi32(a0, a1);
  acc = _mm256_add_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(1 << (kTapBits - 1))), _mm256_srai_epi32(acc, 31));
  acc = _mm256_srai_epi32(acc, kTapBits);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packs_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}

CqRunFn fnRunFor() { return __builtin_cpu_supports("avx2") ? fnRunAvx2 : fnRunSse2; }
#else
void fnRunPortable(const int16_t* taps, const int16_t* x, int span, int16_t* out) {
  int32_t acc[8] = {};
  for (int s = 0; s < span; ++s)
    for (int k = 0; k < 8; ++k) acc[k] += int32_t(taps[(s / 2) * 16 + 2 * k + s % 2]) * x[s];
  for (int k = 0; k < 8; ++k) out[k] = fnToSample(acc[k]);
}

CqRunFn fnRunFor() { return fnRunPortable; }
#endif

// What the filter runs on: the taps by phase and, where the table is made,
// the taps of runs of eight outputs by input pair (CqResampler's fields).
struct CqFilterTable {
  const int16_t* m_pTaps;
  int m_nWidth;
  unsigned m_nUp, m_nDown;
  const int16_t* m_pBlockTaps;  // null: no runs
  const int* m_pSpans;
  size_t m_nRunSize;  // int16 values per run's table
  unsigned m_nBlockStep;
};

// `count` outputs from output n on, output n at input time i + p / up, each
// a step of down / up input samples after the one before: the whole part
// and the phase are carried along, no division per sample. `input` holds
// input index `base` - (width / 2 - 1) first.
void fnFilter(const CqFilterTable& f, const int16_t* input, uint64_t base, uint64_t n, uint64_t i, unsigned p,
              int16_t* out, size_t count) {
  size_t k = 0;
  const auto one = [&] {
    const int16_t* row = f.m_pTaps + size_t(p) * f.m_nWidth;
    const int16_t* x = input + (i - base);
    int32_t acc = 0;
    for (int j = 0; j < f.m_nWidth; ++j) acc += int32_t(row[j]) * x[j];
    out[k++] = fnToSample(acc);
    p += f.m_nDown;
    while (p >= f.m_nUp) p -= f.m_nUp, ++i;
  };
  if (f.m_pBlockTaps) {
    const CqRunFn run = fnRunFor();
    while (k < count && (n + k) % 8 != 0) one();
    while (count - k >= 8) {
      // Eight outputs at once: per input pair, the eight outputs' taps.
      const size_t block = size_t((n + k) % f.m_nUp / f.m_nBlockStep);
      run(f.m_pBlockTaps + block * f.m_nRunSize, input + (i - base), f.m_pSpans[block], out + k);
      k += 8;
      const uint64_t q = uint64_t(p) + 8ull * f.m_nDown;
      i += q / f.m_nUp;
      p = unsigned(q % f.m_nUp);
    }
  }
  while (k < count) one();
}

}  // namespace

CqResampler::CqResampler(unsigned inputRate, unsigned outputRate) {
  const unsigned g = std::gcd(inputRate, outputRate);
  m_nUp = outputRate / g;
  m_nDown = inputRate / g;
  // Cut-off a little below the lower of the two Nyquist frequencies, in
  // cycles per input sample; 16 zero crossings of the sinc each side.
  const double ratio = std::min(1.0, double(outputRate) / inputRate);
  const double cutoff = 0.5 * ratio * 0.92;
  m_nHalf = int(std::ceil(16 / (2 * cutoff)));
  const double beta = 8.6;
  const double i0Beta = fnBesselI0(beta);
  const int width = 2 * m_nHalf;
  m_taps.resize(size_t(m_nUp) * width);
  std::vector<double> row(static_cast<size_t>(width));
  for (unsigned p = 0; p < m_nUp; ++p) {
    const double frac = double(p) / m_nUp;
    double sum = 0;
    for (int j = 0; j < width; ++j) {
      // Tap for input sample i + j - (m_nHalf - 1) at output time i + frac.
      const double x = frac - (j - (m_nHalf - 1));
      const double arg = 2 * cutoff * x;
      const double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
      const double r = x / m_nHalf;
      const double window = std::abs(r) >= 1 ? 0.0 : fnBesselI0(beta * std::sqrt(1 - r * r)) / i0Beta;
      row[size_t(j)] = sinc * window;
      sum += row[size_t(j)];
    }
    // Unity gain at DC, exactly: what rounding the taps leaves over goes to
    // the largest.
    int16_t* taps = &m_taps[size_t(p) * width];
    int total = 0, largest = 0;
    for (int j = 0; j < width; ++j) {
      taps[j] = int16_t(std::lround(row[size_t(j)] / sum * (1 << kTapBits)));
      total += taps[j];
      if (std::abs(taps[j]) > std::abs(taps[largest])) largest = j;
    }
    taps[largest] = int16_t(taps[largest] + ((1 << kTapBits) - total));
  }
  // Runs of eight outputs that start at a multiple of eight: their phases
  // repeat every m_nUp outputs, so a run's taps depend on where it starts
  // in that cycle (a multiple of m_nBlockStep). Output k of a run reads the
  // input d_k samples after output 0's window. A run's table holds, per
  // pair of input samples, each output's two taps side by side.
  m_nBlockStep = std::gcd(m_nUp, 8u);
  const unsigned blocks = m_nUp / m_nBlockStep;
  const int span = width + int((7ull * m_nDown + m_nUp - 1) / m_nUp);
  m_nRunSize = size_t(span + 1) / 2 * 16;
  if (size_t(blocks) * m_nRunSize <= (size_t(1) << 16)) {
    m_blockTaps.assign(size_t(blocks) * m_nRunSize, 0);
    m_spans.resize(blocks);
    for (unsigned b = 0; b < blocks; ++b) {
      const uint64_t p0 = uint64_t(b) * m_nBlockStep * m_nDown % m_nUp;
      int16_t* run = &m_blockTaps[size_t(b) * m_nRunSize];
      for (unsigned k = 0; k < 8; ++k) {
        const uint64_t q = p0 + uint64_t(k) * m_nDown;
        const int offset = int(q / m_nUp);
        const int16_t* taps = &m_taps[size_t(q % m_nUp) * width];
        for (int j = 0; j < width; ++j) {
          const size_t at = size_t(offset + j);
          run[at / 2 * 16 + 2 * k + at % 2] = taps[j];
        }
        if (k == 7) m_spans[b] = offset + width;
      }
    }
  }
  fnReset();
}

void CqResampler::fnReset() {
  // The samples before the stream are silence.
  m_input.assign(size_t(m_nHalf - 1), 0);
  m_nBase = 0;
  m_nInputCount = 0;
  m_nOutput = 0;
}

void CqResampler::fnPush(std::span<const int16_t> input, std::vector<int16_t>& out) {
  m_input.insert(m_input.end(), input.begin(), input.end());
  m_nInputCount += input.size();
  fnProduce(out, false);
}

void CqResampler::fnFlush(std::vector<int16_t>& out) {
  m_input.insert(m_input.end(), size_t(m_nHalf + 1), 0);
  fnProduce(out, true);
  fnReset();
}

void CqResampler::fnProduce(std::vector<int16_t>& out, bool flushing) {
  // m_input[0] holds input index m_nBase - (m_nHalf - 1).
  const int width = 2 * m_nHalf;
  const uint64_t end = m_nBase + m_input.size() - (m_nHalf - 1);  // one past the last index held
  // Output n lies at input time n x m_nDown / m_nUp; it is made once the
  // input reaches `limit` past that time's whole part.
  const uint64_t limit = flushing ? m_nInputCount : (end > uint64_t(m_nHalf) ? end - m_nHalf : 0);
  const uint64_t last = (limit * m_nUp + m_nDown - 1) / m_nDown;  // first output not made yet
  if (last <= m_nOutput) return fnDropUsed(flushing);
  const size_t count = size_t(last - m_nOutput);
  const size_t at = out.size();
  out.resize(at + count);
  const uint64_t t = m_nOutput * m_nDown;
  const CqFilterTable table{m_taps.data(),   width,         m_nUp,
                            m_nDown,         m_blockTaps.empty() ? nullptr : m_blockTaps.data(),
                            m_spans.data(),  m_nRunSize,    m_nBlockStep};
  fnFilter(table, m_input.data(), m_nBase, m_nOutput, t / m_nUp, unsigned(t % m_nUp), out.data() + at, count);
  m_nOutput = last;
  fnDropUsed(flushing);
}

void CqResampler::fnDropUsed(bool flushing) {
  // Drop what no later output needs.
  const uint64_t next = m_nOutput * m_nDown / m_nUp;
  if (!flushing && next > m_nBase) {
    const uint64_t drop = std::min<uint64_t>(next - m_nBase, m_input.size());
    m_input.erase(m_input.begin(), m_input.begin() + ptrdiff_t(drop));
    m_nBase += drop;
  }
}
