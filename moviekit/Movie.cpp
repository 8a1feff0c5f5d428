/*
 * Holds a movie: a dictionary of characters indexed by id, a list of frames and an optional sound
 * stream. Slot 0 of the dictionary is kept empty, so ids start at 1. fnImportCharacters appends
 * another movie's characters after the existing ones and returns the offset added to their ids.
 * fnAddAsSprite builds on that. It copies another movie's timeline into a new sprite and shifts
 * the sprite's ids by the same offset. It then defines the sprite at the next free id and shows it
 * for exactly one frame. Failures undo dictionary growth before rethrowing.
 */
#include "moviekit/Movie.h"

#include "moviekit/ParseException.h"
#include "moviekit/ProgressWnd.h"
#include "moviekit/Sound.h"

// The empty slot 0 makes the first real character id 1.
CqSMovie::CqSMovie() { m_dictionary.resize(1); }

CqSMovie::~CqSMovie() = default;

// Empties the dictionary entirely, including slot 0, and drops the sound stream; the frames are
// not touched here.
void CqSMovie::fnClear() {
  m_dictionary.clear();
  m_pSoundStream.reset();
}

CqSCharacter* CqSMovie::fnGetCharacter(uint32_t id) const {
  // An id past the end of the dictionary gives nullptr rather than an out-of-range read.
  return id < m_dictionary.size() ? m_dictionary[id].get() : nullptr;
}

void CqSMovie::fnSetCharacter(std::unique_ptr<CqSCharacter> character) {
  const uint16_t id = character->m_nId;
  // The dictionary grows to fit the id, and an existing character at that id is replaced.
  if (m_dictionary.size() <= id) m_dictionary.resize(size_t(id) + 1);
  m_dictionary[id] = std::move(character);
}

int CqSMovie::fnImportCharacters(const CqSMovie& other) {
  const size_t oldSize = m_dictionary.size();
  // Imported id i becomes i + offset: with ids 0..4 here (size 5) the offset is 4, so the other
  // movie's id 1 becomes 5.
  const int offset = oldSize == 0 ? 0 : int(oldSize) - 1;
  const size_t n = other.m_dictionary.size();
  // Refuses the import when the largest shifted id, offset + n - 1, would go past 0x10000.
  if (n > 1 && size_t(offset) + n - 1 > 0x10000)
    throw CqParseException(CqParseException::notMovie, "too many characters to import");
  std::unique_ptr<CqSProgressWnd> progress;
  // A progress window appears only for more than four slots and when m_bShowProgress is set; it
  // steps once per slot from id 1.
  if (n > 4 && m_bShowProgress) {
    progress = std::make_unique<CqSProgressWnd>(nullptr, CqSProgressWnd::fnLoadString(2));
    progress->fnSetText(CqSProgressWnd::fnLoadString(1) + "\n\n");
    progress->fnSetRange(0, int(n) - 1, 1);
  }
  try {
    // Restores the reserved slot 0 after fnClear, so the first import into an empty movie uses
    // offset 0.
    if (m_dictionary.empty()) m_dictionary.resize(1);
    for (size_t i = 1; i < n; ++i) {
      if (const auto& character = other.m_dictionary[i]) {
        auto copy = character->fnClone();
        copy->m_nId = uint16_t(i + offset);
        // References inside the copy are shifted by the same offset, so they still name the
        // characters imported with it.
        copy->fnShiftIds(offset);
        fnSetCharacter(std::move(copy));
      }
      if (progress) progress->fnStep();
    }
  } catch (...) {
    // Any failure truncates back to the old size, removing every character added by this call.
    m_dictionary.resize(oldSize);
    throw;
  }
  return offset;
}

uint16_t CqSMovie::fnAddAsSprite(const CqSMovie& other, size_t frame, const std::string& name,
                                 const CqMatrix2D* matrix, const CqSCxform* cxform) {
  // The sprite's id 0 is provisional; it gets the next free slot once the other movie's characters
  // are in.
  auto sprite = std::make_unique<CqSSprite>(0, uint16_t(other.m_nFrameCount));
  sprite->m_frames = fnCopyFrameList(other.m_frames);
  if (other.m_pSoundStream) sprite->m_pSoundStream = std::make_unique<CqSSoundStream>(*other.m_pSoundStream);
  const size_t oldSize = m_dictionary.size();
  const int offset = fnImportCharacters(other);
  // Threshold 0 shifts every non-zero id in the copied timeline, matching the ids given by
  // fnImportCharacters.
  fnShiftFrameIds(sprite->m_frames, 0, offset);
  // The sprite itself needs one more id, and ids are 16-bit, so a full dictionary undoes the
  // import.
  if (m_dictionary.size() > 0xFFFF) {
    m_dictionary.resize(oldSize);
    throw CqParseException(CqParseException::notMovie, "no character id left for the sprite");
  }
  const uint16_t id = uint16_t(m_dictionary.size());
  sprite->m_nId = id;
  fnSetCharacter(std::move(sprite));

  // Placing at frame f and removing at f + 1 needs both slots: frame 3 makes the list at least 5
  // long.
  if (m_frames.size() < frame + 2) m_frames.resize(frame + 2);
  for (size_t f : {frame, frame + 1})
    if (!m_frames[f]) m_frames[f] = std::make_unique<CqSRecordList>();
  // The new object goes at the greatest depth already used in that frame, or 0 when the frame has
  // no records.
  const uint32_t depth = fnMaxDepth(*m_frames[frame]);

  auto place = std::make_unique<CqSPlaceObject>(id, depth);
  // Flags are built up to name exactly the optional fields that were filled in.
  place->m_byFlags = CqSPlaceObject::hasCharacter;
  if (matrix) {
    place->m_pMatrix = std::make_unique<CqMatrix2D>(*matrix);
    place->m_byFlags |= CqSPlaceObject::hasMatrix;
  }
  if (cxform) {
    place->m_pCxform = std::make_unique<CqSCxform>(*cxform);
    place->m_byFlags |= CqSPlaceObject::hasCxform;
  }
  if (!name.empty()) {
    place->m_strName = name;
    place->m_byFlags |= CqSPlaceObject::hasName;
  }
  m_frames[frame]->push_back(std::move(place));
  // The removal in the next frame shows the sprite for one frame only.
  m_frames[frame + 1]->push_back(std::make_unique<CqSFrameRecord>(CqSFrameRecord::removeObject, id, depth));
  return id;
}
