// Buttons, and the colour-transform and sound-information records that
// buttons and frame records share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "moviekit/Character.h"
#include "moviekit/CoreTypes.h"

class CqSBitReader;
class CqSBitWriter;

// CXFORM / CXFORMWITHALPHA. Multipliers are 8.8 fixed point (256 = 1.0).
class CqSCxform {
 public:
  void fnSetAddTerms(int r, int g, int b, int a) { m_nAddR = r, m_nAddG = g, m_nAddB = b, m_nAddA = a, m_bHasAdd = true; }
  void fnSetMultTerms(int r, int g, int b, int a) { m_nMulR = r, m_nMulG = g, m_nMulB = b, m_nMulA = a, m_bHasMult = true; }
  bool operator==(const CqSCxform&) const = default;

  bool m_bHasAdd = false;
  int m_nAddR = 0, m_nAddG = 0, m_nAddB = 0, m_nAddA = 0;
  bool m_bHasMult = false;
  int m_nMulR = 256, m_nMulG = 256, m_nMulB = 256, m_nMulA = 256;
};

struct CqSSoundEnvelope {
  uint32_t m_nPos44 = 0;
  uint16_t m_nLeft = 0, m_nRight = 0;
  bool operator==(const CqSSoundEnvelope&) const = default;
};

// SOUNDINFO of StartSound and DefineButtonSound.
class CqSSoundInfo {
 public:
  enum : uint8_t { syncStop = 0x20, syncNoMultiple = 0x10, hasEnvelope = 0x08, hasLoops = 0x04, hasOutPoint = 0x02, hasInPoint = 0x01 };
  static CqSSoundInfo fnRead(CqSBitReader& in);
  void fnWrite(CqSBitWriter& out) const;
  bool operator==(const CqSSoundInfo&) const = default;

  std::vector<CqSSoundEnvelope> m_envelope;
  uint8_t m_byFlags = 0;
  uint32_t m_nInPoint = 0, m_nOutPoint = 0;
  uint16_t m_nLoops = 0;
};

struct CqSButtonRecord {
  uint16_t m_nCharId = 0;
  uint8_t m_byFlags = 0;  // hit test 8, down 4, over 2, up 1, reserved bits kept
  uint16_t m_nDepth = 0;
  CqMatrix2D m_matrix;
  std::unique_ptr<CqSCxform> m_pCxform;  // DefineButton2 only

  CqSButtonRecord() = default;
  CqSButtonRecord(const CqSButtonRecord& other);
};

struct CqSButtonSound {
  std::array<uint16_t, 4> m_nSoundIds{};  // over-up to idle, idle to over-up, over-up to down, down to over-up
  std::array<std::unique_ptr<CqSSoundInfo>, 4> m_pInfos;

  CqSButtonSound() = default;
  CqSButtonSound(const CqSButtonSound& other);
};

class CqSButton : public CqSCharacter {
 public:
  explicit CqSButton(uint16_t id = 0) : CqSCharacter(id) {}
  CqSButton(const CqSButton& other);

  // Reads DefineButton (7) or DefineButton2 (34) from a tag body.
  static std::unique_ptr<CqSButton> fnRead(CqSBitReader& in, bool secondForm);
  // Reads the body of DefineButtonCxform / DefineButtonSound after the id.
  void fnReadCxform(CqSBitReader& in);
  void fnReadSound(CqSBitReader& in);

  std::unique_ptr<CqSCharacter> fnClone() const override { return std::make_unique<CqSButton>(*this); }
  void fnShiftIds(int offset) override;
  void fnWrite(CqSSaver& saver) const override;

  std::vector<CqSButtonRecord> m_records;
  std::vector<uint8_t> m_actions;  // DefineButton2: condition actions without the tag's last byte
  bool m_bSecondForm = false;
  uint8_t m_byFlags = 0;
  uint16_t m_nActionOffset = 0;
  std::unique_ptr<CqSButtonSound> m_pSound;
  std::unique_ptr<CqSCxform> m_pCxform;  // DefineButtonCxform
};
