/*
 * Parses an uncompressed movie into a CqSMovie. fnLoad reads the file tag by tag through
 * CqSFileSource. fnLoadBytes parses a buffer already in memory through fnLoadTags and fnTagLoop,
 * which walk the tags with CqSTagCursor. Both pass each tag to fnTakeTag. It stops at the End tag
 * (code 0), keeps the first top-level tag 998, and hands every other tag to fnReadTag. fnReadTag
 * adds a character to the dictionary through fnSetCharacter, or a record to the current frame
 * through fnAddRecord. A sprite tag points the timeline state at the sprite, runs the tag loop on
 * its body, then restores the state. Errors are CqParseException objects tagged with their file
 * offset, and they leave the movie cleared.
 */
#include "moviekit/Parser.h"

#include <algorithm>
#include <cstring>

#include "moviekit/Bitmap.h"
#include "moviekit/Font.h"
#include "moviekit/ParseException.h"
#include "moviekit/Shape.h"
#include "moviekit/Sound.h"
#include "platform/File.h"

namespace {

// Frames beyond this index are refused (a file of nothing but ShowFrame
// tags must not grow the frame table without bound).
constexpr size_t nMaxFrames = size_t(1) << 20;

// Every structural fault is reported as notMovie, with the detail as its text.
[[noreturn]] void fnThrowCorrupt(const char* detail) { throw CqParseException(CqParseException::notMovie, detail); }

// Tags one after the other from a span of bytes; every body lies inside it.
class CqSTagCursor {
 public:
  explicit CqSTagCursor(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  // Where the next tag's header starts.
  const uint8_t* fnNextTag() const { return m_bytes.data() + m_nPos; }
  // False at the end of the bytes.
  bool fnNext(uint16_t& code, std::span<const uint8_t>& body, bool& longForm) {
    // The bytes must end exactly on a tag boundary, or the next header read fails instead of
    // returning false.
    if (m_nPos == m_bytes.size()) return false;
    CqSBitReader in(m_bytes.subspan(m_nPos));
    const uint16_t header = in.fnReadU16();
    // The top 10 bits are the tag code and the low 6 bits the length: 0x0040 is code 1 with length
    // 0, and length 63 means a 32-bit length follows.
    code = header >> 6;
    uint32_t length = header & 63;
    longForm = length == 63;
    if (longForm) length = in.fnReadU32();
    const size_t start = m_nPos + in.fnGetPosition();
    // Comparing with the bytes left, rather than start + length, cannot wrap even for a 32-bit
    // length near its maximum.
    if (length > m_bytes.size() - start) fnThrowCorrupt("tag runs past the end of its container");
    body = m_bytes.subspan(start, length);
    m_nPos = start + length;
    return true;
  }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_nPos = 0;
};

// Reads a file piecewise; a read past its end is a parse error.
class CqSFileSource {
 public:
  explicit CqSFileSource(const std::filesystem::path& path) : m_file(path, CqFile::modeRead) {
    // The length is taken once at open; a file that shrinks later is caught when a read returns
    // zero bytes.
    m_nLength = m_file.fnGetLength();
  }
  uint64_t fnLength() const { return m_nLength; }
  uint64_t fnRemaining() const { return m_nLength - m_nPos; }
  void fnRead(void* dest, size_t n) {
    // Checks against the remembered length first, so running past the end is a parse error before
    // any read.
    if (n > fnRemaining()) fnThrowCorrupt("the file ends early");
    size_t done = 0;
    while (done < n) {
      // Loops because one file read may return fewer bytes than asked.
      const size_t got = m_file.fnRead(static_cast<uint8_t*>(dest) + done, n - done);
      if (got == 0) fnThrowCorrupt("the file ends early");
      done += got;
    }
    m_nPos += n;
  }
  std::vector<uint8_t> fnReadVector(size_t n) {
    // Checks before allocating, so a huge declared length never allocates.
    if (n > fnRemaining()) fnThrowCorrupt("the file ends early");
    std::vector<uint8_t> v(n);
    fnRead(v.data(), n);
    return v;
  }
  void fnSkip(uint64_t n) {
    if (n > fnRemaining()) fnThrowCorrupt("the file ends early");
    m_nPos += n;
    // Skipping only seeks; the check keeps the position within the file.
    m_file.fnSeek(int64_t(m_nPos), CqFile::begin);
  }
  uint64_t fnPosition() const { return m_nPos; }
  // Which road reads the tags. Loading checks a header as a tag cursor over
  // the bytes does, so that a file fails exactly as its bytes do. The scan for
  // tag 998 calls a header cut short a file that ends early and leaves a body
  // past the end to the read of that body, so that a tag 998 is known as found
  // before its body fails.
  enum Road { load, scan };
  // The next tag's header; false at the end of the file.
  bool fnNextTag(Road road, uint16_t& code, uint32_t& length, bool& longForm) {
    if (fnRemaining() == 0) return false;
    uint8_t head[6];
    // Reads up to six bytes, enough for a short header plus a 32-bit length, but fewer near the
    // end of the file.
    const size_t n = size_t(std::min<uint64_t>(fnRemaining(), sizeof head));
    const uint64_t start = m_nPos;
    fnRead(head, n);
    // Testing the low 6 bits of the first byte for 63 tells whether the long form's 4 extra bytes
    // are needed.
    if (road == scan && (n < 2 || ((head[0] & 63) == 63 && n < 6))) fnThrowCorrupt("the file ends early");
    CqSBitReader in({head, n});
    const uint16_t header = in.fnReadU16();
    code = header >> 6;
    length = header & 63;
    longForm = length == 63;
    if (longForm) length = in.fnReadU32();
    m_nPos = start + in.fnGetPosition();
    // The header may be shorter than the bytes read, so the file seeks back to where the body
    // starts.
    m_file.fnSeek(int64_t(m_nPos), CqFile::begin);
    // Loading refuses a body that runs past the end before reading it; scanning leaves that to the
    // body read.
    if (road == load && length > fnRemaining()) fnThrowCorrupt("tag runs past the end of its container");
    return true;
  }
  CqSMovieHeader fnReadHeader() {
    if (m_nLength == 0) throw CqParseException(CqParseException::emptyFile);
    // Zeroed so that a file shorter than 32 bytes leaves no stale bytes in the buffer passed on.
    uint8_t head[32] = {};
    const size_t n = size_t(std::min<uint64_t>(m_nLength, sizeof head));
    fnRead(head, n);
    CqSMovieHeader header = CqSParser::fnParseHeader({head, n}, m_nLength);
    m_nPos = header.m_nHeaderLength;
    // The 32 bytes read may run past the header, whose length depends on the rectangle, so the
    // file seeks back.
    m_file.fnSeek(int64_t(m_nPos), CqFile::begin);
    return header;
  }
 private:
  CqFile m_file;
  uint64_t m_nLength = 0;
  uint64_t m_nPos = 0;
};

}  // namespace

CqSMovieHeader CqSParser::fnParseHeader(std::span<const uint8_t> bytes, uint64_t fileLength) {
  if (fileLength == 0) throw CqParseException(CqParseException::emptyFile);
  // The checks run in order: empty file, then compressed, then wrong signature.
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "CWS", 3) == 0) throw CqParseException(CqParseException::compressed);
  if (bytes.size() < 3 || std::memcmp(bytes.data(), "FWS", 3) != 0)
    throw CqParseException(CqParseException::notMovie, szNotMovie);
  // A movie cut short inside its header is damaged, not "no movie": the
  // reads below end with the reader's own error.
  CqSBitReader in(bytes);
  in.fnSkip(3);
  CqSMovieHeader header;
  header.m_nVersion = in.fnReadU8();
  header.m_nFileLength = in.fnReadU32();
  header.m_frame = in.fnReadRectTwips();
  header.m_nFrameRate = in.fnReadU16();
  header.m_nFrameCount = in.fnReadU16();
  // The header length is known only after the variable-size rectangle is read.
  header.m_nHeaderLength = in.fnGetPosition();
  return header;
}

CqSMovieHeader CqSParser::fnReadHeader(const std::filesystem::path& path) {
  CqSFileSource source(path);
  return source.fnReadHeader();
}

std::vector<uint8_t> CqSParser::fnReadAfterHeader(const std::filesystem::path& path) {
  CqSFileSource source(path);
  source.fnReadHeader();
  // Reads everything after the header in one piece.
  return source.fnReadVector(size_t(source.fnRemaining()));
}

std::optional<std::vector<uint8_t>> CqSParser::fnScanTag998(const std::filesystem::path& path, bool* inBody) {
  if (inBody) *inBody = false;
  CqSFileSource source(path);
  source.fnReadHeader();
  uint16_t code;
  uint32_t length;
  bool longForm;
  while (source.fnNextTag(CqSFileSource::scan, code, length, longForm)) {
    // An End tag before any tag 998 means there is none, which is not an error.
    if (code == 0) return std::nullopt;
    if (code == 998) {
      // Set before the body is read, so a failing read is known to come after the tag was found.
      if (inBody) *inBody = true;
      return source.fnReadVector(length);
    }
    source.fnSkip(length);
  }
  // Running out of tags without an End tag is damage.
  fnThrowCorrupt("the movie has no End tag");
}

void CqSParser::fnLoad(const std::filesystem::path& path, CqSMovie& movie, std::vector<uint8_t>* tag998) {
  // The movie's own timeline is read tag by tag: loading holds one tag's bytes
  // at a time, and a file cut short by another program while it loads ends
  // in a parse error.
  CqSFileSource source(path);
  const CqSMovieHeader header = source.fnReadHeader();
  // m_pMovie must be set before fnBeginTags, which resets that movie.
  m_pMovie = &movie;
  m_nFrameCount = header.m_nFrameCount;
  fnBeginTags();
  // The bytes after the header bound the top-level sound stream in fnReadTag.
  m_nContainerBytes = size_t(source.fnRemaining());
  try {
    bool ended = false;
    for (;;) {
      // Kept so an error can name where its tag starts, even when the header itself fails.
      const uint64_t tagStart = source.fnPosition();
      uint16_t code = 0;
      bool headerRead = false;
      try {
        uint32_t length = 0;
        bool longForm = false;
        if (!source.fnNextTag(CqSFileSource::load, code, length, longForm)) break;
        headerRead = true;
        const uint64_t bodyStart = source.fnPosition();
        const std::vector<uint8_t> body = source.fnReadVector(length);
        // Nested sprite loops work out file offsets from this base and the body's own offset.
        m_pFileBase = body.data();
        m_nFileOffset = size_t(bodyStart);
        // tag998 is passed by reference and cleared once taken, so only the first one is copied.
        if (fnTakeTag(code, body, 0, longForm, tag998)) {
          ended = true;
          break;
        }
      } catch (CqParseException& e) {
        // A failure before the header is complete has no code to name, so -1 is passed.
        e.fnSetPlace(headerRead ? int(code) : -1, int64_t(tagStart));
        throw;
      }
    }
    if (!ended) fnThrowCorrupt("the movie has no End tag");
  } catch (...) {
    // Any failure leaves the movie cleared rather than half loaded.
    movie.fnClear();
    throw;
  }
  // The header's fields reach the movie only after every tag has loaded.
  fnTakeHeader(header, movie);
}

void CqSParser::fnTakeHeader(const CqSMovieHeader& header, CqSMovie& movie) const {
  // With m_bTakeHeader off, the movie keeps its own version, size, rate and count.
  if (!m_bTakeHeader) return;
  movie.m_nVersion = header.m_nVersion;
  movie.fnSetSize((header.m_frame.m_nXMax - header.m_frame.m_nXMin) / 20, (header.m_frame.m_nYMax - header.m_frame.m_nYMin) / 20);
  // The rate's high byte is its whole part: 0x1800 gives 24.
  movie.m_nFrameRate = header.m_nFrameRate >> 8;
  movie.m_nFrameCount = header.m_nFrameCount;
}

void CqSParser::fnLoadBytes(std::span<const uint8_t> file, CqSMovie& movie, std::vector<uint8_t>* tag998) {
  // At most 32 bytes go to the header parser, but the full buffer size serves as the file length.
  const CqSMovieHeader header = fnParseHeader(file.first(std::min<size_t>(file.size(), 32)), file.size());
  m_pMovie = &movie;
  m_nFrameCount = header.m_nFrameCount;
  // With base and offset 0, error places are offsets from the start of the buffer.
  m_pFileBase = file.data();
  m_nFileOffset = 0;
  fnLoadTags(file.subspan(header.m_nHeaderLength), tag998);
  fnTakeHeader(header, movie);
}

void CqSParser::fnBeginTags() {
  CqSMovie& movie = *m_pMovie;
  movie.m_dictionary.clear();
  // One empty slot 0 again, as in a new movie.
  movie.m_dictionary.resize(1);
  movie.m_frames.clear();
  movie.m_pSoundStream.reset();
  // The timeline state points at the movie's own frames and sound slot until a sprite swaps it.
  m_pFrames = &movie.m_frames;
  m_pSoundSlot = &movie.m_pSoundStream;
  m_nFrame = 0;
  m_bSprite = false;
  m_jpegTables.reset();
  m_nDecodedPixels = 0;
  m_latest.clear();
}

void CqSParser::fnLoadTags(std::span<const uint8_t> tags, std::vector<uint8_t>* tag998) {
  fnBeginTags();
  try {
    // False means the bytes ran out before an End tag.
    if (!fnTagLoop(tags, 0, tag998)) fnThrowCorrupt("the movie has no End tag");
  } catch (...) {
    m_pMovie->fnClear();
    throw;
  }
}

bool CqSParser::fnTagLoop(std::span<const uint8_t> tags, int depth, std::vector<uint8_t>* tag998) {
  CqSTagCursor cursor(tags);
  const size_t outerBytes = m_nContainerBytes;
  // Each loop bounds sound streams by its own container's size, and the guard below restores the
  // outer size on any exit.
  m_nContainerBytes = tags.size();
  struct CqRestore {
    size_t& slot;
    size_t value;
    ~CqRestore() { slot = value; }
  } restore{m_nContainerBytes, outerBytes};
  uint16_t code = 0;
  std::span<const uint8_t> body;
  bool longForm = false;
  for (;;) {
    const uint8_t* tagStart = cursor.fnNextTag();
    bool headerRead = false;
    try {
      if (!cursor.fnNext(code, body, longForm)) break;
      headerRead = true;
      // True only for an End tag; a sprite's caller ignores the result.
      if (fnTakeTag(code, body, depth, longForm, tag998)) return true;
    } catch (CqParseException& e) {
      // The error names the tag and where it starts in the file.
      e.fnSetPlace(headerRead ? int(code) : -1, int64_t(m_nFileOffset + size_t(tagStart - m_pFileBase)));
      throw;
    }
  }
  return false;
}

bool CqSParser::fnTakeTag(uint16_t code, std::span<const uint8_t> body, int depth, bool longForm,
                          std::vector<uint8_t>*& tag998) {
  if (code == 0) {
    // Frames without records still count: their ShowFrame tags and sound
    // blocks are written back.
    if (m_pFrames->size() < m_nFrame) m_pFrames->resize(m_nFrame);
    return true;
  }
  if (code == 998) {
    // The package header; the movie's tags go on after it.
    if (tag998 && depth == 0) {
      tag998->assign(body.begin(), body.end());
      tag998 = nullptr;
    }
    return false;
  }
  fnReadTag(code, body, depth, longForm);
  return false;
}

void CqSParser::fnAddRecord(std::unique_ptr<CqSFrameRecord> record) {
  // The list grows to the current frame, and a frame's record list is made only when it gets its
  // first record.
  if (m_pFrames->size() <= m_nFrame) m_pFrames->resize(m_nFrame + 1);
  auto& list = (*m_pFrames)[m_nFrame];
  if (!list) list = std::make_unique<CqSRecordList>();
  list->push_back(std::move(record));
}

void CqSParser::fnSetCharacter(std::unique_ptr<CqSCharacter> character) {
  // An id defined again keeps the later definition in its frame, where the
  // file had it; the dictionary keeps the first.
  const uint16_t id = character->m_nId;
  // m_latest always names the newest definition of an id, so info tags that follow attach to it.
  m_latest[id] = character.get();
  if (m_pMovie->fnGetCharacter(id)) {
    // A repeated id goes into the current frame as a definition record, leaving the dictionary
    // entry as it was.
    fnAddRecord(std::make_unique<CqSDefinition>(std::move(character)));
    return;
  }
  m_pMovie->fnSetCharacter(std::move(character));
}

CqSCharacter* CqSParser::fnLatestCharacter(uint16_t id) const {
  // An id never defined gives nullptr.
  const auto it = m_latest.find(id);
  return it == m_latest.end() ? nullptr : it->second;
}

void CqSParser::fnReadSprite(CqSBitReader& in, std::span<const uint8_t> body, int depth) {
  // Each nested sprite adds one level, and more than nMaxSpriteDepth levels are refused.
  if (depth + 1 > nMaxSpriteDepth) fnThrowCorrupt("sprites nest too deeply");
  const uint16_t id = in.fnReadU16();
  const uint16_t frameCount = in.fnReadU16();
  auto sprite = std::make_unique<CqSSprite>(id, frameCount);
  // A ShowFrame takes two bytes: no sprite has more frames than that, whatever its header says.
  sprite->m_frames.resize(std::min<size_t>(frameCount, body.size() / 2));
  {
    // The outer timeline comes back however the sprite's tags end, and
    // before the sprite is defined: a sprite defined again belongs in the
    // outer frame, never in its own.
    struct CqSavedTimeline {
      CqSParser& p;
      CqSFrameList* frames = p.m_pFrames;
      std::unique_ptr<CqSSoundStream>* slot = p.m_pSoundSlot;
      size_t frame = p.m_nFrame, count = p.m_nFrameCount;
      bool sprite = p.m_bSprite;
      ~CqSavedTimeline() {
        // The destructor runs on a normal exit and when the sprite's tags throw.
        p.m_pFrames = frames, p.m_pSoundSlot = slot, p.m_nFrame = frame, p.m_nFrameCount = count, p.m_bSprite = sprite;
      }
    } saved{*this};
    m_pFrames = &sprite->m_frames;
    m_pSoundSlot = &sprite->m_pSoundStream;
    m_nFrame = 0;
    m_nFrameCount = frameCount;
    m_bSprite = true;
    // nullptr for tag998 keeps a tag 998 inside a sprite from being taken.
    fnTagLoop(body.subspan(in.fnGetPosition()), depth + 1, nullptr);
  }
  // Runs after the outer timeline is restored, so a duplicate sprite's definition record lands in
  // the outer frame.
  fnSetCharacter(std::move(sprite));
}

void CqSParser::fnReadTag(uint16_t code, std::span<const uint8_t> body, int depth, bool longForm) {
  CqSBitReader in(body);
  switch (code) {
    case 1:  // ShowFrame
      // Only the frame index moves; fnAddRecord and the End tag create the slots.
      if (++m_nFrame >= nMaxFrames) fnThrowCorrupt("too many frames");
      break;
    case 2:
    case 22:
    case 32:
      // Code 32 passes true to the shape reader.
      fnSetCharacter(CqSShape::fnRead(in, code == 32));
      break;
    case 4: {  // PlaceObject
      auto place = std::make_unique<CqSPlaceObject>();
      place->m_nCharId = in.fnReadU16();
      place->m_nDepth = in.fnReadU16();
      place->m_pMatrix = std::make_unique<CqMatrix2D>(in.fnReadMatrix());
      // The flags name the fields read, the same way PlaceObject2 flags do.
      place->m_byFlags = CqSPlaceObject::hasCharacter | CqSPlaceObject::hasMatrix;
      // The colour transform is optional and is read only when body bytes remain.
      if (in.fnRemaining() > 0) {
        place->m_pCxform = std::make_unique<CqSCxform>(in.fnReadCxform(false));
        place->m_byFlags |= CqSPlaceObject::hasCxform;
      }
      fnAddRecord(std::move(place));
      break;
    }
    case 5: {  // RemoveObject
      // The id is read into a variable first, because the order in which call arguments are
      // evaluated is unspecified.
      const uint16_t id = in.fnReadU16();
      fnAddRecord(std::make_unique<CqSFrameRecord>(CqSFrameRecord::removeObject, id, in.fnReadU16()));
      break;
    }
    case 6:
    case 20:
    case 21:
    case 35:
    case 36: {
      // Bitmaps read before a JPEGTables tag get no tables.
      auto bitmap = CqSBitmap::fnRead(in, code, m_jpegTables ? &*m_jpegTables : nullptr);
      if (m_bDecodeBitmaps) {
        bitmap->fnDecode();
        if (bitmap->m_pImage) {
          // Decoded pixels are summed over the whole load in 64 bits, so width times height cannot
          // overflow.
          m_nDecodedPixels += uint64_t(bitmap->m_pImage->fnGetWidth()) * bitmap->m_pImage->fnGetHeight();
          if (m_nDecodedPixels > nMaxMoviePixels) fnThrowCorrupt("the movie's bitmaps are too large");
        }
      }
      fnSetCharacter(std::move(bitmap));
      break;
    }
    case 7:
    case 34:
      fnSetCharacter(CqSButton::fnRead(in, code == 34));
      break;
    case 8:  // JPEGTables
      // Only one tables tag is allowed, since bitmaps already read may hold a pointer to it.
      if (m_jpegTables) fnThrowCorrupt("a second JPEGTables tag");
      m_jpegTables.emplace(body.begin(), body.end());
      break;
    case 9:
      m_pMovie->m_crBackground = in.fnReadRGB();
      break;
    case 10:
      fnSetCharacter(CqSFont::fnRead(in));
      break;
    case 11:
    case 33:
      fnSetCharacter(CqSText::fnRead(in, code == 33));
      break;
    case 12: {
      auto action = std::make_unique<CqSDoAction>();
      // The action bytes are kept as they are, not parsed.
      action->m_actions.assign(body.begin(), body.end());
      fnAddRecord(std::move(action));
      break;
    }
    case 13:
    case 62: {
      // Attaches to the newest definition of the id; a missing id or one that is not a font is an
      // error.
      auto* font = dynamic_cast<CqSFont*>(fnLatestCharacter(in.fnReadU16()));
      if (!font) fnThrowCorrupt("font information for a missing font");
      font->fnReadInfo(in, code == 62);
      break;
    }
    case 14:
      fnSetCharacter(CqSSound::fnRead(in));
      break;
    case 15: {
      auto start = std::make_unique<CqSStartSound>(in.fnReadU16());
      start->m_info = CqSSoundInfo::fnRead(in);
      fnAddRecord(std::move(start));
      break;
    }
    case 17:
    case 23: {
      // Likewise finds the newest button with that id; the tag code picks whether a sound or a
      // colour transform is read.
      auto* button = dynamic_cast<CqSButton*>(fnLatestCharacter(in.fnReadU16()));
      if (!button) fnThrowCorrupt("button sound or colour for a missing button");
      if (code == 17)
        button->fnReadSound(in);
      else
        button->fnReadCxform(in);
      break;
    }
    case 18:
    case 45:
      *m_pSoundSlot = CqSSoundStream::fnRead(in, std::min(m_nFrameCount, m_nContainerBytes / 2));
      break;
    case 19:
      // A block with no stream head before it is dropped.
      if (*m_pSoundSlot) (*m_pSoundSlot)->fnSetBlock(m_nFrame, {body.begin(), body.end()});
      break;
    case 24:  // Protect
    case 58:  // EnableDebugger
    case 64:  // EnableDebugger2
      // These tags produce no record, so they are not kept.
      break;
    case 26: {  // PlaceObject2
      auto place = std::make_unique<CqSPlaceObject>();
      // The flags byte is kept whole, and the fields are read in flag order, so the same fields
      // can be written back.
      place->m_byFlags = in.fnReadU8();
      place->m_nDepth = in.fnReadU16();
      const uint8_t flags = place->m_byFlags;
      if (flags & CqSPlaceObject::hasCharacter) place->m_nCharId = in.fnReadU16();
      if (flags & CqSPlaceObject::hasMatrix) place->m_pMatrix = std::make_unique<CqMatrix2D>(in.fnReadMatrix());
      if (flags & CqSPlaceObject::hasCxform) place->m_pCxform = std::make_unique<CqSCxform>(in.fnReadCxform(true));
      if (flags & CqSPlaceObject::hasRatio) place->m_nRatio = in.fnReadU16();
      if (flags & CqSPlaceObject::hasName) place->m_strName = in.fnReadString();
      if (flags & CqSPlaceObject::hasClipDepth) place->m_nClipDepth = in.fnReadU16();
      if (flags & CqSPlaceObject::hasClipActions) place->m_clipActions = in.fnReadRest();
      fnAddRecord(std::move(place));
      break;
    }
    case 28:  // RemoveObject2
      // RemoveObject2 carries only a depth, so the character id is 0.
      fnAddRecord(std::make_unique<CqSFrameRecord>(CqSFrameRecord::removeObject, 0, in.fnReadU16()));
      break;
    case 37:
      fnSetCharacter(CqSEditText::fnRead(in));
      break;
    case 39:
      fnReadSprite(in, body, depth);
      break;
    case 43: {
      auto label = std::make_unique<CqSFrameLabel>();
      label->m_strName = in.fnReadString();
      // The anchor byte is optional.
      if (in.fnRemaining() > 0) label->m_byAnchor = in.fnReadU8();
      fnAddRecord(std::move(label));
      break;
    }
    case 46: {
      auto morph = std::make_unique<CqSMorphShape>(in.fnReadU16());
      // Apart from its id, the morph shape's body is kept unparsed.
      morph->m_body = in.fnReadRest();
      fnSetCharacter(std::move(morph));
      break;
    }
    case 48:
      fnSetCharacter(CqSFont2::fnRead(in));
      break;
    case 56:
    case 57: {
      auto assets = std::make_unique<CqSAssets>(code == 56 ? CqSFrameRecord::exportAssets : CqSFrameRecord::importAssets);
      // Only imports carry a URL, and it comes before the count.
      if (code == 57) assets->m_strUrl = in.fnReadString();
      const unsigned count = in.fnReadU16();
      for (unsigned i = 0; i < count; ++i) {
        // Read before the name, for the same reason as in RemoveObject.
        const uint16_t id = in.fnReadU16();
        assets->fnAddEntry(id, in.fnReadString());
      }
      fnAddRecord(std::move(assets));
      break;
    }
    case 60:
      fnSetCharacter(CqSVideoStream::fnRead(in));
      break;
    case 61: {
      const uint16_t streamId = in.fnReadU16();
      auto* stream = dynamic_cast<CqSVideoStream*>(fnLatestCharacter(streamId));
      if (!stream) {
        // No stream to hold the frame: keep the tag as it is.
        fnAddRecord(std::make_unique<CqSRawTag>(code, std::vector<uint8_t>(body.begin(), body.end()), longForm));
        break;
      }
      auto frame = std::make_unique<CqSVideoFrame>();
      frame->m_nStreamId = streamId;
      frame->m_nFrame = in.fnReadU16();
      frame->m_data = in.fnReadRest();
      const uint16_t number = frame->m_nFrame;
      // A later frame with the same number replaces the earlier one in the stream.
      stream->m_frames[number] = std::move(frame);
      // The timeline record holds the stream id and frame number, which fnSetVideoStreamId later
      // renumbers.
      fnAddRecord(std::make_unique<CqSFrameRecord>(CqSFrameRecord::videoFrame, streamId, number));
      break;
    }
    default:
      // DoInitAction and every tag the model does not know travel unchanged.
      fnAddRecord(std::make_unique<CqSRawTag>(code, std::vector<uint8_t>(body.begin(), body.end()), longForm));
  }
}
