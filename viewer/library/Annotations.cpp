#include "library/Annotations.h"

#include <algorithm>
#include <utility>

#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"

namespace {

// Writes an archive built in memory over `path` in one step.
template <class List>
void fnSaveArchive(const List& list, const std::filesystem::path& path) {
  CqMemFile memory;
  {
    CqArchive ar(memory, CqArchive::store);
    list.fnSerialize(ar);
    ar.fnClose();
  }
  if (!fnWriteFileAtomic(path, memory.fnData())) throw CqFileException(CqFileException::genericException, path);
}

// Opens the file for loading; false (nothing to read) when it is missing.
bool fnOpenForLoading(const std::filesystem::path& path, CqFile& file) {
  if (!fnFileExists(path) || fnIsDirectory(path)) return false;
  CqFileException error(CqFileException::none, path);
  if (!file.fnOpen(path, CqFile::modeRead, &error)) throw error;
  return true;
}

// The entry count, checked against the bytes there are: every entry holds
// `texts` texts of at least one byte each.
uint32_t fnReadEntryCount(CqArchive& ar, uint64_t texts, const std::filesystem::path& path) {
  uint32_t count = 0;
  ar >> count;
  if (count > ar.fnRemaining() / texts) throw CqArchiveException(CqArchiveException::endOfFile, path);
  return count;
}

}  // namespace

CqDrawData::CqDrawData(std::u16string_view text) {
  const size_t lt = text.find(u'<');
  if (lt == std::u16string_view::npos || lt == 0) return;
  m_strPage = text.substr(0, lt);
  m_strDrawing = text.substr(lt);
}

CqTextData::CqTextData(std::u16string_view text) {
  std::u16string parts[4];
  for (auto& part : parts) {
    const size_t lt = text.find(u'<');
    if (lt == std::u16string_view::npos || lt == 0) return;
    part = text.substr(0, lt);
    text.remove_prefix(lt + 1);
  }
  m_strPage = std::move(parts[0]);
  m_strObjectName = std::move(parts[1]);
  m_strX = std::move(parts[2]);
  m_strY = std::move(parts[3]);
  m_strText = text;
}

// ---------------------------------------------------------------- drawings

void CqDrawDataList::fnSetDrawData(std::u16string_view text) {
  CqDrawData entry(text);
  auto it = std::find_if(m_arrEntries.begin(), m_arrEntries.end(),
                         [&](const CqDrawData& e) { return e.m_strPage == entry.m_strPage; });
  if (it != m_arrEntries.end())
    *it = std::move(entry);
  else
    m_arrEntries.push_back(std::move(entry));
}

void CqDrawDataList::fnDeleteDrawData(std::u16string_view text) {
  const CqDrawData entry(text);
  auto it = std::find_if(m_arrEntries.begin(), m_arrEntries.end(),
                         [&](const CqDrawData& e) { return e.m_strPage == entry.m_strPage; });
  if (it != m_arrEntries.end()) m_arrEntries.erase(it);
}

void CqDrawDataList::fnSerialize(CqArchive& ar) const {
  ar << static_cast<uint32_t>(m_arrEntries.size());
  for (const auto& e : m_arrEntries) ar << e.m_strPage << e.m_strDrawing;
}

void CqDrawDataList::fnSaveDrawData(const std::filesystem::path& path) const { fnSaveArchive(*this, path); }

void CqDrawDataList::fnLoadDrawData(const std::filesystem::path& path) {
  m_arrEntries.clear();
  CqFile file;
  if (!fnOpenForLoading(path, file)) return;
  CqArchive ar(file, CqArchive::load);
  const uint32_t count = fnReadEntryCount(ar, 2, path);
  for (uint32_t i = 0; i < count; ++i) {
    CqDrawData e;
    ar >> e.m_strPage >> e.m_strDrawing;
    m_arrEntries.push_back(std::move(e));
  }
}

// ------------------------------------------------------------------- notes

void CqTextDataList::fnSetTextData(std::u16string_view text) {
  CqTextData entry(text);
  auto it = std::find_if(m_arrEntries.begin(), m_arrEntries.end(), [&](const CqTextData& e) {
    return e.m_strPage == entry.m_strPage && e.m_strObjectName == entry.m_strObjectName;
  });
  if (it != m_arrEntries.end())
    *it = std::move(entry);
  else
    m_arrEntries.push_back(std::move(entry));
}

void CqTextDataList::fnDeleteTextData(std::u16string_view text) {
  const CqTextData entry(text);
  auto it = std::find_if(m_arrEntries.begin(), m_arrEntries.end(), [&](const CqTextData& e) {
    return e.m_strPage == entry.m_strPage && e.m_strObjectName == entry.m_strObjectName;
  });
  if (it != m_arrEntries.end()) m_arrEntries.erase(it);
}

void CqTextDataList::fnSerialize(CqArchive& ar) const {
  ar << static_cast<uint32_t>(m_arrEntries.size());
  for (const auto& e : m_arrEntries) ar << e.m_strPage << e.m_strObjectName << e.m_strX << e.m_strY << e.m_strText;
}

void CqTextDataList::fnSaveTextData(const std::filesystem::path& path) const { fnSaveArchive(*this, path); }

void CqTextDataList::fnLoadTextData(const std::filesystem::path& path) {
  m_arrEntries.clear();
  CqFile file;
  if (!fnOpenForLoading(path, file)) return;
  CqArchive ar(file, CqArchive::load);
  const uint32_t count = fnReadEntryCount(ar, 5, path);
  for (uint32_t i = 0; i < count; ++i) {
    CqTextData e;
    ar >> e.m_strPage >> e.m_strObjectName >> e.m_strX >> e.m_strY >> e.m_strText;
    m_arrEntries.push_back(std::move(e));
  }
}
