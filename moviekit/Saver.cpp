/*
 * Serializes a CqSMovie into uncompressed movie bytes and writes them to disk. fnBuild writes a
 * header with a placeholder length, then an optional FileAttributes tag, an optional tag 998 and a
 * background tag. It then writes the timeline and finally patches the real length in. Each frame
 * record first triggers fnWriteDefinition for the characters it references, so definitions precede
 * their first use. m_written makes sure each id is written once. Characters serialize themselves
 * through fnWrite, which calls back into fnWriteDefinition and fnCloseTag. fnCloseTag appends to
 * whatever buffer m_pOut points at, and fnWriteTimeline swaps that buffer in and out. m_nDepth
 * caps how deeply definitions can recurse.
 */
#include "moviekit/Saver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "moviekit/Character.h"
#include "moviekit/ParseException.h"
#include "moviekit/Sound.h"
#include "platform/File.h"
#include "platform/Files.h"

// Layout: three signature bytes, the version byte, a 32-bit length left at 0 for fnPatchLength,
// the frame rectangle, the frame rate in 8.8 fixed point and the frame count. A rate of 12.5 fps
// is passed as 3200.
void CqSSaver::fnWriteHeader(std::vector<uint8_t>& out, int version, const CqSRectTwips& frame, uint16_t rate88,
                             uint16_t frameCount) {
  CqSBitWriter w;
  w.fnWriteBytes({reinterpret_cast<const uint8_t*>("FWS"), 3});
  w.fnWriteU8(uint8_t(version));
  w.fnWriteU32(0);
  w.fnWriteRectTwips(frame);
  w.fnWriteU16(rate88);
  w.fnWriteU16(frameCount);
  out.insert(out.end(), w.fnData().begin(), w.fnData().end());
}

// Overwrites bytes 4 to 7, the length placeholder from fnWriteHeader, with the whole buffer size
// in little-endian order. A 0x0102-byte movie gets 02 01 00 00. The buffer must already hold the
// header.
void CqSSaver::fnPatchLength(std::vector<uint8_t>& out) {
  const uint32_t n = uint32_t(out.size());
  const uint8_t b[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  std::memcpy(out.data() + 4, b, 4);
}

std::vector<uint8_t> CqSSaver::fnSaveToBytes(const CqSMovie& movie, std::span<const uint8_t> tag998) {
  CqSSaver saver(movie);
  return saver.fnBuild(tag998);
}

void CqSSaver::fnSave(const std::filesystem::path& target, const CqSMovie& movie, std::span<const uint8_t> tag998) {
  const std::vector<uint8_t> bytes = fnSaveToBytes(movie, tag998);
  fnWriteFileSafely(target, bytes);
}

void CqSSaver::fnWriteFileSafely(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  // errno is cleared so that a stale value from earlier calls is not reported. If the atomic write
  // fails without setting errno, EIO is reported instead.
  errno = 0;
  if (!fnWriteFileAtomic(target, bytes)) {
    const int error = errno ? errno : EIO;
    throw CqFileException(CqFileException::fnCauseFromErrno(error), target, error);
  }
}

CqSCharacter* CqSSaver::fnGetCharacter(uint32_t id) const { return m_movie.fnGetCharacter(id); }

// Ids outside m_written or already written are skipped. The id is marked before writing, so a
// character that refers back to itself or to one already in progress stops here instead of
// recursing. An empty dictionary slot is marked but writes nothing.
void CqSSaver::fnWriteDefinition(uint32_t id) {
  if (id >= m_written.size() || m_written[id]) return;
  m_written[id] = 1;
  if (const CqSCharacter* character = m_movie.m_dictionary[id].get()) fnWriteCharacter(*character);
}

void CqSSaver::fnWriteCharacter(const CqSCharacter& character) {
  // The limit guards against runaway nesting of definitions that reference other definitions.
  if (m_nDepth >= nMaxDefinitionDepth)
    throw CqParseException(CqParseException::notMovie, "character references nest too deeply");
  ++m_nDepth;
  // The guard decrements the depth even when fnWrite throws, so a caught exception leaves the
  // counter balanced.
  struct CqLeave {
    int& depth;
    ~CqLeave() { --depth; }
  } leave{m_nDepth};
  character.fnWrite(*this);
}

void CqSSaver::fnWriteDefinitionsOf(const CqSFrameRecord& record) {
  switch (record.m_nType) {
    case CqSFrameRecord::placeObject:
      // A placement without the hasCharacter flag only changes an existing object and names no
      // character to define.
      if (static_cast<const CqSPlaceObject&>(record).m_byFlags & CqSPlaceObject::hasCharacter)
        fnWriteDefinition(record.m_nCharId);
      break;
    case CqSFrameRecord::startSound:
      fnWriteDefinition(record.m_nCharId);
      break;
    case CqSFrameRecord::exportAssets:
    case CqSFrameRecord::importAssets:
      for (uint16_t id : static_cast<const CqSAssets&>(record).m_ids) fnWriteDefinition(id);
      break;
    default:
      break;
  }
}

void CqSSaver::fnCloseTag(uint16_t code, CqSBitWriter& body, bool forceLong) { fnCloseTag(code, body.fnData(), forceLong); }

// m_pOut points at the buffer of the timeline being written, so tags closed by character writers
// during fnWriteTimeline land there.
void CqSSaver::fnCloseTag(uint16_t code, std::span<const uint8_t> body, bool forceLong) {
  fnAppendTag(*m_pOut, code, body, forceLong);
}

std::vector<uint8_t> CqSSaver::fnBuild(std::span<const uint8_t> tag998) {
  std::vector<uint8_t> out;
  // The frame rectangle is converted from pixels to twips, with its origin at zero.
  const CqSRectTwips frame{0, fnPixelsToTwips(m_movie.m_nWidth), 0, fnPixelsToTwips(m_movie.m_nHeight)};
  fnWriteHeader(out, m_movie.m_nVersion, frame, uint16_t(m_movie.m_nFrameRate * 256), uint16_t(m_movie.m_nFrameCount));
  // FileAttributes must be the first tag of a movie of version 8 or later.
  m_pFileAttributes = nullptr;
  // Only the first frame is searched for the raw tag with code 69. The pointer is kept so that
  // fnWriteRecord skips that record later instead of writing it twice.
  if (!m_movie.m_frames.empty() && m_movie.m_frames[0])
    for (const auto& record : *m_movie.m_frames[0])
      if (record->m_nType == CqSFrameRecord::rawTag && static_cast<const CqSRawTag&>(*record).m_nCode == 69) {
        m_pFileAttributes = static_cast<const CqSRawTag*>(record.get());
        fnAppendTag(out, 69, m_pFileAttributes->m_body, m_pFileAttributes->m_bLongHeader);
        break;
      }
  // Tag 998 is emitted only when the caller supplies a body.
  if (!tag998.empty()) fnAppendTag(out, 998, tag998);
  CqSBitWriter background;
  background.fnWriteRGB(m_movie.m_crBackground);
  fnAppendTag(out, 9, background.fnData());
  fnWriteTimeline(m_movie.m_frames, m_movie.m_pSoundStream.get(), out);
  fnPatchLength(out);
  return out;
}

void CqSSaver::fnWriteTimeline(const CqSFrameList& frames, const CqSSoundStream* stream, std::vector<uint8_t>& out) {
  // The guard restores the previous target buffer on every exit, including exceptions, so nested
  // timelines written during a definition can share this method.
  std::vector<uint8_t>* const outer = m_pOut;
  m_pOut = &out;
  struct CqRestore {
    std::vector<uint8_t>*& slot;
    std::vector<uint8_t>* value;
    ~CqRestore() { slot = value; }
  } restore{m_pOut, outer};

  if (stream) {
    CqSBitWriter head;
    // Reserved bits and the advisory playback fields: always 0.
    head.fnWriteU8(0);
    // The packed fields follow the zero byte: 4 bits of compression, a 2-bit rate code, a
    // 16-bit-sample flag and a stereo flag. Any channel count above one counts as stereo.
    head.fnWriteBits(stream->m_nCompression, 4);
    head.fnWriteBits(fnCodeFromRate(stream->m_nRate), 2);
    head.fnWriteBits(stream->m_nBits == 16 ? 1 : 0, 1);
    head.fnWriteBits(stream->m_nChannels > 1 ? 1 : 0, 1);
    head.fnWriteU16(stream->m_nSamplesPerFrame);
    // Only compression 2 carries the latency seek, and it is written under tag 45; every other
    // compression uses tag 18.
    if (stream->m_nCompression == 2) head.fnWriteU16(uint16_t(stream->m_nLatencySeek));
    fnCloseTag(stream->m_nCompression == 2 ? 45 : 18, head);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    // A missing frame still gets its tag 1 below, so the frame count in the file stays the same.
    if (frames[i])
      for (const auto& record : *frames[i]) fnWriteRecord(*record);
    // A stream block goes in only for frames marked in m_hasBlock, after that frame's records and
    // before its tag 1.
    if (stream && i < stream->m_hasBlock.size() && stream->m_hasBlock[i])
      fnCloseTag(19, std::span<const uint8_t>(stream->m_blocks[i]));
    fnCloseTag(1, std::span<const uint8_t>());
  }
  // Tag 0 ends the timeline.
  fnCloseTag(0, std::span<const uint8_t>());
}

void CqSSaver::fnWriteRecord(const CqSFrameRecord& record) {
  // Referenced definitions are written before the record's own tag, so they come first in the
  // output.
  fnWriteDefinitionsOf(record);
  CqSBitWriter out;
  switch (record.m_nType) {
    case CqSFrameRecord::placeObject: {
      const auto& place = static_cast<const CqSPlaceObject&>(record);
      const uint8_t flags = place.m_byFlags;
      out.fnWriteU8(flags);
      out.fnWriteU16(uint16_t(place.m_nDepth));
      if (flags & CqSPlaceObject::hasCharacter) out.fnWriteU16(uint16_t(place.m_nCharId));
      // The fields follow the flag order. If a flag is set but the matrix or colour transform is
      // absent, a default value is written so the body still matches its flags.
      if (flags & CqSPlaceObject::hasMatrix) out.fnWriteMatrix(place.m_pMatrix ? *place.m_pMatrix : CqMatrix2D());
      if (flags & CqSPlaceObject::hasCxform) out.fnWriteCxform(place.m_pCxform ? *place.m_pCxform : CqSCxform(), true);
      if (flags & CqSPlaceObject::hasRatio) out.fnWriteU16(place.m_nRatio);
      if (flags & CqSPlaceObject::hasName) out.fnWriteString(place.m_strName);
      if (flags & CqSPlaceObject::hasClipDepth) out.fnWriteU16(place.m_nClipDepth);
      if (flags & CqSPlaceObject::hasClipActions) out.fnWriteBytes(place.m_clipActions);
      fnCloseTag(26, out);
      break;
    }
    case CqSFrameRecord::removeObject:
      out.fnWriteU16(uint16_t(record.m_nDepth));
      fnCloseTag(28, out);
      break;
    case CqSFrameRecord::videoFrame: {
      out.fnWriteU16(uint16_t(record.m_nCharId));
      out.fnWriteU16(uint16_t(record.m_nDepth));
      // The record's m_nDepth is used as the frame key into the stream's frames. The frame data is
      // appended only when the character is a video stream and that frame exists; otherwise the
      // tag holds only the two 16-bit fields.
      if (auto* stream = dynamic_cast<const CqSVideoStream*>(fnGetCharacter(record.m_nCharId)))
        if (auto frame = stream->m_frames.find(uint16_t(record.m_nDepth));
            frame != stream->m_frames.end() && frame->second && record.m_nDepth <= 0xFFFF)
          out.fnWriteBytes(frame->second->m_data);
      fnCloseTag(61, out);
      break;
    }
    case CqSFrameRecord::doAction:
      fnCloseTag(12, std::span<const uint8_t>(static_cast<const CqSDoAction&>(record).m_actions));
      break;
    case CqSFrameRecord::frameLabel: {
      const auto& label = static_cast<const CqSFrameLabel&>(record);
      out.fnWriteString(label.m_strName);
      // The anchor byte is written only for anchored labels.
      if (label.m_byAnchor) out.fnWriteU8(1);
      fnCloseTag(43, out);
      break;
    }
    case CqSFrameRecord::startSound: {
      out.fnWriteU16(uint16_t(record.m_nCharId));
      static_cast<const CqSStartSound&>(record).m_info.fnWrite(out);
      fnCloseTag(15, out);
      break;
    }
    case CqSFrameRecord::exportAssets:
    case CqSFrameRecord::importAssets: {
      const auto& assets = static_cast<const CqSAssets&>(record);
      const bool import = record.m_nType == CqSFrameRecord::importAssets;
      if (import) out.fnWriteString(assets.m_strUrl);
      // When the id and name lists differ in length, only the shorter length is written, capped at
      // 0xFFFF, so each id keeps its own name.
      const size_t count = std::min<size_t>({assets.m_ids.size(), assets.m_names.size(), 0xFFFF});
      out.fnWriteU16(uint32_t(count));
      for (size_t i = 0; i < count; ++i) {
        out.fnWriteU16(assets.m_ids[i]);
        out.fnWriteString(assets.m_names[i]);
      }
      fnCloseTag(import ? 57 : 56, out);
      break;
    }
    case CqSFrameRecord::rawTag: {
      const auto& raw = static_cast<const CqSRawTag&>(record);
      if (&raw == m_pFileAttributes) break;  // written first, after the header
      fnCloseTag(raw.m_nCode, std::span<const uint8_t>(raw.m_body), raw.m_bLongHeader);
      break;
    }
    case CqSFrameRecord::definition: {
      // The first definition of the id goes first, as in the file.
      fnWriteDefinition(record.m_nCharId);
      fnWriteCharacter(*static_cast<const CqSDefinition&>(record).m_pCharacter);
      break;
    }
    default:
      break;
  }
}
