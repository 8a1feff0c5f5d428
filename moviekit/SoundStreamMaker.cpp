/*
 * Turns a PCM wave into a movie's sound stream with one block per movie frame, holding either raw
 * PCM bytes or ADPCM-encoded data. The constructor checks the wave's format and works out the
 * frame count from the wave's length and the frame rate. It then sets the movie's frame rate and
 * frames, installs a new stream in the movie's sound-stream slot and fills the blocks chunk by
 * chunk. CqAdpcmEncoder turns the interleaved samples of one chunk into 4-bit codes, which
 * CqBitPacker packs into bytes most significant bit first.
 */
#include "moviekit/SoundStreamMaker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "moviekit/Movie.h"
#include "moviekit/ProgressWnd.h"
#include "moviekit/Sound.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

// These are step sizes, looked up by each channel's index from 0 to 88. The encoder clamps the
// index so it never leaves the table.
constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// This is the index change for each 3-bit magnitude code: the four small codes move the index down
// by one, the larger ones move it up by 2 to 8.
constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
// Each packet covers this many frames and begins with a fresh header of raw first samples.
constexpr unsigned long kPacketFrames = 4096;

// Bits most significant first into a byte vector.
class CqBitPacker {
 public:
  explicit CqBitPacker(std::vector<uint8_t>& out) : m_out(out) {}
  void fnPut(uint32_t value, unsigned bits) {
    // Only the low `bits` of value are kept. Whole bytes leave from the top of the accumulator, so
    // at most 7 bits stay pending between calls; the callers here pass 2 to 16 bits.
    m_nAcc = (m_nAcc << bits) | (value & ((1u << bits) - 1));
    m_nBits += bits;
    while (m_nBits >= 8) {
      m_nBits -= 8;
      m_out.push_back(uint8_t(m_nAcc >> m_nBits));
    }
  }
  void fnFlush() {
    // The last partial byte is padded with zero bits at its low end. A second call writes nothing.
    if (m_nBits) m_out.push_back(uint8_t(m_nAcc << (8 - m_nBits)));
    m_nBits = 0;
  }

 private:
  std::vector<uint8_t>& m_out;
  uint64_t m_nAcc = 0;
  unsigned m_nBits = 0;
};

void fnShowMessage(const std::string& text) { fnMessageBox(fnUtf8ToUtf16(text), MB_OK); }

}  // namespace

int CqAdpcmEncoder::fnSample(const uint8_t* input, unsigned long index) const {
  // 8-bit input is unsigned around 128 and is widened to the 16-bit range, so 0 gives -32768 and
  // 255 gives 32512. 16-bit input is little-endian and signed.
  if (m_nBits == 8) return (int(input[index]) - 128) * 256;
  const uint8_t* p = input + index * 2;
  return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

uint32_t CqAdpcmEncoder::fnEncode(std::vector<uint8_t>& out, const uint8_t* input, unsigned bitsPerSample,
                                  unsigned channels, unsigned long frames) {
  m_nBits = bitsPerSample == 8 ? 8 : 16;
  m_nRead = 0;
  out.clear();
  m_reconstruction.clear();
  if (m_bKeep) m_reconstruction.reserve(frames * channels);
  // Rounded up: 4097 frames make 2 packets.
  const unsigned long packets = (frames + kPacketFrames - 1) / kPacketFrames;
  // This is a size estimate in bits divided by 8: 2 header bits, 22 bits (16 + 6) per channel per
  // packet, and 4 bits per sample.
  out.reserve((2 + packets * 22 * channels + frames * 4 * channels) / 8 + 1);
  CqBitPacker bits(out);
  bits.fnPut(2, 2);  // 4-bit codes
  // With no channels only the 2-bit header is written, padded to one byte.
  if (!channels) {
    bits.fnFlush();
    return uint32_t(out.size());
  }
  std::vector<int> predicted(channels), index(channels), held(channels);
  // n counts output frames from 1, so n % 4096 is 1 on the first frame of each packet and 2 on its
  // second.
  for (unsigned long n = 1; n <= frames; ++n) {
    const unsigned long k = n % kPacketFrames;
    if (k == 1) {
      // The packet header: the first frame's samples start the channels; the
      // second frame's (when the input has one) is held for the next step.
      const bool second = m_nRead + 1 < frames;
      for (unsigned c = 0; c < channels; ++c) {
        const int first = fnSample(input, m_nRead * channels + c);
        held[c] = second ? fnSample(input, (m_nRead + 1) * channels + c) : first;
        predicted[c] = first;
        if (channels == 1) {
          index[c] = 0;
        } else {
          // A stereo channel starts its index from the gap between its first two samples: the
          // first table position whose step is not below the gap, plus one. A gap of 0 or 7 gives
          // index 1, and a gap of 8 gives 2.
          const int difference = std::abs(int(int16_t(uint16_t(held[c] - first))));
          int position = 0;
          while (position < 63 && kStepTable[position] < difference) ++position;
          // 64 does not fit the 6-bit field: the index written is the one used.
          index[c] = std::min(1 + position, 63);
        }
        bits.fnPut(uint32_t(first), 16);
        bits.fnPut(uint32_t(index[c]), 6);
        if (m_bKeep) m_reconstruction.push_back(int16_t(first));
      }
      m_nRead += second ? 2 : 1;
      continue;
    }
    for (unsigned c = 0; c < channels; ++c) {
      const int sample = k == 2 ? held[c] : fnSample(input, m_nRead * channels + c);
      int step = kStepTable[index[c]];
      int difference = sample - predicted[c];
      unsigned code = 0;
      const unsigned sign = difference < 0 ? 8 : 0;
      if (sign) difference = -difference;
      int delta = 0;
      // The bits 4, 2 and 1 compare what is left of the difference with a halving step. delta
      // gathers the steps taken plus a final eighth of the starting step. For example, step 16 and
      // difference 20 give code 5 and delta 16 + 4 + 2 = 22.
      for (unsigned bit = 4; bit; bit >>= 1) {
        if (difference >= step) {
          code |= bit;
          difference -= step;
          delta += step;
        }
        step >>= 1;
      }
      delta += step;
      // The prediction follows what a decoder rebuilds from the codes rather than the input, so
      // errors do not build up; it stays within ±32767.
      predicted[c] = std::clamp(sign ? predicted[c] - delta : predicted[c] + delta, -32767, 32767);
      index[c] = std::clamp(index[c] + kIndexTable[code], 0, 88);
      // The sign travels as the bit of value 8 above the 3-bit magnitude.
      bits.fnPut(code | sign, 4);
      if (m_bKeep) m_reconstruction.push_back(int16_t(predicted[c]));
    }
    // At k == 2 the held sample was already counted in m_nRead during the header step.
    if (k != 2) ++m_nRead;
  }
  bits.fnFlush();
  return uint32_t(out.size());
}

CqSoundStreamMaker::CqSoundStreamMaker(CqSMovie& movie, const CqADWave& wave, unsigned frameRate,
                                       unsigned requestedFrames, int mode, bool noExtend, bool truncate)
    : m_nRequestedFrames(requestedFrames), m_bNoExtend(noExtend), m_bTruncate(truncate) {
  // In this mode the movie is left as it was.
  if (mode == modeNothing) return;
  const WAVEFORMATEX& format = wave.fnGetFormat();
  const CqSampleBuffer& samples = wave.fnGetSamples();
  const bool adpcm = mode == modeAdpcm;
  // Only the raw PCM path checks rate and bit size. An unsupported one shows a message, and no
  // stream is made.
  if (!adpcm) {
    const unsigned rate = format.nSamplesPerSec;
    if (rate != 5512 && rate != 11025 && rate != 22050 && rate != 44100) {
      char text[64];
      std::snprintf(text, sizeof text, "Not support %d KH", int(rate));
      fnShowMessage(text);
      return;
    }
    if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) {
      char text[64];
      std::snprintf(text, sizeof text, "Not support %d bits", int(format.wBitsPerSample));
      fnShowMessage(text);
      return;
    }
  }
  // A wave without a rate or frame size, or no frame rate, has no frames to
  // make: nothing is done, as for mode 4.
  if (!frameRate || !format.nSamplesPerSec || !format.nBlockAlign) return;

  // The result is truncated, then one is added: 22050 frames at 11025 Hz and 24 frames per second
  // give 48 + 1 = 49.
  m_nComputedFrames = unsigned(double(samples.fnGetFrames()) / double(format.nSamplesPerSec) * double(frameRate)) + 1;
  unsigned frameCount = m_nComputedFrames;
  // A request below the computed count applies only with truncate set. A request at or above it
  // applies unless noExtend is set.
  if (m_nRequestedFrames) {
    if (m_nRequestedFrames < m_nComputedFrames) {
      if (m_bTruncate) frameCount = m_nRequestedFrames;
    } else if (!m_bNoExtend) {
      frameCount = m_nRequestedFrames;
    }
  }
  movie.fnSetFrameRate(int(frameRate));
  movie.m_nFrameCount = int(frameCount);
  movie.fnGetFrames().resize(frameCount);

  auto stream = std::make_unique<CqSSoundStream>();
  stream->m_blocks.resize(size_t(frameCount) + 1);
  stream->m_hasBlock.resize(size_t(frameCount) + 1);
  stream->m_nPlaybackRate = stream->m_nPlaybackSize = stream->m_nPlaybackType = 0;
  stream->m_nCompression = adpcm ? 1 : 0;
  stream->m_nRate = int(format.nSamplesPerSec);
  stream->m_nBits = format.wBitsPerSample;
  stream->m_nChannels = format.nChannels;
  // One more than the exact share, so each block holds a little more than one frame's time: 11025
  // / 24 = 459, plus one makes 460 samples.
  stream->m_nSamplesPerFrame = format.nSamplesPerSec / frameRate + 1;
  // The reference stays valid after the move, because the stream object itself now lives in the
  // movie's slot.
  CqSSoundStream& s = *stream;
  movie.fnGetSoundStreamSlot() = std::move(stream);

  // Bytes per block: 460 samples of 4-byte stereo 16-bit frames make 1840.
  const uint64_t chunk = uint64_t(s.m_nSamplesPerFrame) * format.nBlockAlign;
  const uint64_t total = samples.fnGetBytes();
  const unsigned limit =
      std::max(unsigned(movie.m_nFrameCount), m_nRequestedFrames ? 0u : m_nComputedFrames);
  if (adpcm) {
    CqAdpcmEncoder encoder;
    for (unsigned i = 0; i < limit; ++i) {
      // Only whole chunks: the rest of the recording (less than a frame) is dropped.
      if ((uint64_t(i) + 1) * chunk > total) break;
      std::vector<uint8_t> block;
      encoder.fnEncode(block, samples.fnGetData() + i * chunk, format.wBitsPerSample, format.nChannels,
                       s.m_nSamplesPerFrame);
      s.fnSetBlock(i, std::move(block));
    }
    // The frames beyond the recording keep no block (no SoundStreamBlock).
    return;
  }

  CqSProgressWnd progress(nullptr, CqSProgressWnd::fnLoadString(2), true);
  progress.fnSetText(CqSProgressWnd::fnLoadString(1) + "...\n\n");
  progress.fnSetRange(0, int(frameCount), 1);
  for (unsigned i = 0; i < limit; ++i) {
    if ((uint64_t(i) + 1) * chunk > total) break;
    const uint8_t* from = samples.fnGetData() + i * chunk;
    s.fnSetBlock(i, std::vector<uint8_t>(from, from + chunk));
    progress.fnStep();
    progress.fnPeekAndPump();
  }
  // Frames from the computed count up to the movie's frame count exist only when a larger request
  // was applied. Each gets a zero-filled block of one chunk.
  if (!m_bNoExtend)
    for (unsigned i = m_nComputedFrames; i < unsigned(movie.m_nFrameCount); ++i) {
      s.fnSetBlock(i, std::vector<uint8_t>(chunk, 0));
      progress.fnStep();
    }
}
