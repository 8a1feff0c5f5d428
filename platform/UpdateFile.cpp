#include "platform/UpdateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Files.h"

namespace {

constexpr size_t kCompareBlock = size_t{1} << 18;

}  // namespace

CqUpdateFile::CqUpdateFile(const std::filesystem::path& target) : m_pOld(std::make_unique<CqReadOnlyFile>(target)) {
  m_path = target;
  m_old = fnGetFileIdentity(*m_pOld);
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

void CqUpdateFile::fnFail(int err) {
  m_nError = err ? err : EIO;
  fnThrowErrno(m_nError);
}

bool CqUpdateFile::fnOldUnchanged() const {
  if (!m_pOld->fnIsOpen()) return true;
  // Its content: a change of status alone (a rename, a removal) leaves it.
  const auto now = fnGetFileIdentity(*m_pOld);
  return now && m_old && now->m_nSize == m_old->m_nSize && now->m_nModified == m_old->m_nModified;
}

void CqUpdateFile::fnDiverge() {
  // The equal part comes from the file compared against: written to in
  // place meanwhile, it no longer holds the caller's bytes.
  if (m_nWritten && !fnOldUnchanged()) fnFail(EBUSY);
  m_pSave = std::make_unique<CqSaveFile>(m_path);
  if (!m_pSave->fnIsOpen() || (m_nWritten && !m_pSave->fnCopyFrom(*m_pOld, 0, m_nWritten))) {
    const int err = m_pSave->fnGetError();
    m_pSave.reset();
    fnFail(err);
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
  if (!m_pSave->fnWrite({in, count})) fnFail(m_pSave->fnGetError());
  m_nWritten += count;
}

bool CqUpdateFile::fnCommit(bool durable) {
  try {
    if (!m_pSave) {
      // Equal bytes count only while the path still names the file they
      // were compared with, unchanged.
      const auto named = fnGetFileIdentity(m_path);
      const bool sameFile = m_old && named && named->m_nDevice == m_old->m_nDevice && named->m_nInode == m_old->m_nInode;
      if (sameFile && m_pOld->fnGetSize() == m_nWritten && fnOldUnchanged()) return true;
      fnDiverge();  // the target is longer, none, or another file now
    }
  } catch (const CqFileException&) {
    return false;
  }
  const bool committed = m_pSave->fnCommit(durable);
  if (!committed) m_nError = m_pSave->fnGetError() ? m_pSave->fnGetError() : EIO;
  m_pSave.reset();
  return committed;
}

void CqUpdateFile::fnCommitOrThrow(bool durable) {
  if (!fnCommit(durable)) fnFail(m_nError);
}
