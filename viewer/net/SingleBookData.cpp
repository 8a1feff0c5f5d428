#include "net/SingleBookData.h"

#include "platform/Files.h"

CqSingleBookData::~CqSingleBookData() {
  for (const auto& path : m_arrPaths)
    if (!path.empty()) fnDeleteFile(path);
  if (!m_strTempFile.empty()) fnDeleteFile(m_strTempFile);
}

void CqSingleBookData::fnSetAtGrow(size_t index, const std::filesystem::path& path) {
  if (index >= m_arrPaths.size()) m_arrPaths.resize(index + 1);
  m_arrPaths[index] = path;
}

size_t CqSingleBookData::fnAdd(const std::filesystem::path& path) {
  m_arrPaths.push_back(path);
  return m_arrPaths.size() - 1;
}

void CqSingleBookData::fnLoadPageFile(const std::filesystem::path& path) {
  CqFile file;
  if (!file.fnOpen(path, CqFile::modeRead)) return;
  try {
    auto page = std::make_unique<CqMemFile>(1024);
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
      size_t n = file.fnRead(chunk.data(), chunk.size());
      if (n == 0) break;
      page->fnWrite(chunk.data(), n);
    }
    m_arrPages.push_back(std::move(page));
  } catch (const CqFileException&) {
    // A page that cannot be read is skipped like one that cannot be opened.
  }
}

std::filesystem::path CqSingleBookData::fnWritePageFile(int index) {
  if (index < 0) return {};
  const auto i = static_cast<size_t>(index);
  if (i >= m_arrPaths.size() || i >= m_arrPages.size() || m_arrPaths[i].empty()) return {};
  CqMemFile& page = *m_arrPages[i];
  page.fnSeekToBegin();
  if (!fnWriteFileAtomic(m_arrPaths[i], page.fnData())) return {};
  return m_arrPaths[i];
}
