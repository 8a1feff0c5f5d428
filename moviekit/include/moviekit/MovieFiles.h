// The movie library's facades: the package header tag of a movie file, the
// frame size of a movie, and saving a movie.
#pragma once

#include <cstdint>

#include "moviekit/Movie.h"
#include "moviekit/ParseException.h"

struct CqSSize {
  int cx = 0, cy = 0;
};

class CqSParserU {
 public:
  CqSParserU() = default;
  // Releases a buffer that fnDeleteData was not called for.
  ~CqSParserU() { fnDeleteData(); }
  // One owner per buffer: no copies.
  CqSParserU(const CqSParserU&) = delete;
  CqSParserU& operator=(const CqSParserU&) = delete;

  // Finds the first top-level tag 998 of the movie at `path` (UTF-8).
  // When found, *data receives a new buffer owned by this parser (until
  // fnDeleteData) and *length its size; otherwise both keep the caller's
  // values. Returns *length. Throws CqParseException, CqFileException.
  uint32_t fnGetVeskTag(const char* path, unsigned char** data, uint32_t* length);
  // Releases the buffer of fnGetVeskTag; a second call does nothing.
  void fnDeleteData();
  // The frame size in pixels. Throws CqParseException (1 also for a file
  // that is no movie) or CqFileException.
  CqSSize fnGetMovieSize(const char* path);
  // Writes `target` as `source` with a new header: version 7, frame size
  // `size` pixels, 30 frames per second, one frame, same tags. `target` may
  // be `source`; a failed write leaves the target as it was.
  void fnChangeMovieSize(const char* source, const char* target, CqSSize size);

 private:
  unsigned char* m_pData = nullptr;
};

class CqSSaverU {
 public:
  // Writes `movie` to `path` (UTF-8); a tag 998 with `length` bytes at
  // `data` when length is not 0 and data not null. Throws CqFileException
  // and leaves an existing file at `path` unchanged on failure.
  CqSSaverU(const char* path, const CqSMovie& movie, const unsigned char* data, uint32_t length);
  ~CqSSaverU() {}
};
