// Annotations and bookmarks of the open book, and the XML files the reader
// movies read: the book XML and the annotation XML.
#include <cstdlib>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookHeader.h"
#include "library/BookId.h"
#include "library/BookXml.h"
#include "net/SingleBookData.h"

namespace {

// The path of one side file of a book in the bookshelf folder: the id with the suffix appended, so
// id "abc" with ".drw" gives bookshelf/abc.drw. Callers check the id with fnIsValidBookId before
// building it.
std::filesystem::path fnBookFile(const std::u16string& id, std::u16string_view suffix) {
  return theApp.fnGetFsPath(kPathBookshelf) / std::filesystem::path(id + std::u16string(suffix));
}

}  // namespace

// ------------------------------------------------------------- annotations

int CqTamsoViewerDlg::fnOnAnnotationCommand(const std::u16string& command, const std::u16string& args) {
  // The lists change only as the open book's: lists of another book are
  // stored and the open book's loaded first.
  if (!m_strBookId.empty() && m_strAnnotationBookId != m_strBookId &&
      (command == u"MN_SAVE_DRAWDATA" || command == u"MN_SAVE_TEXTDATA" || command == u"MN_DELETE_DRAWDATA" ||
       command == u"MN_DELETE_TEXTDATA"))
    fnLoadAnnotations();
  // A recognised command returns 1 even when no book is open and nothing changes; only a command
  // not listed here returns 0.
  if (command == u"MN_SAVE_DRAWDATA") {
    // Drawing data given as "NaN" is not stored.
    if (!m_strBookId.empty() && args != u"NaN") m_DrawDataList.fnSetDrawData(args);
  } else if (command == u"MN_SAVE_TEXTDATA") {
    if (!m_strBookId.empty()) m_TextDataList.fnSetTextData(args);
  } else if (command == u"MN_DELETE_DRAWDATA") {
    if (!m_strBookId.empty()) m_DrawDataList.fnDeleteDrawData(args);
  } else if (command == u"MN_DELETE_TEXTDATA") {
    if (!m_strBookId.empty()) m_TextDataList.fnDeleteTextData(args);
  } else {
    return 0;
  }
  return 1;
}

// Called before every XML write, so each write sees the open book's lists and never another
// book's.
void CqTamsoViewerDlg::fnLoadAnnotations() {
  // Lists still held for another book go to that book's files first.
  if (!m_strAnnotationBookId.empty() && m_strAnnotationBookId != m_strBookId) fnSaveAnnotations();
  // An id that cannot name a file has no annotation files.
  if (!fnIsValidBookId(m_strBookId)) {
    // Clearing the held id makes a later fnSaveAnnotations write nothing, so these emptied lists
    // never overwrite any book's files.
    m_strAnnotationBookId.clear();
    m_DrawDataList.m_arrEntries.clear();
    m_TextDataList.m_arrEntries.clear();
    return;
  }
  // The id is taken before loading, so lists that are only partly read are still saved under this
  // book.
  m_strAnnotationBookId = m_strBookId;
  // A damaged file keeps the entries read before the fault; the book opens
  // all the same.
  try {
    // Each file is tried on its own: a fault in the .drw file still lets the .txd file load.
    m_DrawDataList.fnLoadDrawData(fnBookFile(m_strBookId, u".drw"));
  } catch (const std::exception&) {
  }
  try {
    m_TextDataList.fnLoadTextData(fnBookFile(m_strBookId, u".txd"));
  } catch (const std::exception&) {
  }
}

// Both files are always attempted; the result is false if either of them failed.
bool CqTamsoViewerDlg::fnSaveAnnotations() {
  // Only lists that were loaded for a book are written, under that book.
  const std::u16string book = m_strAnnotationBookId;
  // A held id that fails the check counts as saved, because there is nothing to write.
  if (!fnIsValidBookId(book)) return true;
  bool saved = true;
  // The flag picks the list: true writes the drawing list to .drw, and false writes the text list
  // to .txd.
  for (const auto& [suffix, save] :
       {std::pair<std::u16string_view, bool>{u".drw", true}, std::pair<std::u16string_view, bool>{u".txd", false}}) {
    const std::filesystem::path path = fnBookFile(book, suffix);
    try {
      if (save)
        m_DrawDataList.fnSaveDrawData(path);
      else
        m_TextDataList.fnSaveTextData(path);
    } catch (const std::exception&) {
      fnReportUnsavedFile(path);
      saved = false;
    }
  }
  return saved;
}

// --------------------------------------------------------------- bookmarks

int CqTamsoViewerDlg::fnOnBookmarkCommand(const std::u16string& command, const std::u16string& args) {
  // The bookmark is recorded at the current page, and the book's bookmark text goes to the reader
  // through the command file. The reader clip plays only if the reader exists, and then user data
  // is saved.
  if (command == u"MN_CACHEBOOKMARK") {
    if (!m_strBookId.empty()) {
      CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
      catalogue.fnAddBookmark(m_strBookId, static_cast<uint32_t>(m_nCurrentPage));
      fnWriteCommandFile(catalogue.fnGetBookmarkText(m_strBookId));
      if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"AddBookmark");
      theApp.fnSaveUserData();
    }
  } else if (command == u"MN_BOOKMARK_PAGENUM") {
    // Only the leading number of the arguments is kept as the page to go to.
    m_nGotoPage = static_cast<int>(CqBookHeader::fnLeadingNumber(args));
  } else if (command == u"MN_BOOKMARK_ROLLOVER") {
    m_strBookmarkText = args;
  } else if (command == u"MN_BOOKMARK_ROLLOUT") {
    m_strBookmarkText.clear();
  } else {
    return 0;
  }
  // Every recognised bookmark command stops speech, including rollover and rollout.
  fnStopSpeech();
  return 1;
}

// Acts on the text from the last rollover; a rollout clears it, so a delete after a rollout does
// nothing.
void CqTamsoViewerDlg::fnOnDeleteBookmark() {
  if (m_strBookmarkText.empty()) return;
  std::vector<std::u16string> parts;
  // The text is split on commas into the book id and its page number. With fewer than two parts
  // nothing is removed, but the text is still cleared.
  fnSplitFlashArgs(m_strBookmarkText, u',', parts);
  if (parts.size() >= 2) {
    CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
    catalogue.fnRemoveBookmark(parts[0], CqBookHeader::fnLeadingNumber(parts[1]));
    if (!catalogue.fnSaveBookmarkDat()) fnReportUnsavedFile(catalogue.fnGetBookmarkDatPath());
    // The removed bookmark's text goes to the command file before the reader plays its clip.
    fnWriteCommandFile(m_strBookmarkText);
    if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"DeleteBookmark");
    theApp.fnSaveUserData();
  }
  m_strBookmarkText.clear();
}

// ---------------------------------------------------------------- XML files

std::u16string CqTamsoViewerDlg::fnPageLabel(const std::u16string& page) const {
  // Page "1" has a label of its own; any other page number is placed between two language strings.
  if (page == u"1") return theApp.fnLoadLangString(231);
  return theApp.fnLoadLangString(234) + page + theApp.fnLoadLangString(237);
}

bool CqTamsoViewerDlg::fnWriteBookXml(const std::u16string& path, int flipType, int flipOrder, int bookMode,
                                      const std::u16string& preview) {
  fnLoadAnnotations();
  CqBookXmlInfo info{m_strBookTitle, m_strBookId, flipType, flipOrder, bookMode, preview, {}};
  // The pages are listed as path strings; when no single book is loaded the list stays empty.
  if (m_pSingleBook)
    for (size_t i = 0; i < m_pSingleBook->fnGetSize(); ++i) info.m_arrPages.push_back(m_pSingleBook->fnGetAt(i).u16string());
  return fnWriteBookXmlTiny(std::filesystem::path(path), info);
}

bool CqTamsoViewerDlg::fnWriteBookXmlOnline(const std::u16string& path, int flipType, int flipOrder, int bookMode,
                                            const std::u16string& preview) {
  fnLoadAnnotations();
  // The online form takes the page store paths instead and writes through the Doc writer.
  CqBookXmlInfo info{m_strBookTitle, m_strBookId, flipType, flipOrder, bookMode, preview, fnGetPageStorePaths()};
  return fnWriteBookXmlDoc(std::filesystem::path(path), info);
}

bool CqTamsoViewerDlg::fnWriteNoteXml(const std::u16string& unused, const std::u16string& path) {
  (void)unused;
  // The first argument is ignored; only the output path is used.
  fnLoadAnnotations();
  return fnWriteNoteXmlTiny(std::filesystem::path(path), m_strBookTitle, m_strBookId, m_DrawDataList, m_TextDataList,
                            [this](const std::u16string& page) { return fnPageLabel(page); });
}

bool CqTamsoViewerDlg::fnWriteNoteXmlAS3(const std::u16string& unused, const std::u16string& path) {
  (void)unused;
  fnLoadAnnotations();
  // Same content as fnWriteNoteXml, written through the Doc writer with the same page labels.
  return fnWriteNoteXmlDoc(std::filesystem::path(path), m_strBookTitle, m_strBookId, m_DrawDataList, m_TextDataList,
                           [this](const std::u16string& page) { return fnPageLabel(page); });
}
