/*
 * Copies, trims and renumbers the frame records that make up a timeline, and builds DoAction byte
 * code. A timeline is a frame list. Each slot is a record list, or null when the frame has no
 * records. fnCopyFrameList and fnCopyRecordList deep-copy a timeline through each record's
 * fnClone. fnShiftRecordIds and fnShiftFrameIds move character ids by an offset after characters
 * are imported. Those that fall to id 0 are dropped, and lists left empty become null again.
 * CqSDoAction collects action bytes in a buffer between fnBeginActions and fnEndActions.
 */
#include "moviekit/FrameRecord.h"

#include <algorithm>

// Matrix and colour transform are deep-copied, so the copy never shares them with the source; a
// null stays null.
CqSPlaceObject::CqSPlaceObject(const CqSPlaceObject& other)
    : CqSFrameRecord(other),
      m_byFlags(other.m_byFlags),
      m_pMatrix(other.m_pMatrix ? std::make_unique<CqMatrix2D>(*other.m_pMatrix) : nullptr),
      m_pCxform(other.m_pCxform ? std::make_unique<CqSCxform>(*other.m_pCxform) : nullptr),
      m_nRatio(other.m_nRatio),
      m_strName(other.m_strName),
      m_nClipDepth(other.m_nClipDepth),
      m_clipActions(other.m_clipActions) {}

// The closing zero byte is added only when there is at least one action, so an empty buffer yields
// an empty vector.
std::vector<uint8_t> CqSActionBuffer::fnFinish() {
  if (!m_bytes.empty()) m_bytes.push_back(0x00);
  return std::move(m_bytes);
}

// Any actions already finished are discarded here.
void CqSDoAction::fnBeginActions() {
  m_actions.clear();
  m_pBuffer = std::make_unique<CqSActionBuffer>();
}

void CqSDoAction::fnAddStop() {
  // A stop added with no buffer open starts one, which also clears the finished m_actions.
  if (!m_pBuffer) fnBeginActions();
  m_pBuffer->fnAddByte(0x07);
}

void CqSDoAction::fnEndActions() {
  // Without an open buffer m_actions keeps its value; the buffer is always dropped afterwards.
  if (m_pBuffer) m_actions = m_pBuffer->fnFinish();
  m_pBuffer.reset();
}

CqSRecordList fnCopyRecordList(const CqSRecordList& list) {
  CqSRecordList copy;
  copy.reserve(list.size());
  // Null records are skipped, so the copy can be shorter than the source.
  for (const auto& record : list)
    if (record) copy.push_back(record->fnClone());
  return copy;
}

CqSFrameList fnCopyFrameList(const CqSFrameList& frames) {
  CqSFrameList copy;
  copy.reserve(frames.size());
  for (const auto& list : frames)
    copy.push_back(list ? std::make_unique<CqSRecordList>(fnCopyRecordList(*list)) : nullptr);
  return copy;
}

// Gives 0 for an empty list; every record must be non-null, since each one is read.
uint32_t fnMaxDepth(const CqSRecordList& list) {
  uint32_t depth = 0;
  for (const auto& record : list) depth = std::max(depth, record->m_nDepth);
  return depth;
}

// Only ids above threshold move. The result is clamped to 0..0xFFFF, and 0 removes the record: id
// 5 with offset -5 becomes 0 and goes, while 65530 with offset 10 becomes 65535.
void fnShiftRecordIds(CqSRecordList& list, uint32_t threshold, int offset) {
  for (auto& record : list) {
    if (record->m_nCharId > threshold) {
      const int64_t id = int64_t(record->m_nCharId) + offset;
      record->m_nCharId = id < 0 ? 0 : uint32_t(std::min<int64_t>(id, 0xFFFF));
      if (record->m_nCharId == 0) {
        record.reset();
        continue;
      }
      if (record->m_nType == CqSFrameRecord::definition) {
        // The character moves with its id, and so do the ids it refers to.
        CqSCharacter& character = *static_cast<CqSDefinition&>(*record).m_pCharacter;
        character.m_nId = uint16_t(record->m_nCharId);
        character.fnShiftIds(offset);
      }
    }
  }
  // Removed records are only nulled inside the loop and erased here, because erasing while
  // iterating would break the range-for.
  std::erase(list, nullptr);
}

void fnShiftFrameIds(CqSFrameList& frames, uint32_t threshold, int offset) {
  for (auto& list : frames) {
    if (!list) continue;
    fnShiftRecordIds(*list, threshold, offset);
    // A frame left with no records returns to a null slot, matching how empty frames are held
    // elsewhere.
    if (list->empty()) list.reset();
  }
}

void fnSetVideoStreamId(CqSFrameList& frames, uint32_t streamId) {
  for (auto& list : frames)
    if (list)
      for (auto& record : *list)
        if (record->m_nType == CqSFrameRecord::videoFrame) record->m_nCharId = streamId;
}
