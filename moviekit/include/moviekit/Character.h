// The base of every character of a movie's dictionary.
#pragma once

#include <cstdint>
#include <memory>

class CqSSaver;

class CqSCharacter {
 public:
  explicit CqSCharacter(uint16_t id = 0) : m_nId(id) {}
  virtual ~CqSCharacter() = default;

  // A deep copy of the same class; throws CqMemoryException/bad_alloc.
  virtual std::unique_ptr<CqSCharacter> fnClone() const = 0;
  // Adds `offset` to the ids of the other characters this one refers to
  // (used when one movie's characters are imported into another).
  virtual void fnShiftIds(int /*offset*/) {}
  // Writes the definition tag(s); the saver writes what it depends on first.
  virtual void fnWrite(CqSSaver& saver) const = 0;

  uint16_t m_nId;

 protected:
  CqSCharacter(const CqSCharacter&) = default;
  CqSCharacter& operator=(const CqSCharacter&) = default;
};

// Adds a shift to a 16-bit character id; ids stay in 0..65535.
inline uint16_t fnShiftId(uint16_t id, int offset) {
  const int shifted = int(id) + offset;
  return shifted < 0 ? 0 : shifted > 0xFFFF ? 0xFFFF : uint16_t(shifted);
}
