// The control records of a frame: what a timeline does in each frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "moviekit/Button.h"
#include "moviekit/CoreTypes.h"

class CqSFrameRecord {
 public:
  enum Type {
    placeObject = 0,
    removeObject = 1,
    videoFrame = 2,
    doAction = 3,
    frameLabel = 4,
    startSound = 5,
    exportAssets = 6,
    importAssets = 7,
    rawTag = 8,  // a control tag the model does not interpret, kept byte for byte
    definition = 9,  // a character defined again under an id already in use
  };
  CqSFrameRecord(int type, uint32_t charId = 0, uint32_t depth = 0) : m_nType(type), m_nCharId(charId), m_nDepth(depth) {}
  virtual ~CqSFrameRecord() = default;
  CqSFrameRecord(const CqSFrameRecord&) = default;
  CqSFrameRecord& operator=(const CqSFrameRecord&) = delete;
  virtual std::unique_ptr<CqSFrameRecord> fnClone() const { return std::make_unique<CqSFrameRecord>(*this); }

  int m_nType;
  uint32_t m_nCharId;  // stream id for VideoFrame, sound id for StartSound
  uint32_t m_nDepth;   // frame number for VideoFrame
};

class CqSPlaceObject : public CqSFrameRecord {
 public:
  enum : uint8_t { move = 0x01, hasCharacter = 0x02, hasMatrix = 0x04, hasCxform = 0x08, hasRatio = 0x10, hasName = 0x20, hasClipDepth = 0x40, hasClipActions = 0x80 };
  CqSPlaceObject(uint32_t charId = 0, uint32_t depth = 0) : CqSFrameRecord(placeObject, charId, depth) {}
  CqSPlaceObject(const CqSPlaceObject& other);
  std::unique_ptr<CqSFrameRecord> fnClone() const override { return std::make_unique<CqSPlaceObject>(*this); }

  uint8_t m_byFlags = 0;
  std::unique_ptr<CqMatrix2D> m_pMatrix;
  std::unique_ptr<CqSCxform> m_pCxform;
  uint16_t m_nRatio = 0;
  std::string m_strName;
  uint16_t m_nClipDepth = 0;
  std::vector<uint8_t> m_clipActions;
};

// Builds action bytes one action at a time.
class CqSActionBuffer {
 public:
  void fnReset() { m_bytes.clear(); }
  void fnAddByte(uint8_t action) { m_bytes.push_back(action); }
  // Appends the End action when anything was written; returns the bytes.
  std::vector<uint8_t> fnFinish();

 private:
  std::vector<uint8_t> m_bytes;
};

class CqSDoAction : public CqSFrameRecord {
 public:
  CqSDoAction() : CqSFrameRecord(doAction) {}
  CqSDoAction(const CqSDoAction& other) : CqSFrameRecord(other), m_actions(other.m_actions) {}
  std::unique_ptr<CqSFrameRecord> fnClone() const override { return std::make_unique<CqSDoAction>(*this); }

  void fnBeginActions();
  void fnAddStop();
  void fnEndActions();

  std::vector<uint8_t> m_actions;
  std::unique_ptr<CqSActionBuffer> m_pBuffer;  // only while actions are built
};

class CqSFrameLabel : public CqSFrameRecord {
 public:
  CqSFrameLabel() : CqSFrameRecord(frameLabel) {}
  std::unique_ptr<CqSFrameRecord> fnClone() const override { return std::make_unique<CqSFrameLabel>(*this); }
  std::string m_strName;
  uint8_t m_byAnchor = 0;  // named anchor; written back as the byte 1
};

class CqSStartSound : public CqSFrameRecord {
 public:
  explicit CqSStartSound(uint32_t soundId = 0) : CqSFrameRecord(startSound, soundId) {}
  CqSStartSound(const CqSStartSound& other) : CqSFrameRecord(other), m_info(other.m_info) {}
  std::unique_ptr<CqSFrameRecord> fnClone() const override { return std::make_unique<CqSStartSound>(*this); }
  CqSSoundInfo m_info;
};

// ExportAssets (6) and ImportAssets (7): ids and names in step.
class CqSAssets : public CqSFrameRecord {
 public:
  explicit CqSAssets(int type) : CqSFrameRecord(type) {}
  std::unique_ptr<CqSFrameRecord> fnClone() const override { return std::make_unique<CqSAssets>(*this); }
  void fnAddEntry(uint16_t id, std::string name) { m_ids.push_back(id), m_names.push_back(std::move(name)); }
  std::string m_strUrl;  // ImportAssets only
  std::vector<uint16_t> m_ids;
  std::vector<std::string> m_names;
};

class CqSRawTag : public CqSFrameRecord {
 public:
  CqSRawTag(uint16_t code, std::vector<uint8_t> body, bool longHeader = false)
      : CqSFrameRecord(rawTag), m_nCode(code), m_body(std::move(body)), m_bLongHeader(longHeader) {}
  std::unique_ptr<CqSFrameRecord> fnClone() const override { return std::make_unique<CqSRawTag>(*this); }
  uint16_t m_nCode;
  std::vector<uint8_t> m_body;
  bool m_bLongHeader;  // the tag came with the long header form
};

// A definition met in a frame for an id the dictionary already holds (a
// video made of bitmaps redefines one id every frame): kept in its frame
// and written back there. m_nCharId is the character's id.
class CqSDefinition : public CqSFrameRecord {
 public:
  explicit CqSDefinition(std::unique_ptr<CqSCharacter> character)
      : CqSFrameRecord(definition, character->m_nId), m_pCharacter(std::move(character)) {}
  CqSDefinition(const CqSDefinition& other) : CqSFrameRecord(other), m_pCharacter(other.m_pCharacter->fnClone()) {}
  std::unique_ptr<CqSFrameRecord> fnClone() const override { return std::make_unique<CqSDefinition>(*this); }
  std::unique_ptr<CqSCharacter> m_pCharacter;
};

// A frame's records, and a timeline's frames (null: a frame without records).
using CqSRecordList = std::vector<std::unique_ptr<CqSFrameRecord>>;
using CqSFrameList = std::vector<std::unique_ptr<CqSRecordList>>;

CqSRecordList fnCopyRecordList(const CqSRecordList& list);
CqSFrameList fnCopyFrameList(const CqSFrameList& frames);
// The largest depth among the records (0 for none).
uint32_t fnMaxDepth(const CqSRecordList& list);
// Adds `offset` to every character id above `threshold`; a record whose id
// becomes 0 is dropped. On a frame list, lists left empty become null.
void fnShiftRecordIds(CqSRecordList& list, uint32_t threshold, int offset);
void fnShiftFrameIds(CqSFrameList& frames, uint32_t threshold, int offset);
void fnSetVideoStreamId(CqSFrameList& frames, uint32_t streamId);
