#include "platform/UpdateFile.h"

#include <algorithm>
#include <cstring>

#include "platform/Files.h"

namespace {

constexpr size_t kCompareBlock = size_t{1} << 18;

}  // namespace

CqUpdateFile::CqUpdateFile(const std::filesystem::path& target) : m_pOld(std::make_unique<CqReadOnlyFile>(target)) {
  m_path = target;
}

CqUpdateFile::~CqUpdateFile() = default;

size_t CqUpdateFile::fnRead(void*, size_t) { throw CqFileException(CqFileException::accessDenied, m_path); }

uint64_t CqUpdateFile::fnSeek(int64_t offset, SeekPosition from) {
  // Only where it stands already: the bytes are compared in order.
  const bool here = (from == begin && offset >= 0 && static_cast<uint64_t>(offset) == m_nWritten) ||
                    ((from == current || from == end) && offset == 0);
  if (!here) throw CqFileException(CqFileException::badSeek, m_path);
  return m_nWritten;
}

void CqUpdateFile::fnSetLength(uint64_t length) {
  if (length != m_nWritten) throw CqFileException(CqFileException::accessDenied, m_path);
}

void CqUpdateFile::fnDiverge() {
  m_pSave = std::make_unique<CqSaveFile>(m_path);
  if (!m_pSave->fnIsOpen() || (m_nWritten && !m_pSave->fnCopyFrom(*m_pOld, 0, m_nWritten))) {
    m_pSave.reset();
    throw CqFileException(CqFileException::genericException, m_path);
  }
  m_block = {};
}

void CqUpdateFile::fnWrite(const void* buffer, size_t count) {
  if (count == 0) return;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (!m_pSave) {
    const uint64_t oldSize = m_pOld->fnIsOpen() ? m_pOld->fnGetSize() : 0;
    bool same = m_nWritten + count <= oldSize;
    if (same && m_block.empty()) m_block.resize(kCompareBlock);
    for (size_t done = 0; same && done < count;) {
      const size_t n = std::min(count - done, m_block.size());
      same = m_pOld->fnReadAt(m_nWritten + done, {m_block.data(), n}) == n && std::memcmp(m_block.data(), in + done, n) == 0;
      done += n;
    }
    if (same) {
      m_nWritten += count;
      return;
    }
    fnDiverge();
  }
  if (!m_pSave->fnWrite({in, count})) throw CqFileException(CqFileException::diskFull, m_path);
  m_nWritten += count;
}

bool CqUpdateFile::fnCommit(bool durable) {
  try {
    if (!m_pSave) {
      if (m_pOld->fnIsOpen() && m_pOld->fnGetSize() == m_nWritten) return true;
      fnDiverge();  // the target is longer, or none
    }
  } catch (const CqFileException&) {
    return false;
  }
  const bool committed = m_pSave->fnCommit(durable);
  m_pSave.reset();
  return committed;
}
