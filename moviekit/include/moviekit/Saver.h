// Writing of the movie model as an uncompressed SWF movie.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "moviekit/BitStream.h"
#include "moviekit/FrameRecord.h"
#include "moviekit/Movie.h"

class CqSSoundStream;

class CqSSaver {
 public:
  // Character references nested deeper than this (a sprite placing a sprite
  // placing ...) are refused.
  static constexpr int nMaxDefinitionDepth = 64;

  // Writes `movie` to `target` with fnWriteFileAtomic: beside it, renamed
  // over the target only when complete. With `tag998` not empty a tag 998
  // with those bytes follows the header. Throws CqFileException (the target
  // is untouched and no temporary file stays) or CqParseException for a
  // model it cannot write.
  static void fnSave(const std::filesystem::path& target, const CqSMovie& movie, std::span<const uint8_t> tag998 = {});
  // The file's bytes, built in memory.
  static std::vector<uint8_t> fnSaveToBytes(const CqSMovie& movie, std::span<const uint8_t> tag998 = {});
  // Writes `bytes` through the same temporary-file procedure.
  static void fnWriteFileSafely(const std::filesystem::path& target, std::span<const uint8_t> bytes);
  // A header: signature, version, length (patched by fnPatchLength), frame
  // RECT in twips, frame rate (8.8) and frame count.
  static void fnWriteHeader(std::vector<uint8_t>& out, int version, const CqSRectTwips& frame, uint16_t rate88,
                            uint16_t frameCount);
  static void fnPatchLength(std::vector<uint8_t>& out);

  // For the characters' writers:
  const CqSMovie& fnGetMovie() const { return m_movie; }
  CqSCharacter* fnGetCharacter(uint32_t id) const;
  // Writes the definition of `id` unless written already.
  void fnWriteDefinition(uint32_t id);
  // Writes the definitions of the characters a frame record names (placed
  // characters, started sounds, exported and imported ids).
  void fnWriteDefinitionsOf(const CqSFrameRecord& record);
  // Appends a finished tag to the current output.
  void fnCloseTag(uint16_t code, CqSBitWriter& body, bool forceLong = false);
  void fnCloseTag(uint16_t code, std::span<const uint8_t> body, bool forceLong = false);
  // Writes a timeline (stream head, frames, End) into `out` instead of the
  // current output.
  void fnWriteTimeline(const CqSFrameList& frames, const CqSSoundStream* stream, std::vector<uint8_t>& out);

  bool m_bJpegTablesWritten = false;

 private:
  explicit CqSSaver(const CqSMovie& movie) : m_movie(movie), m_written(movie.m_dictionary.size(), 0) {}
  std::vector<uint8_t> fnBuild(std::span<const uint8_t> tag998);
  void fnWriteRecord(const CqSFrameRecord& record);
  // Writes a definition, refusing reference chains past nMaxDefinitionDepth.
  void fnWriteCharacter(const CqSCharacter& character);

  const CqSMovie& m_movie;
  std::vector<uint8_t> m_written;
  std::vector<uint8_t>* m_pOut = nullptr;
  int m_nDepth = 0;
  const CqSRawTag* m_pFileAttributes = nullptr;  // written right after the header
};
