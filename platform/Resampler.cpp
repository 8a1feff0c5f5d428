#include "platform/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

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

// Eight floats at a time (the compiler's vector extension: two SSE
// registers, or one AVX register where the processor has AVX2).
typedef float CqFloat8 __attribute__((vector_size(32)));

// The taps times the samples: two independent vector sums, so that the taps
// are taken in wide steps rather than one dependent addition after another.
inline float fnDot(const float* row, const float* x, int width) {
  CqFloat8 a0{}, a1{};
  int j = 0;
  for (; j + 16 <= width; j += 16) {
    CqFloat8 r0, x0, r1, x1;
    std::memcpy(&r0, row + j, sizeof r0);
    std::memcpy(&x0, x + j, sizeof x0);
    std::memcpy(&r1, row + j + 8, sizeof r1);
    std::memcpy(&x1, x + j + 8, sizeof x1);
    a0 += r0 * x0;
    a1 += r1 * x1;
  }
  a0 += a1;
  float sum = ((a0[0] + a0[4]) + (a0[1] + a0[5])) + ((a0[2] + a0[6]) + (a0[3] + a0[7]));
  for (; j < width; ++j) sum += row[j] * x[j];
  return sum;
}

// What the filter runs on: the taps by phase and, where the table is made,
// the taps of runs of eight outputs by input sample (CqResampler's fields).
struct CqFilterTable {
  const float* m_pTaps;
  int m_nWidth;
  unsigned m_nUp, m_nDown;
  const float* m_pBlockTaps;  // null: no runs
  const int* m_pSpans;
  int m_nSpan;
  unsigned m_nBlockStep;
};

// `count` outputs from output n on, output n at input time i + p / up, each
// a step of down / up input samples after the one before: the whole part
// and the phase are carried along, no division per sample. `input` holds
// input index `base` - (width / 2 - 1) first.
__attribute__((target_clones("avx2", "default"))) void fnFilter(const CqFilterTable& f, const float* input,
                                                                 uint64_t base, uint64_t n, uint64_t i, unsigned p,
                                                                 int16_t* out, size_t count) {
  const auto put = [](float acc) {
    // Rounded half away from zero.
    const float v = std::clamp(acc, -32768.0f, 32767.0f);
    return int16_t(v < 0 ? v - 0.5f : v + 0.5f);
  };
  size_t k = 0;
  const auto one = [&] {
    out[k++] = put(fnDot(f.m_pTaps + size_t(p) * f.m_nWidth, input + (i - base), f.m_nWidth));
    p += f.m_nDown;
    while (p >= f.m_nUp) p -= f.m_nUp, ++i;
  };
  if (f.m_pBlockTaps) {
    while (k < count && (n + k) % 8 != 0) one();
    while (count - k >= 8) {
      // Eight outputs as one vector: per input sample, its eight taps.
      const size_t block = size_t((n + k) % f.m_nUp / f.m_nBlockStep);
      const float* taps = f.m_pBlockTaps + block * size_t(f.m_nSpan) * 8;
      const float* x = input + (i - base);
      const int span = f.m_pSpans[block];
      CqFloat8 a0{}, a1{}, a2{}, a3{};
      int j = 0;
      CqFloat8 t0, t1, t2, t3;
      for (; j + 4 <= span; j += 4) {
        std::memcpy(&t0, taps + 8 * j, sizeof t0);
        std::memcpy(&t1, taps + 8 * j + 8, sizeof t1);
        std::memcpy(&t2, taps + 8 * j + 16, sizeof t2);
        std::memcpy(&t3, taps + 8 * j + 24, sizeof t3);
        a0 += t0 * x[j];
        a1 += t1 * x[j + 1];
        a2 += t2 * x[j + 2];
        a3 += t3 * x[j + 3];
      }
      for (; j < span; ++j) {
        std::memcpy(&t0, taps + 8 * j, sizeof t0);
        a0 += t0 * x[j];
      }
      const CqFloat8 acc = (a0 + a1) + (a2 + a3);
      for (int lane = 0; lane < 8; ++lane) out[k + lane] = put(acc[lane]);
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
  for (unsigned p = 0; p < m_nUp; ++p) {
    const double frac = double(p) / m_nUp;
    double sum = 0;
    float* row = &m_taps[size_t(p) * width];
    for (int j = 0; j < width; ++j) {
      // Tap for input sample i + j - (m_nHalf - 1) at output time i + frac.
      const double x = frac - (j - (m_nHalf - 1));
      const double arg = 2 * cutoff * x;
      const double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
      const double r = x / m_nHalf;
      const double window = std::abs(r) >= 1 ? 0.0 : fnBesselI0(beta * std::sqrt(1 - r * r)) / i0Beta;
      row[j] = float(sinc * window);
      sum += row[j];
    }
    for (int j = 0; j < width; ++j) row[j] = float(row[j] / sum);  // unity gain at DC
  }
  // Runs of eight outputs that start at a multiple of eight: their phases
  // repeat every m_nUp outputs, so a run's taps depend on where it starts
  // in that cycle (a multiple of m_nBlockStep). Output k of a run reads the
  // input d_k samples after output 0's window.
  m_nBlockStep = std::gcd(m_nUp, 8u);
  const unsigned blocks = m_nUp / m_nBlockStep;
  m_nSpan = width + int((7ull * m_nDown + m_nUp - 1) / m_nUp);
  if (size_t(blocks) * size_t(m_nSpan) * 8 <= (size_t(1) << 16)) {
    m_blockTaps.assign(size_t(blocks) * size_t(m_nSpan) * 8, 0.0f);
    m_spans.resize(blocks);
    for (unsigned b = 0; b < blocks; ++b) {
      const uint64_t p0 = uint64_t(b) * m_nBlockStep * m_nDown % m_nUp;
      float* run = &m_blockTaps[size_t(b) * size_t(m_nSpan) * 8];
      for (unsigned k = 0; k < 8; ++k) {
        const uint64_t q = p0 + uint64_t(k) * m_nDown;
        const int offset = int(q / m_nUp);
        const float* row = &m_taps[size_t(q % m_nUp) * width];
        for (int j = 0; j < width; ++j) run[size_t(offset + j) * 8 + k] = row[j];
        if (k == 7) m_spans[b] = offset + width;
      }
    }
  }
  fnReset();
}

void CqResampler::fnReset() {
  // The samples before the stream are silence.
  m_input.assign(size_t(m_nHalf - 1), 0.0f);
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
  m_input.insert(m_input.end(), size_t(m_nHalf + 1), 0.0f);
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
  const CqFilterTable table{m_taps.data(), width,  m_nUp,   m_nDown, m_blockTaps.empty() ? nullptr : m_blockTaps.data(),
                            m_spans.data(), m_nSpan, m_nBlockStep};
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
