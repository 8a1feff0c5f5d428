/*
 * Keeps two index-aligned lists, the file paths and the in-memory pages, where slot i of each
 * belongs to page i. Pages come in either by reading a file (fnLoadPageFile) or as bytes handed
 * over with their path (fnAddPage), and fnWritePageFile writes a page back to its path. The
 * destructor removes every listed file that has a path.
 */
#include "net/SingleBookData.h"

#include "platform/Files.h"

CqSingleBookData::~CqSingleBookData() {
  for (const auto& path : m_arrPaths)
    if (!path.empty()) fnDeleteFile(path);
  if (!m_strTempFile.empty()) fnDeleteFile(m_strTempFile);
}

void CqSingleBookData::fnSetAtGrow(size_t index, const std::filesystem::path& path) {
  // The new slots between the old end and `index` hold empty paths, which the destructor and
  // fnWritePageFile pass over. For example, index 5 on three paths gives six, with slots 3 and 4
  // empty.
  if (index >= m_arrPaths.size()) m_arrPaths.resize(index + 1);
  m_arrPaths[index] = path;
}

size_t CqSingleBookData::fnAdd(const std::filesystem::path& path) {
  m_arrPaths.push_back(path);
  return m_arrPaths.size() - 1;
}

bool CqSingleBookData::fnLoadPageFile(const std::filesystem::path& path) {
  CqFile file;
  std::unique_ptr<CqMemFile> page;
  if (file.fnOpen(path, CqFile::modeRead)) {
    try {
      auto read = std::make_unique<CqMemFile>(1024);
      std::vector<uint8_t> chunk(64 * 1024);
      for (;;) {
        size_t n = file.fnRead(chunk.data(), chunk.size());
        if (n == 0) break;
        read->fnWrite(chunk.data(), n);
      }
      page = std::move(read);
    } catch (const CqFileException&) {
      // Read half way: the page stays without data rather than cut short.
    }
  }
  // An unreadable page keeps its slot: the pages after it stay at their
  // indexes, where the book XML and the reader's requests expect them.
  const bool loaded = page != nullptr;
  m_arrPages.push_back(std::move(page));
  return loaded;
}

size_t CqSingleBookData::fnAddPage(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const size_t index = m_arrPaths.size();
  m_arrPaths.push_back(path);
  // Paths added by fnAdd alone leave the pages short, so null slots pad the pages out first and
  // the new page lands at its path's index. For example, with 3 paths and 1 page, the pages grow
  // to 3 and the new page takes index 3.
  if (m_arrPages.size() < index) m_arrPages.resize(index);
  m_arrPages.push_back(std::make_unique<CqMemFile>(bytes, 1024));
  return index;
}

std::filesystem::path CqSingleBookData::fnWritePageFile(int index) {
  if (index < 0) return {};
  const auto i = static_cast<size_t>(index);
  if (i >= m_arrPaths.size() || i >= m_arrPages.size() || m_arrPaths[i].empty() || !m_arrPages[i]) return {};
  CqMemFile& page = *m_arrPages[i];
  page.fnSeekToBegin();
  if (!fnWriteFileAtomic(m_arrPaths[i], page.fnData())) return {};
  return m_arrPaths[i];
}
