#include "platform/Resampler.h"

#include <algorithm>
#include <cmath>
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
  for (;;) {
    const uint64_t t = m_nOutput * m_nDown;  // output time in input samples x m_nUp
    const uint64_t i = t / m_nUp;
    if (flushing ? i >= m_nInputCount : i + m_nHalf >= end) break;
    const unsigned p = unsigned(t % m_nUp);
    const float* row = &m_taps[size_t(p) * width];
    const float* x = &m_input[size_t(i - m_nBase)];
    double acc = 0;
    for (int j = 0; j < width; ++j) acc += double(row[j]) * x[j];
    out.push_back(int16_t(std::clamp(std::lround(acc), -32768L, 32767L)));
    ++m_nOutput;
  }
  // Drop what no later output needs.
  const uint64_t next = m_nOutput * m_nDown / m_nUp;
  if (!flushing && next > m_nBase) {
    const uint64_t drop = std::min<uint64_t>(next - m_nBase, m_input.size());
    m_input.erase(m_input.begin(), m_input.begin() + ptrdiff_t(drop));
    m_nBase += drop;
  }
}
