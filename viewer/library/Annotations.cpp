/*
 * Parses the reader's annotation texts into drawing and note entries, keeps them in vectors keyed
 * by page (and object name for notes), and reads or writes them as archives. Both lists share one
 * load and one save template, differing only in the table of member pointers that fixes an entry's
 * texts and their order in the file. Saving builds the whole archive in memory, then writes it
 * with fnWriteFileAtomic.
 */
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
    // The archive is closed within its own scope, before the memory's bytes are taken for the
    // write.
    ar.fnClose();
  }
  if (!fnWriteFileAtomic(path, memory.fnData())) throw CqFileException(CqFileException::genericException, path);
}

// Empties the entries, then reads the file when it exists: the entry count
// (checked against the bytes there are: every entry holds `texts` texts of
// at least one byte each), then each entry's texts in order.
template <class Entry, size_t N>
void fnLoadArchive(std::vector<Entry>& entries, const std::filesystem::path& path,
                   std::u16string Entry::*const (&fields)[N]) {
  entries.clear();
  // A missing path, or a directory, leaves the list empty without an error.
  if (!fnFileExists(path) || fnIsDirectory(path)) return;
  CqFile file;
  CqFileException error(CqFileException::none, path);
  if (!file.fnOpen(path, CqFile::modeRead, &error)) throw error;
  CqArchive ar(file, CqArchive::load);
  uint32_t count = 0;
  ar >> count;
  // Each entry needs at least N bytes, so e.g. 10 remaining bytes with N 5 allow 2 entries, and a
  // count of 3 throws before any entry is read.
  if (count > ar.fnRemaining() / N) throw CqArchiveException(CqArchiveException::endOfFile, path);
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    for (auto field : fields) ar >> e.*field;
    entries.push_back(std::move(e));
  }
}

// The texts of the files' entries, in file order.
std::u16string CqDrawData::*const kDrawFields[] = {&CqDrawData::m_strPage, &CqDrawData::m_strDrawing};
// This order (x and y before the text) is the file format, not the order the members are declared
// in CqTextData.
std::u16string CqTextData::*const kNoteFields[] = {&CqTextData::m_strPage, &CqTextData::m_strObjectName,
                                                   &CqTextData::m_strX, &CqTextData::m_strY, &CqTextData::m_strText};

}  // namespace

CqDrawData::CqDrawData(std::u16string_view text) {
  const size_t lt = text.find(u'<');
  // E.g. "12<svg/>" gives page "12" and drawing "<svg/>".
  if (lt == std::u16string_view::npos || lt == 0) return;
  m_strPage = text.substr(0, lt);
  m_strDrawing = text.substr(lt);
}

CqTextData::CqTextData(std::u16string_view text) {
  // The parts are collected in locals so a failed split leaves every member empty; e.g.
  // "3<b<10<20<hi<x" gives page 3, name b, x 10, y 20, text "hi<x".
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
  // Matching by page alone keeps one drawing per page for entries added here; duplicates from a
  // loaded file are matched first-come.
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
  // The count is written as 32 bits, the width fnLoadArchive reads back.
  ar << static_cast<uint32_t>(m_arrEntries.size());
  for (const auto& e : m_arrEntries)
    for (auto field : kDrawFields) ar << e.*field;
}

void CqDrawDataList::fnSaveDrawData(const std::filesystem::path& path) const { fnSaveArchive(*this, path); }

void CqDrawDataList::fnLoadDrawData(const std::filesystem::path& path) { fnLoadArchive(m_arrEntries, path, kDrawFields); }

// ------------------------------------------------------------------- notes

void CqTextDataList::fnSetTextData(std::u16string_view text) {
  CqTextData entry(text);
  // Notes are keyed by page and object name together, so one page can hold several notes, one per
  // object.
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
  for (const auto& e : m_arrEntries)
    for (auto field : kNoteFields) ar << e.*field;
}

void CqTextDataList::fnSaveTextData(const std::filesystem::path& path) const { fnSaveArchive(*this, path); }

void CqTextDataList::fnLoadTextData(const std::filesystem::path& path) { fnLoadArchive(m_arrEntries, path, kNoteFields); }
