// The pages of an unpacked older package held in memory, each with the path
// of its page file, written back to that file on demand. Also used as a plain
// list of paths whose files go with the object.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/File.h"

class CqSingleBookData {
 public:
  CqSingleBookData() = default;
  // Deletes every listed page file and the extra file.
  virtual ~CqSingleBookData();
  CqSingleBookData(const CqSingleBookData&) = delete;
  CqSingleBookData& operator=(const CqSingleBookData&) = delete;

  // The path array, one path per page index.
  size_t fnGetSize() const { return m_arrPaths.size(); }
  const std::filesystem::path& fnGetAt(size_t index) const { return m_arrPaths.at(index); }
  // Sets the path at `index`, growing the array with empty paths as needed.
  void fnSetAtGrow(size_t index, const std::filesystem::path& path);
  // Appends a path and returns its index.
  size_t fnAdd(const std::filesystem::path& path);

  // Reads the whole file into a new memory page appended to the pages. A
  // file that cannot be read still takes its place, as a page without data
  // (never written, never reported ready), so the pages after it keep their
  // indexes. True when the page was read.
  bool fnLoadPageFile(const std::filesystem::path& path);
  // Appends a page held in memory already, with its path (the package
  // opener hands its pages over this way); its index.
  size_t fnAddPage(const std::filesystem::path& path, std::span<const uint8_t> bytes);
  // The extra file, deleted with the object.
  void fnSetTempFile(const std::filesystem::path& path) { m_strTempFile = path; }
  const std::filesystem::path& fnGetTempFile() const { return m_strTempFile; }
  // Writes page `index` (from its start) to the index's path, replacing the
  // file as a whole, and returns the path; an index outside both the paths
  // and the pages, a page without data, an empty path or a write failure
  // give an empty path.
  std::filesystem::path fnWritePageFile(int index);
  size_t fnGetPageCount() const { return m_arrPages.size(); }

 private:
  std::vector<std::filesystem::path> m_arrPaths;
  std::filesystem::path m_strTempFile;
  std::vector<std::unique_ptr<CqMemFile>> m_arrPages;
};
