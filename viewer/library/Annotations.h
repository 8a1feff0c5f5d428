// The annotations of the open book: one drawing per page (CqDrawData) and
// the text notes (CqTextData), each list kept in a file of the bookshelf
// folder named by the book id and ".drw" or ".txd".
//
// The reader movies send an annotation as one text: a drawing is the page
// followed by its XML ("12<svg .../>"); a note is page, object name, x, y
// and the note's text joined by "<" (the note's text may hold "<" itself).
// Both files are archives: the entry count, then per entry its texts
// (drawing: page, drawing; note: page, object name, x, y, text).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class CqArchive;

class CqDrawData {
 public:
  CqDrawData() = default;
  // Parses a drawing text: the page is the text before the first "<", the
  // drawing the rest from that "<" on. Without "<", or with "<" first, both
  // stay empty.
  explicit CqDrawData(std::u16string_view text);

  std::u16string m_strPage;
  std::u16string m_strDrawing;
};

class CqTextData {
 public:
  CqTextData() = default;
  // Parses a note text: four splits at the first "<" give page, object
  // name, x and y, the rest is the note's text. When a split finds no "<",
  // or finds it first, all five fields stay empty.
  explicit CqTextData(std::u16string_view text);

  std::u16string m_strPage;
  std::u16string m_strObjectName;
  std::u16string m_strText;
  std::u16string m_strX;
  std::u16string m_strY;
};

// Loading: the list is emptied, then the file, when it exists, is read in
// file order; a short or damaged file throws CqArchiveException (or
// CqFileException when it cannot be read) and keeps the entries read
// before the fault. Saving writes the whole file beside the old one and
// renames it over it; a failure throws CqFileException and leaves the old
// file as it was.
class CqDrawDataList {
 public:
  // Replaces page and drawing of the first entry with the parsed page, or
  // appends the parsed entry.
  void fnSetDrawData(std::u16string_view text);
  // Removes the first entry with the parsed page.
  void fnDeleteDrawData(std::u16string_view text);
  void fnLoadDrawData(const std::filesystem::path& path);
  void fnSaveDrawData(const std::filesystem::path& path) const;
  void fnSerialize(CqArchive& ar) const;

  std::vector<CqDrawData> m_arrEntries;
};

class CqTextDataList {
 public:
  // Replaces all fields of the first entry with the parsed page and object
  // name, or appends the parsed entry.
  void fnSetTextData(std::u16string_view text);
  // Removes the first entry with the parsed page and object name.
  void fnDeleteTextData(std::u16string_view text);
  void fnLoadTextData(const std::filesystem::path& path);
  void fnSaveTextData(const std::filesystem::path& path) const;
  void fnSerialize(CqArchive& ar) const;

  std::vector<CqTextData> m_arrEntries;
};
