// Many small pieces of one large block, filled in order and kept while any
// piece is: a long list of texts read at once costs a few large pages
// instead of an allocation and fresh 4 KB pages for each.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "platform/System.h"

template <class Unit>
class CqLargeArena {
  static_assert(std::is_trivial_v<Unit>, "the block is handed out unconstructed");

 public:
  // Room for `units` (none for 0); throws std::bad_alloc.
  explicit CqLargeArena(size_t units) : m_nCapacity(units) {
    if (units == 0) return;
    m_pUnits = std::shared_ptr<Unit>(CqLargePageAllocator<Unit>().allocate(units),
                                     [units](Unit* block) { CqLargePageAllocator<Unit>().deallocate(block, units); });
  }

  // Where the next piece can be written when `units` fit, else null.
  Unit* fnRoom(size_t units) { return m_pUnits && units <= m_nCapacity - m_nUsed ? m_pUnits.get() + m_nUsed : nullptr; }
  // The `units` just written at fnRoom, kept: the block lives while any
  // piece of it does.
  std::shared_ptr<const Unit> fnKeepWritten(size_t units) {
    Unit* at = m_pUnits.get() + m_nUsed;
    m_nUsed += units;
    return std::shared_ptr<const Unit>(m_pUnits, at);
  }

 private:
  std::shared_ptr<Unit> m_pUnits;
  size_t m_nCapacity = 0;
  size_t m_nUsed = 0;
};
