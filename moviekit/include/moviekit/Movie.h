// The in-memory movie: header values, dictionary and timeline.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "moviekit/Character.h"
#include "moviekit/CoreTypes.h"
#include "moviekit/FrameRecord.h"

class CqSSoundStream;

class CqSMovie {
 public:
  CqSMovie();
  ~CqSMovie();
  CqSMovie(const CqSMovie&) = delete;
  CqSMovie& operator=(const CqSMovie&) = delete;

  void fnSetSize(int width, int height) { m_nWidth = width, m_nHeight = height; }
  void fnSetFrameRate(int rate) { m_nFrameRate = rate; }
  void fnSetBackground(const CqColor& color) { m_crBackground = color; }
  int fnGetWidth() const { return m_nWidth; }
  int fnGetHeight() const { return m_nHeight; }
  int fnGetFrameRate() const { return m_nFrameRate; }
  const CqColor& fnGetBackground() const { return m_crBackground; }
  int fnGetVersion() const { return m_nVersion; }
  int fnGetFrameCount() const { return m_nFrameCount; }
  CqSFrameList& fnGetFrames() { return m_frames; }
  std::unique_ptr<CqSSoundStream>& fnGetSoundStreamSlot() { return m_pSoundStream; }
  CqSSoundStream* fnGetSoundStream() const { return m_pSoundStream.get(); }

  // Deletes every character (the dictionary is left empty) and the sound
  // stream; the frames stay.
  void fnClear();
  // The character under `id`, or null (also for ids beyond the dictionary).
  CqSCharacter* fnGetCharacter(uint32_t id) const;
  // Stores a character under its id, replacing what stood there.
  void fnSetCharacter(std::unique_ptr<CqSCharacter> character);

  // Copies every character of `other` into this dictionary after its last
  // entry and shifts their references. Returns the id offset. On failure the
  // copies made so far are removed again.
  int fnImportCharacters(const CqSMovie& other);
  // Adds `other` as a sprite placed in frame `frame` and removed in frame
  // `frame` + 1, at the largest depth used in frame `frame`. Grows the frame
  // list when it is shorter. Returns the sprite's id.
  uint16_t fnAddAsSprite(const CqSMovie& other, size_t frame, const std::string& name,
                         const CqMatrix2D* matrix = nullptr, const CqSCxform* cxform = nullptr);

  int m_nVersion = 5;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nFrameRate = 24;
  int m_nFrameCount = 0;
  CqColor m_crBackground;
  std::vector<std::unique_ptr<CqSCharacter>> m_dictionary;  // by id; entry 0 unused
  CqSFrameList m_frames;
  std::unique_ptr<CqSSoundStream> m_pSoundStream;
  bool m_bShowProgress = true;
};
