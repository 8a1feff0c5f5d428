#include "app/CopyAhead.h"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;

CqCopyAhead::CqCopyAhead(const fs::path& source, fs::path folder) : m_source(source), m_folder(std::move(folder)) {
  try {
    m_thread = std::thread([this] {
      try {
        // On the device before it is named: the stored copy is what the
        // library keeps of the book.
        m_copy = fnCopyToTempFile(m_source, m_folder, "~qd", true);
      } catch (const std::exception&) {
        // Memory ran out: no copy, and fnMoveTo() says so.
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: no copy ahead; the caller copies as usual.
  }
}

CqCopyAhead::~CqCopyAhead() {
  fnWait();
  if (m_copy) fnDeleteFile(*m_copy);
}

void CqCopyAhead::fnWait() {
  if (m_thread.joinable()) m_thread.join();
}

CqMoveResult CqCopyAhead::fnMoveTo(const fs::path& target) {
  fnWait();
  if (!m_copy) return CqMoveResult::kNotMoved;
  const CqMoveResult moved = fnMoveFile(*m_copy, target, false);
  // Renamed, flushed or not: its old name is no longer the copy's.
  if (moved) m_copy.reset();
  return moved;
}
