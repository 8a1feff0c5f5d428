// A PCM recording as the sound stream of a movie: one SoundStreamHead and one
// SoundStreamBlock per frame, ADPCM-encoded (4-bit codes, the IMA tables, as
// SWF defines them) or raw.
#pragma once

#include <cstdint>
#include <vector>

#include "moviekit/ADWave.h"

class CqSMovie;

class CqAdpcmEncoder {
 public:
  // Encodes `frames` sample frames of `channels` interleaved little-endian
  // samples (16-bit signed; 8-bit unsigned ones are widened) into `out`
  // (replaced): the 2-bit code size, then packets of 4096 frames, each a
  // header (initial sample and step index per channel) and 4-bit codes.
  // Returns the byte count.
  uint32_t fnEncode(std::vector<uint8_t>& out, const uint8_t* input, unsigned bitsPerSample, unsigned channels,
                    unsigned long frames);
  // The samples a decoder gets back from the last fnEncode, interleaved.
  const std::vector<int16_t>& fnGetReconstruction() const { return m_reconstruction; }
  void fnKeepReconstruction(bool keep) { m_bKeep = keep; }

 private:
  int fnSample(const uint8_t* input, unsigned long index) const;
  unsigned m_nBits = 16;
  unsigned long m_nRead = 0;  // the read position, in samples
  bool m_bKeep = false;
  std::vector<int16_t> m_reconstruction;
};

class CqSoundStreamMaker {
 public:
  enum : int { modeAdpcm = 2, modeNothing = 4 };

  // Converts `wave` into the sound stream of `movie` at `frameRate` frames
  // per second: a requested frame count (0: the computed one), the mode
  // (ADPCM, nothing, or else raw), and whether a larger requested count is
  // ignored (noExtend) or a smaller one used (truncate).
  CqSoundStreamMaker(CqSMovie& movie, const CqADWave& wave, unsigned frameRate, unsigned requestedFrames, int mode,
                     bool noExtend, bool truncate);
  unsigned fnGetComputedFrameCount() const { return m_nComputedFrames; }

 private:
  unsigned m_nRequestedFrames;
  unsigned m_nComputedFrames = 0;
  bool m_bNoExtend;
  bool m_bTruncate;
};
