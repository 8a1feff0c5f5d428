// The main dialog's lines under a driver: help on its controls and the words
// their movies send most, "books" (what the library holds, by the ids the
// movies' commands take), and a "!" line for a word nothing takes.
#include <string>
#include <vector>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/EpubBook.h"
#include "platform/Driver.h"
#include "platform/Text.h"

namespace {

// The controls and the words typed most, as docs/DESIGN.md ("The words
// typed most") has them.
const std::vector<std::string> kControlsHelp = {
    "Controls (fs <control id> <word> [<argument>]; the main window's unless said) and the words typed most:",
    "  1040  library movie: MN_READ <book id> (a GUID id is a package, another an EPUB book; books lists",
    "        them), MN_ADD_BOOK (the file dialog), MN_DELETE <book id>, MN_STORE <book id>, MN_PBM_ADD <shelf>,",
    "        MN_PBM_ADD_BOOK <shelf>,<book id>, MN_DOWNLOADVIEW, MN_LIBRARY_SEARCH <terms>, MN_MAX, MN_MIN,",
    "        MN_EXIT (ends the program)",
    "  1039  MagLoader reader: MN_MAGLOAD_FINISH, MN_SINGLE_PAGE_LOAD_PAGE <page from 0>, MN_GOTO_PAGE <page>,",
    "        MN_FULLSCREEN, MN_PLAY_TTS <page>, MN_STOP_TTS, MN_SAVE_DRAWDATA <page>,<data>, MN_VOICE_RECORD,",
    "        MN_SHOW_OPTION, MN_IMPORT_N, MN_CALENDAR, MN_LIBRARY_MODE (back to the library), MN_EXIT",
    "  1041  AS3 reader: MN_SINGLE_PAGE_LOAD_PAGE <page from 1>, MN_MAGLOAD_FINISH, MN_LIBRARY_MODE, MN_EXIT",
    "  1043  EPUB movie: MN_EPUB_GET_FILE <chapter id> (books lists the open book's chapters),",
    "        MN_EPUB_GET_FILE_FINISH <chapter id>, MN_EPUB_LINE <chapter>,<lines>, MN_EPUB_BOOKMARK",
    "        <chapter>,<marks>, MN_READ <book id>, MN_LIBRARY_MODE, MN_EXIT",
    "  1027  title bar: MN_MAX, MN_MIN (its MN_EXIT does nothing)",
    "  1019  the movie of the small dialogs: the message box CqErrorMeaasgeBox (box ok or fs 1019 MN_EXIT",
    "        closes it), options (MN_OK, MN_CANCEL), voice recording (MN_START_RECORD, MN_END_RECORD,",
    "        MN_EXIT), dictionary and help (MN_EXIT)",
    "  1029  web page of the sign-in window and the web dialogs: web 1029 title \"220 OK <coded pair>\" signs",
    "        in; click CWebLoginDlg 1036 closes the sign-in window",
    "Message boxes take box yes|no|ok|..., file dialogs filedialog <path>... (quote a path with blanks).",
    "A word that nothing takes from its control is ignored, and a \"!\" line says so.",
};

// A kind's word in the "book" line.
const char* fnReadingKindWord(CqTamsoViewerDlg::CqReadingKind kind) {
  // kPackage falls through to the final return, as does any value outside the three named kinds.
  switch (kind) {
    case CqTamsoViewerDlg::CqReadingKind::kEpub: return "epub";
    case CqTamsoViewerDlg::CqReadingKind::kTme: return "tme";
    case CqTamsoViewerDlg::CqReadingKind::kPackage: break;
  }
  return "package";
}

}  // namespace

// Does nothing unless a driver is active. It registers the single "books" line together with the
// controls help and keeps them in m_pDriveLines.
void CqTamsoViewerDlg::fnAddDriveLines() {
  if (!CqDriver::fnGetActive()) return;
  std::vector<CqScopedDriverLines::CqLine> lines;
  lines.push_back({"books", "books",
                   "lists the library's books (id, kind, title) and the open EPUB book's chapters",
                   [this](const std::vector<std::string>& words) { return fnDriveBooks(words); }});
  // Replacing m_pDriveLines drops any lines kept from an earlier call.
  m_pDriveLines = std::make_unique<CqScopedDriverLines>(std::move(lines), kControlsHelp);
}

bool CqTamsoViewerDlg::fnDriveBooks(const std::vector<std::string>& words) {
  // Only the bare word "books" is taken; any extra word returns false.
  if (words.size() != 1) return false;
  const auto& books = theApp.m_BookshelfMngr.fnGetBooks();
  // Prints a count line, then one line per book giving its quoted id, kind word and quoted first
  // info text; two books give "books 2" followed by two book lines.
  CqDriver::fnTrace("books " + std::to_string(books.size()));
  for (const CqBookData& book : books) {
    const std::u16string id(book.fnGetID());
    CqDriver::fnTrace("book " + fnDriverQuote(id) + " " + fnReadingKindWord(fnGetReadingKind(id)) + " " +
                      fnDriverQuote(book.fnGetInfoText1()));
  }
  // Chapters are listed only while an EPUB book is open and its view is current. Only items with a
  // nonempty id and an XHTML or HTML media type are listed, each with its quoted id and entry
  // name.
  if (m_pEpubBook && m_bEpubView) {
    // The content documents the EPUB movie asks for by their ids.
    for (const auto& item : m_pEpubBook->fnGetItemMap())
      if (!item->m_strId.empty() && (item->m_strMediaType == u"application/xhtml+xml" ||
                                     item->m_strMediaType == u"text/html"))
        CqDriver::fnTrace("chapter " + fnDriverQuote(item->m_strId) + " " +
                          fnDriverQuote(item->m_strEntryName));
  }
  return true;
}

// Only under an active driver. OnFSCommand calls this when no link of the control's chain took the
// word and, for chains with statistics, when the word began with MN.
void CqTamsoViewerDlg::fnNoteIgnoredCommand(int nCtrlId, const std::u16string& command) {
  if (!CqDriver::fnGetActive()) return;
  CqDriver::fnNote("nothing takes " + fnDriverQuote(command) + " from control " + std::to_string(nCtrlId) +
                   ": the program ignores it");
}
