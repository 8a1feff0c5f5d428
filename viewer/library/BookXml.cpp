/*
 * Writes the book XML and the annotation XML, each in two ways. The TinyXML writers build a tree,
 * print it to memory and replace the file in one write. The CqXmlDoc writers add elements through
 * the document's current and child positions and then save. The annotation writers share
 * fnGroupByPage, so both emit pages, notes and drawings in the same order.
 */
#include "library/BookXml.h"

#include <tinyxml.h>

#include <map>
#include <string_view>
#include <vector>

#include "library/Annotations.h"
#include "library/XmlDoc.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// TinyXML takes char strings, so every UTF-16 value is converted to UTF-8 before it is set.
std::string fnU8(std::u16string_view text) { return fnUtf16ToUtf8(text); }

// The pages of the annotation XML in the order of their first note, then
// of their first drawing, each with the indexes of its notes and drawings.
struct CqPageGroup {
  std::u16string m_strPage;
  std::vector<size_t> m_arrNotes;
  std::vector<size_t> m_arrDrawings;
};

// The map gives each page the index of its group, and the vector keeps the groups in order of
// first appearance. Notes are walked before drawings, so pages with notes come first. Example:
// notes on "3" and "1" and drawings on "2" and "3" give the groups "3", "1", "2".
std::vector<CqPageGroup> fnGroupByPage(const CqDrawDataList& drawings, const CqTextDataList& notes) {
  std::vector<CqPageGroup> groups;
  std::map<std::u16string, size_t> index;
  auto groupOf = [&](const std::u16string& page) -> CqPageGroup& {
    // try_emplace inserts only for a new page, with the group's future index as its value.
    auto [it, added] = index.try_emplace(page, groups.size());
    if (added) groups.push_back(CqPageGroup{page, {}, {}});
    // The reference is used at once by the caller, before the next push_back can reallocate the
    // vector.
    return groups[it->second];
  };
  for (size_t i = 0; i < notes.m_arrEntries.size(); ++i) groupOf(notes.m_arrEntries[i].m_strPage).m_arrNotes.push_back(i);
  for (size_t i = 0; i < drawings.m_arrEntries.size(); ++i)
    groupOf(drawings.m_arrEntries[i].m_strPage).m_arrDrawings.push_back(i);
  return groups;
}

// TinyXML prints into memory; the file is replaced in one step.
bool fnSaveTiny(const TiXmlDocument& doc, const std::filesystem::path& path) {
  // The printer collects the whole text so that fnWriteFileAtomic can write it in one step.
  TiXmlPrinter printer;
  doc.Accept(&printer);
  const std::string_view text(printer.CStr(), printer.Size());
  // Size() is the printed length, so no terminating zero reaches the file.
  return fnWriteFileAtomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TiXmlElement* fnAddTiny(TiXmlNode* parent, const char* name) {
  // TinyXML's LinkEndChild takes ownership of the new element; the linked node is returned as an
  // element.
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

void fnSetTiny(TiXmlElement* e, const char* name, std::u16string_view value) { e->SetAttribute(name, fnU8(value).c_str()); }

// A CqXmlDoc with the declaration line, ready for the root.
CqXmlDoc fnNewDoc() { return CqXmlDoc(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"); }

}  // namespace

bool fnWriteBookXmlTiny(const std::filesystem::path& path, const CqBookXmlInfo& info) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  TiXmlElement* book = fnAddTiny(&doc, "Book");
  // The width and height are fixed and do not depend on info.
  book->SetAttribute("width", 800);
  book->SetAttribute("height", 600);
  fnSetTiny(book, "label", info.m_strTitle);
  fnSetTiny(book, "ID", info.m_strId);
  // The page count comes from the list, cast to the int that SetAttribute takes.
  book->SetAttribute("pages", static_cast<int>(info.m_arrPages.size()));
  book->SetAttribute("FlipType", info.m_nFlipType);
  book->SetAttribute("FlipOrder", info.m_nFlipOrder);
  book->SetAttribute("BookMode", info.m_nBookMode);
  fnSetTiny(book, "Preview", info.m_strPreview);
  book->SetAttribute("BookType", "TMB");
  for (const auto& page : info.m_arrPages)
    fnAddTiny(book, "page")->LinkEndChild(new TiXmlText(fnU8(page).c_str()));
  return fnSaveTiny(doc, path);
}

bool fnWriteBookXmlDoc(const std::filesystem::path& path, const CqBookXmlInfo& info) {
  CqXmlDoc doc = fnNewDoc();
  // The root is added with no content; the position read right after it is the handle its
  // attributes are set through.
  if (!doc.fnAddElement(u"Book", nullptr, 0)) return false;
  const int book = doc.fnGetCurrentPosition();
  doc.fnSetAttributeNumber(book, u"width", 800);
  doc.fnSetAttributeNumber(book, u"height", 600);
  doc.fnSetAttribute(book, u"label", info.m_strTitle);
  doc.fnSetAttribute(book, u"ID", info.m_strId);
  doc.fnSetAttributeNumber(book, u"pages", static_cast<int>(info.m_arrPages.size()));
  doc.fnSetAttributeNumber(book, u"FlipType", info.m_nFlipType);
  doc.fnSetAttributeNumber(book, u"FlipOrder", info.m_nFlipOrder);
  doc.fnSetAttributeNumber(book, u"BookMode", info.m_nBookMode);
  doc.fnSetAttribute(book, u"Preview", info.m_strPreview);
  doc.fnSetAttribute(book, u"BookType", u"TMB");
  for (const auto& page : info.m_arrPages)
    if (!doc.fnAddElement(u"page", page, CqXmlDoc::kAddChild)) return false;
  return doc.fnSave(path);
}

bool fnWriteNoteXmlTiny(const std::filesystem::path& path, const std::u16string& title, const std::u16string& id,
                        const CqDrawDataList& drawings, const CqTextDataList& notes, const FnPageLabel& label) {
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
  TiXmlElement* book = fnAddTiny(&doc, "Book");
  fnSetTiny(book, "label", title);
  fnSetTiny(book, "ID", id);
  // One Page element per group, in fnGroupByPage order.
  for (const CqPageGroup& group : fnGroupByPage(drawings, notes)) {
    TiXmlElement* page = fnAddTiny(book, "Page");
    // The caller's callback turns the page number into the visible label.
    fnSetTiny(page, "label", label(group.m_strPage));
    fnSetTiny(page, "page", group.m_strPage);
    for (size_t i : group.m_arrNotes) {
      const CqTextData& n = notes.m_arrEntries[i];
      TiXmlElement* note = fnAddTiny(page, "Note");
      // Each note repeats its own page number next to the group's.
      fnSetTiny(note, "page", n.m_strPage);
      fnSetTiny(note, "ObjName", n.m_strObjectName);
      fnSetTiny(note, "x", n.m_strX);
      fnSetTiny(note, "y", n.m_strY);
      fnSetTiny(note, "txtData", n.m_strText);
    }
    for (size_t i : group.m_arrDrawings) {
      const CqDrawData& d = drawings.m_arrEntries[i];
      TiXmlElement* draw = fnAddTiny(page, "Draw");
      fnSetTiny(draw, "page", d.m_strPage);
      fnSetTiny(draw, "xmlData", d.m_strDrawing);
    }
  }
  return fnSaveTiny(doc, path);
}

bool fnWriteNoteXmlDoc(const std::filesystem::path& path, const std::u16string& title, const std::u16string& id,
                       const CqDrawDataList& drawings, const CqTextDataList& notes, const FnPageLabel& label) {
  CqXmlDoc doc = fnNewDoc();
  if (!doc.fnAddElement(u"Book", nullptr, 0)) return false;
  const int book = doc.fnGetCurrentPosition();
  doc.fnSetAttribute(book, u"label", title);
  doc.fnSetAttribute(book, u"ID", id);
  for (const CqPageGroup& group : fnGroupByPage(drawings, notes)) {
    // A Page is added as a child of Book, and its position is read through fnGetChildPosition.
    if (!doc.fnAddElement(u"Page", nullptr, CqXmlDoc::kAddChild)) return false;
    const int page = doc.fnGetChildPosition();
    doc.fnSetAttribute(page, u"label", label(group.m_strPage));
    doc.fnSetAttribute(page, u"page", group.m_strPage);
    // The enter and leave around the notes and drawings make them children of this Page; the leave
    // returns to Book before the next Page is added.
    doc.fnEnterElement();
    for (size_t i : group.m_arrNotes) {
      const CqTextData& n = notes.m_arrEntries[i];
      if (!doc.fnAddElement(u"Note", nullptr, CqXmlDoc::kAddChild)) return false;
      const int note = doc.fnGetChildPosition();
      doc.fnSetAttribute(note, u"page", n.m_strPage);
      doc.fnSetAttribute(note, u"ObjName", n.m_strObjectName);
      doc.fnSetAttribute(note, u"x", n.m_strX);
      doc.fnSetAttribute(note, u"y", n.m_strY);
      doc.fnSetAttribute(note, u"txtData", n.m_strText);
    }
    for (size_t i : group.m_arrDrawings) {
      const CqDrawData& d = drawings.m_arrEntries[i];
      if (!doc.fnAddElement(u"Draw", nullptr, CqXmlDoc::kAddChild)) return false;
      const int draw = doc.fnGetChildPosition();
      doc.fnSetAttribute(draw, u"page", d.m_strPage);
      doc.fnSetAttribute(draw, u"xmlData", d.m_strDrawing);
    }
    doc.fnLeaveElement();
  }
  return doc.fnSave(path);
}
