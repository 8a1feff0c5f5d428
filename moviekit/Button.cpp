/*
 * Reads and writes button definitions, along with the sound info records that button sounds use.
 * fnRead parses either the first or the second form of the definition tag. fnReadCxform and
 * fnReadSound attach the separate colour-transform and sound tags to a button that was already
 * read. fnWrite first asks the saver to write every character and sound the button refers to, then
 * emits the button. On writing, hit-test records that show a sprite are flattened into records for
 * the shapes placed by that sprite's first frame, which are looked up through the saver.
 */
#include "moviekit/Button.h"

#include <algorithm>

#include "moviekit/BitStream.h"
#include "moviekit/ParseException.h"
#include "moviekit/Saver.h"
#include "moviekit/Shape.h"
#include "moviekit/Sound.h"

// The flags byte decides which optional fields follow, in this order: in point, out point, loop
// count, envelope. An envelope is a count byte followed by that many 8-byte points.
CqSSoundInfo CqSSoundInfo::fnRead(CqSBitReader& in) {
  CqSSoundInfo info;
  info.m_byFlags = in.fnReadU8();
  if (info.m_byFlags & hasInPoint) info.m_nInPoint = in.fnReadU32();
  if (info.m_byFlags & hasOutPoint) info.m_nOutPoint = in.fnReadU32();
  if (info.m_byFlags & hasLoops) info.m_nLoops = in.fnReadU16();
  if (info.m_byFlags & hasEnvelope) {
    const unsigned count = in.fnReadU8();
    info.m_envelope.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      CqSSoundEnvelope point;
      point.m_nPos44 = in.fnReadU32();
      point.m_nLeft = in.fnReadU16();
      point.m_nRight = in.fnReadU16();
      info.m_envelope.push_back(point);
    }
  }
  return info;
}

// Only fields whose flag is set are written, whatever the other members hold, so the output
// mirrors what fnRead expects.
void CqSSoundInfo::fnWrite(CqSBitWriter& out) const {
  out.fnWriteU8(m_byFlags);
  if (m_byFlags & hasInPoint) out.fnWriteU32(m_nInPoint);
  if (m_byFlags & hasOutPoint) out.fnWriteU32(m_nOutPoint);
  if (m_byFlags & hasLoops) out.fnWriteU16(m_nLoops);
  if (m_byFlags & hasEnvelope) {
    // The envelope count is a single byte, so points past the 255th are dropped.
    const size_t count = std::min<size_t>(m_envelope.size(), 0xFF);
    out.fnWriteU8(uint8_t(count));
    for (size_t i = 0; i < count; ++i) {
      out.fnWriteU32(m_envelope[i].m_nPos44);
      out.fnWriteU16(m_envelope[i].m_nLeft);
      out.fnWriteU16(m_envelope[i].m_nRight);
    }
  }
}

// Deep-copies the optional colour transform, so the copy owns its own instead of sharing it.
CqSButtonRecord::CqSButtonRecord(const CqSButtonRecord& other)
    : m_nCharId(other.m_nCharId),
      m_byFlags(other.m_byFlags),
      m_nDepth(other.m_nDepth),
      m_matrix(other.m_matrix),
      m_pCxform(other.m_pCxform ? std::make_unique<CqSCxform>(*other.m_pCxform) : nullptr) {}

CqSButtonSound::CqSButtonSound(const CqSButtonSound& other) : m_nSoundIds(other.m_nSoundIds) {
  for (size_t i = 0; i < 4; ++i)
    if (other.m_pInfos[i]) m_pInfos[i] = std::make_unique<CqSSoundInfo>(*other.m_pInfos[i]);
}

CqSButton::CqSButton(const CqSButton& other)
    : CqSCharacter(other),
      m_records(other.m_records),
      m_actions(other.m_actions),
      m_bSecondForm(other.m_bSecondForm),
      m_byFlags(other.m_byFlags),
      m_nActionOffset(other.m_nActionOffset),
      m_pSound(other.m_pSound ? std::make_unique<CqSButtonSound>(*other.m_pSound) : nullptr),
      m_pCxform(other.m_pCxform ? std::make_unique<CqSCxform>(*other.m_pCxform) : nullptr) {}

// The second form adds a flags byte and an action offset after the id, and gives every record a
// colour transform with alpha. Records run until a zero flags byte.
std::unique_ptr<CqSButton> CqSButton::fnRead(CqSBitReader& in, bool secondForm) {
  auto button = std::make_unique<CqSButton>(in.fnReadU16());
  button->m_bSecondForm = secondForm;
  if (secondForm) {
    button->m_byFlags = in.fnReadU8();
    button->m_nActionOffset = in.fnReadU16();
  }
  for (;;) {
    const uint8_t flags = in.fnReadU8();
    if (flags == 0) break;
    CqSButtonRecord& record = button->m_records.emplace_back();
    record.m_byFlags = flags;
    record.m_nCharId = in.fnReadU16();
    record.m_nDepth = in.fnReadU16();
    record.m_matrix = in.fnReadMatrix();
    if (secondForm) record.m_pCxform = std::make_unique<CqSCxform>(in.fnReadCxform(true));
  }
  // A second-form button with a zero offset has no actions, and the tag's remaining bytes are left
  // unread.
  if (!secondForm || button->m_nActionOffset != 0) {
    // The actions run to the end of the tag; the last byte (an end flag) is
    // dropped here and written back as 0.
    const size_t rest = in.fnRemaining();
    if (rest > 1) button->m_actions = in.fnReadVector(rest - 1);
    if (rest > 0) in.fnReadU8();
  }
  return button;
}

void CqSButton::fnReadCxform(CqSBitReader& in) { m_pCxform = std::make_unique<CqSCxform>(in.fnReadCxform(false)); }

// There are four sound slots. A zero id marks an empty slot and has no sound info after it.
void CqSButton::fnReadSound(CqSBitReader& in) {
  auto sound = std::make_unique<CqSButtonSound>();
  for (size_t i = 0; i < 4; ++i) {
    sound->m_nSoundIds[i] = in.fnReadU16();
    if (sound->m_nSoundIds[i] != 0) sound->m_pInfos[i] = std::make_unique<CqSSoundInfo>(CqSSoundInfo::fnRead(in));
  }
  m_pSound = std::move(sound);
}

// Zero sound ids stay zero, so empty slots are not turned into references.
void CqSButton::fnShiftIds(int offset) {
  for (CqSButtonRecord& record : m_records) record.m_nCharId = fnShiftId(record.m_nCharId, offset);
  if (m_pSound)
    for (uint16_t& id : m_pSound->m_nSoundIds)
      if (id != 0) id = fnShiftId(id, offset);
}

namespace {

// Caps how many nested sprites a single hit-test record is followed through.
constexpr int nMaxExpansionDepth = 16;

void fnWriteRecord(CqSBitWriter& out, const CqSButtonRecord& record, bool secondForm) {
  out.fnWriteU8(record.m_byFlags);
  out.fnWriteU16(record.m_nCharId);
  out.fnWriteU16(record.m_nDepth);
  out.fnWriteMatrix(record.m_matrix);
  // The second form always carries a colour transform, so a record without one gets a default
  // CqSCxform.
  if (secondForm) out.fnWriteCxform(record.m_pCxform ? *record.m_pCxform : CqSCxform{}, true);
}

// A hit-test record showing a sprite becomes one record per shape that the
// sprite's first frame places (sprites placed there are expanded again).
void fnExpandHitTest(CqSBitWriter& out, const CqSSaver& saver, const CqSButtonRecord& record, uint16_t charId,
                     bool secondForm, int depth, std::vector<uint16_t>& seen) {
  CqSCharacter* character = saver.fnGetCharacter(charId);
  if (dynamic_cast<CqSShape*>(character)) {
    fnWriteRecord(out, record, secondForm);
    return;
  }
  auto* sprite = dynamic_cast<CqSSprite*>(character);
  // Characters that are neither shapes nor sprites are dropped. seen holds only the sprites on the
  // current chain (pushed below, popped at the end), so a sprite that places itself is cut off,
  // while a sprite reached through two different branches is expanded both times.
  if (!sprite || depth >= nMaxExpansionDepth || std::find(seen.begin(), seen.end(), charId) != seen.end()) return;
  if (sprite->m_frames.empty() || !sprite->m_frames.front()) return;
  seen.push_back(charId);
  for (const auto& r : *sprite->m_frames.front()) {
    const auto* place = dynamic_cast<const CqSPlaceObject*>(r.get());
    if (!place || !(place->m_byFlags & CqSPlaceObject::hasCharacter)) continue;
    // Each copy keeps the hit-test record's flags and colour transform, but takes the placement's
    // character, depth and matrix. When the placement has no matrix, the identity is used.
    CqSButtonRecord expanded(record);
    expanded.m_nCharId = uint16_t(place->m_nCharId);
    expanded.m_nDepth = uint16_t(place->m_nDepth);
    expanded.m_matrix = place->m_pMatrix ? *place->m_pMatrix : CqMatrix2D();
    if (dynamic_cast<CqSShape*>(saver.fnGetCharacter(expanded.m_nCharId)))
      fnWriteRecord(out, expanded, secondForm);
    else
      fnExpandHitTest(out, saver, expanded, expanded.m_nCharId, secondForm, depth + 1, seen);
  }
  seen.pop_back();
}

void fnWriteRecords(CqSBitWriter& out, const CqSSaver& saver, const std::vector<CqSButtonRecord>& records,
                    bool secondForm) {
  for (const CqSButtonRecord& record : records) {
    // Only a record whose flags are exactly 8 is expanded; records that combine that bit with
    // others are written as they are.
    if (record.m_byFlags == 8) {
      std::vector<uint16_t> seen;
      fnExpandHitTest(out, saver, record, record.m_nCharId, secondForm, 0, seen);
    } else {
      fnWriteRecord(out, record, secondForm);
    }
  }
  // The zero byte ends the record list, which is where fnRead stops.
  out.fnWriteU8(0);
}

}  // namespace

void CqSButton::fnWrite(CqSSaver& saver) const {
  // Referenced characters and non-empty sound slots are handed to the saver before the button's
  // own tag is built.
  for (const CqSButtonRecord& record : m_records) saver.fnWriteDefinition(record.m_nCharId);
  if (m_pSound)
    for (uint16_t id : m_pSound->m_nSoundIds)
      if (id != 0) saver.fnWriteDefinition(id);

  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  if (m_bSecondForm) {
    out.fnWriteU8(m_byFlags);
    // Records go to a separate writer first, so that their size is known for the action offset.
    CqSBitWriter records;
    fnWriteRecords(records, saver, m_records, true);
    // The offset counts from the offset field itself, so it is the records' size plus the field's
    // own 2 bytes: 30 bytes of records give 32. It stays zero when the button was read with a zero
    // offset.
    out.fnWriteU16(m_nActionOffset != 0 ? uint32_t(records.fnSize() + 2) : 0);
    out.fnWriteBytes(records.fnData());
    // The end byte that fnRead dropped is restored only when there are actions.
    if (!m_actions.empty()) {
      out.fnWriteBytes(m_actions);
      out.fnWriteU8(0);
    }
    saver.fnCloseTag(34, out);
  } else {
    fnWriteRecords(out, saver, m_records, false);
    out.fnWriteBytes(m_actions);
    out.fnWriteU8(0);
    saver.fnCloseTag(7, out);
    // First-form records hold no colour transform; a button-wide one goes into its own tag after
    // the button.
    if (m_pCxform) {
      CqSBitWriter cx;
      cx.fnWriteU16(m_nId);
      cx.fnWriteCxform(*m_pCxform, false);
      saver.fnCloseTag(23, cx);
    }
  }
  if (m_pSound) {
    CqSBitWriter sound;
    sound.fnWriteU16(m_nId);
    for (size_t i = 0; i < 4; ++i) {
      sound.fnWriteU16(m_pSound->m_nSoundIds[i]);
      if (m_pSound->m_nSoundIds[i] != 0)
        (m_pSound->m_pInfos[i] ? *m_pSound->m_pInfos[i] : CqSSoundInfo{}).fnWrite(sound);
    }
    saver.fnCloseTag(17, sound);
  }
}
