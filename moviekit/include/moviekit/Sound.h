// Event sounds, streamed sound, sprites and video streams.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "moviekit/Character.h"
#include "moviekit/FrameRecord.h"

class CqSBitReader;

class CqSSound : public CqSCharacter {
 public:
  explicit CqSSound(uint16_t id = 0) : CqSCharacter(id) {}
  static std::unique_ptr<CqSSound> fnRead(CqSBitReader& in);
  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSSound>(*this); }
  void fnWrite(CqSSaver& saver) const override;

  int m_nFormat = 0;
  int m_nRate = 5512;  // Hz
  int m_nBits = 8;
  int m_nType = 0;  // 0 mono, 1 stereo
  uint32_t m_nSampleCount = 0;
  std::vector<uint8_t> m_data;
};

// Rate codes of sound headers: 0 5512, 1 11025, 2 22050, 3 44100 Hz.
int fnRateFromCode(unsigned code);
unsigned fnCodeFromRate(int rate);

class CqSSoundStream {
 public:
  CqSSoundStream() = default;
  // Copies the head and the blocks; the copy has no players of its own.
  CqSSoundStream(const CqSSoundStream& other);
  CqSSoundStream& operator=(const CqSSoundStream&) = delete;
  // Clears the stream (stopping and closing its players).
  ~CqSSoundStream();

  // Reads SoundStreamHead(2) and sizes the blocks for `frameCount` + 1 frames.
  static std::unique_ptr<CqSSoundStream> fnRead(CqSBitReader& in, size_t frameCount);
  // Stores the block of frame `frame`, growing the table as needed.
  void fnSetBlock(size_t frame, std::vector<uint8_t> block);
  // Attaches a player window (a window handle of the program's event loop)
  // that plays this stream; the stream stops and closes it when cleared.
  void fnAttachPlayer(uint64_t hWnd) { m_players.push_back(hWnd); }
  // Releases every block; sends each attached player window MCI_STOP and
  // then WM_CLOSE, and forgets the players. Interface thread.
  void fnClear();

  int m_nPlaybackRate = 0, m_nPlaybackSize = 0, m_nPlaybackType = 0;
  int m_nCompression = 0;  // 0 raw, 1 ADPCM, 2 MP3, 3 raw little-endian, ...
  int m_nRate = 5512;
  int m_nBits = 8;
  int m_nChannels = 1;
  uint32_t m_nSamplesPerFrame = 0;
  int m_nLatencySeek = 0;
  std::vector<std::vector<uint8_t>> m_blocks;  // by frame; empty: no block
  std::vector<uint8_t> m_hasBlock;             // 1 where a block exists (also an empty one)
  uint32_t m_nFirstBlockLength = 0;
  // Window handles of the players attached to the stream; the library
  // attaches none itself. Entry 0 is empty; 0 stands for no window.
  std::vector<uint64_t> m_players{0};
};

class CqSSprite : public CqSCharacter {
 public:
  explicit CqSSprite(uint16_t id = 0, uint16_t frameCount = 0) : CqSCharacter(id), m_nFrameCount(frameCount) {}
  CqSSprite(const CqSSprite& other);
  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSSprite>(*this); }
  void fnShiftIds(int offset) override { fnShiftFrameIds(m_frames, 0, offset); }
  void fnWrite(CqSSaver& saver) const override;

  uint16_t m_nFrameCount;
  CqSFrameList m_frames;
  std::unique_ptr<CqSSoundStream> m_pSoundStream;
};

struct CqSVideoFrame {
  uint16_t m_nStreamId = 0, m_nFrame = 0;
  std::vector<uint8_t> m_data;
};

class CqSVideoStream : public CqSCharacter {
 public:
  explicit CqSVideoStream(uint16_t id = 0) : CqSCharacter(id) {}
  CqSVideoStream(const CqSVideoStream& other);
  // Reads DefineVideoStream (60).
  static std::unique_ptr<CqSVideoStream> fnRead(CqSBitReader& in);
  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSVideoStream>(*this); }
  void fnShiftIds(int offset) override;
  void fnWrite(CqSSaver& saver) const override;

  uint16_t m_nNumFrames = 0, m_nWidth = 0, m_nHeight = 0;
  uint8_t m_byFlags = 0, m_byCodec = 0;
  // By frame number; a map, so a frame number from the file allocates no table.
  std::map<uint16_t, std::unique_ptr<CqSVideoFrame>> m_frames;
};
