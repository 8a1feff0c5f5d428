// The two XML files the reader movies read before they show a book: the
// book XML (size, title, id, page-flip values, preview and the page files)
// and the annotation XML (the notes and drawings of the open book, grouped
// by page). Each has two writers with the same content: one through TinyXML,
// one through CqXmlDoc. Both write UTF-8 under a "utf-8" declaration and
// replace the file whole (beside it, then renamed); false when the file
// could not be written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CqDrawDataList;
class CqTextDataList;

struct CqBookXmlInfo {
  std::u16string m_strTitle;  // "label"
  std::u16string m_strId;     // "ID"
  int m_nFlipType = 0;
  int m_nFlipOrder = 0;
  int m_nBookMode = 0;
  std::u16string m_strPreview;
  std::vector<std::u16string> m_arrPages;  // the page files, in page order
};

// Root "Book" with width 800, height 600, label, ID, pages, FlipType,
// FlipOrder, BookMode, Preview and BookType "TMB"; one "page" child per
// page holding its path.
bool fnWriteBookXmlTiny(const std::filesystem::path& path, const CqBookXmlInfo& info);
bool fnWriteBookXmlDoc(const std::filesystem::path& path, const CqBookXmlInfo& info);

// The label of a page's group ("Cover" for page "1", "Page 12 " for "12",
// in the interface language).
using FnPageLabel = std::function<std::u16string(const std::u16string& page)>;

// Root "Book" with label and ID; one "Page" per page that has notes or
// drawings, in the order its first note (then, for pages without notes,
// its first drawing) comes in the lists, each with label and page; inside,
// its "Note" elements (page, ObjName, x, y, txtData) in list order, then its
// "Draw" elements (page, xmlData).
bool fnWriteNoteXmlTiny(const std::filesystem::path& path, const std::u16string& title, const std::u16string& id,
                        const CqDrawDataList& drawings, const CqTextDataList& notes, const FnPageLabel& label);
bool fnWriteNoteXmlDoc(const std::filesystem::path& path, const std::u16string& title, const std::u16string& id,
                       const CqDrawDataList& drawings, const CqTextDataList& notes, const FnPageLabel& label);
