// Reading of uncompressed SWF movies into the movie model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "moviekit/BitStream.h"
#include "moviekit/FrameRecord.h"
#include "moviekit/Movie.h"

class CqSSoundStream;

// The detail of the parse error for a signature that is neither "FWS" nor
// "CWS" (compared by address).
inline constexpr char szNotMovie[] = "not a movie";

struct CqSMovieHeader {
  int m_nVersion = 0;
  uint32_t m_nFileLength = 0;
  CqSRectTwips m_frame;
  uint16_t m_nFrameRate = 0;  // 8.8 fixed point
  uint16_t m_nFrameCount = 0;
  size_t m_nHeaderLength = 0;  // bytes before the first tag
};

class CqSParser {
 public:
  // Sprites inside sprites deeper than this are refused.
  static constexpr int nMaxSpriteDepth = 16;
  // Decoded bitmap pixels of one movie beyond this are refused (a small
  // file must not unpack into unbounded images).
  static constexpr uint64_t nMaxMoviePixels = 256ull * 1024 * 1024;

  CqSParser() = default;
  // Bitmaps keep their bytes but get no image when decoding is off.
  void fnSetDecodeBitmaps(bool decode) { m_bDecodeBitmaps = decode; }
  // A full load leaves the movie's version, frame size, frame rate and
  // frame count as they were (the voice maker relies on that); with this
  // set it takes them from the file's header instead.
  void fnSetTakeHeader(bool take) { m_bTakeHeader = take; }

  // Reads a whole movie file into `movie` (its dictionary and sound stream
  // are replaced; the header values stay the movie's). When `tag998` is
  // given it receives the body of the first tag 998. Throws
  // CqParseException, CqFileException or CqMemoryException; on failure the
  // movie's dictionary and sound stream are cleared.
  void fnLoad(const std::filesystem::path& path, CqSMovie& movie, std::vector<uint8_t>* tag998 = nullptr);
  // The same over bytes in memory.
  void fnLoadBytes(std::span<const uint8_t> file, CqSMovie& movie, std::vector<uint8_t>* tag998 = nullptr);

  // The body of the first top-level tag 998, or nothing when the End tag
  // comes first. `inBody`, when given, tells after a failure whether the
  // tag had been found and its body was being read.
  static std::optional<std::vector<uint8_t>> fnScanTag998(const std::filesystem::path& path, bool* inBody = nullptr);
  // Checks and reads the header only.
  static CqSMovieHeader fnReadHeader(const std::filesystem::path& path);
  // Checks the header and returns every byte after it.
  static std::vector<uint8_t> fnReadAfterHeader(const std::filesystem::path& path);
  // Checks and parses a header at the start of `bytes` (at least its first
  // bytes); throws CqParseException 0, 1 or 2.
  static CqSMovieHeader fnParseHeader(std::span<const uint8_t> bytes, uint64_t fileLength);

 private:
  // Empties the movie and the parse state before its tags are read.
  void fnBeginTags();
  void fnLoadTags(std::span<const uint8_t> tags, std::vector<uint8_t>* tag998);
  // One tag of the current timeline; true at End. Tag 998 at the top level
  // is copied to `tag998`, which is then cleared.
  bool fnTakeTag(uint16_t code, std::span<const uint8_t> body, int depth, bool longForm, std::vector<uint8_t>*& tag998);
  // Runs the tag loop over `tags` for the current timeline; returns at End
  // or tag 998 (true when a 998 ended it) or at the end of the bytes.
  bool fnTagLoop(std::span<const uint8_t> tags, int depth, std::vector<uint8_t>* tag998);
  void fnReadTag(uint16_t code, std::span<const uint8_t> body, int depth, bool longForm);
  void fnAddRecord(std::unique_ptr<CqSFrameRecord> record);
  void fnSetCharacter(std::unique_ptr<CqSCharacter> character);
  // The character an id names at this point of the file: its latest definition.
  CqSCharacter* fnLatestCharacter(uint16_t id) const;
  void fnReadSprite(CqSBitReader& in, std::span<const uint8_t> body, int depth);

  void fnTakeHeader(const CqSMovieHeader& header, CqSMovie& movie) const;

  bool m_bDecodeBitmaps = true;
  bool m_bTakeHeader = false;
  CqSMovie* m_pMovie = nullptr;
  CqSFrameList* m_pFrames = nullptr;
  std::unique_ptr<CqSSoundStream>* m_pSoundSlot = nullptr;
  size_t m_nFrame = 0;
  size_t m_nFrameCount = 0;
  size_t m_nContainerBytes = 0;  // bytes of the tags of the current timeline
  uint64_t m_nDecodedPixels = 0;
  bool m_bSprite = false;  // the current timeline is a sprite's
  std::optional<std::vector<uint8_t>> m_jpegTables;
  // The loaded bytes and their offset in the file, for the places errors name.
  std::unordered_map<uint16_t, CqSCharacter*> m_latest;  // owned by the dictionary or a frame record
  const uint8_t* m_pFileBase = nullptr;
  size_t m_nFileOffset = 0;
};
