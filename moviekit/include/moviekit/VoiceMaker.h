// Adds spoken notes to a book's voice movie: frame N holds page N's note as
// a sprite named "S", placed in frame N and removed in frame N + 1, that
// plays the note's sound stream once and stops.
#pragma once

#include <memory>
#include <string>

class CqSMovie;

class CqVoiceMaker {
 public:
  // A maker without a movie.
  CqVoiceMaker();
  // Reads the movie at `path` (UTF-8) for a book of `frameCount` pages.
  // Throws CqParseException and CqFileException; nothing is kept then.
  CqVoiceMaker(const char* path, unsigned int frameCount);
  ~CqVoiceMaker();
  // A maker owns its movie: no copies.
  CqVoiceMaker(const CqVoiceMaker&) = delete;
  CqVoiceMaker& operator=(const CqVoiceMaker&) = delete;

  // Adds the recorded movie `voice` as the note of page `frame` (0 counts as
  // 1). `voice` gets its stop frame appended and stays the caller's.
  void fnAddVoice(CqSMovie& voice, unsigned int frame);
  // Writes the movie to `path` (UTF-8) without a package tag; the target is
  // replaced only by a complete file. Throws CqFileException.
  void fnSaveVoice(const char* path);

  CqSMovie* fnGetMovie() const { return m_pMovie.get(); }

 private:
  std::string m_strPath;
  std::unique_ptr<CqSMovie> m_pMovie;
  unsigned m_nFrameCount = 0;
};
