// The library movie's commands: choosing, deleting, storing and restoring
// books, the library search, help, adding book files, the personal shelves,
// sending a book to the e-reader, and the cloud-book and account words this
// version takes and leaves.
//
// Deleting a book is the member fnDeleteBook(book id); the adding members
// call it ("MN_DELETE") when a book is replaced.
#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "app/App.h"
#include "app/Helpers.h"
#include "app/LibraryChange.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "net/DownloadMngr.h"
#include "net/ServiceRequest.h"
#include "net/SinglePageDownloadBookData.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/EventLoop.h"
#include "platform/FileDialog.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"

namespace {

bool fnIsOneOf(const std::u16string& word, std::initializer_list<std::u16string_view> words) {
  return std::find(words.begin(), words.end(), std::u16string_view(word)) != words.end();
}

// The words taken without effect: subscriptions, questionnaires, the cloud
// books and the account's joining and syncing.
bool fnIsIdleWord(const std::u16string& word) {
  return fnIsOneOf(word, {u"MN_SUBSCRIPTION", u"MN_SUBSCRIPTION_FROM_BOOK", u"QUESTIONARY", u"(USERMSG)",
                          u"MN_PBM_DELETE_BOOK", u"MN_SHOW_DOWNLOADBOOK", u"MN_COULDBOOK_DOWNLOAD",
                          u"MN_COULDBOOK_PAUSE", u"MN_COULDBOOK_DELETE", u"MN_COULDBOOK_START", u"MN_SYNC_ALL",
                          u"MN_JOIN_MEMBER"});
}


// The extension of a file name after its last ".", upper case; "" without one.
std::u16string fnUpperExtension(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  std::u16string ext(name.substr(dot + 1));
  for (char16_t& c : ext)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return ext;
}

}  // namespace

int CqTamsoViewerDlg::fnOnLibraryCommand(const std::u16string& command, const std::u16string& args) {
  std::vector<std::u16string> fields;
  fnSplitFlashArgs(args, u',', fields);
  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  if (command == u"MN_BOOKSHELF") {
    fnShowViewForBook(kViewLibrary, args);
  } else if (command == u"MN_DELETE") {
    fnDeleteBook(args);
  } else if (command == u"MN_STORE") {
    if (catalogue.fnSetBookStatus(args, CqBookData::statusStored, false)) fnCallLoadBookshelf();
  } else if (command == u"MN_RESTORE") {
    if (catalogue.fnSetBookStatus(args, CqBookData::statusOpened, true)) fnCallLoadBookshelf();
  } else if (fnIsIdleWord(command)) {
    // taken, nothing to do
  } else if (command == u"MN_LIBRARY_SEARCH") {
    if (m_bLibraryMode) fnRunLibrarySearch(args);
  } else if (command == u"MN_CATEGORY_HELP") {
    fnRunHelpDialog(fnGetHelpAddress(u"_help/3/ViewerHelp.aspx", theApp.m_nUiLanguage));
  } else if (command == u"MN_LIBRARY_HELP") {
    fnRunHelpDialog(fnGetHelpAddress(u"_help/2/ViewerLibraryHelp.aspx", theApp.m_nUiLanguage));
  } else if (command == u"MN_ADD_BOOK") {
    // The speech goes on while the chosen books are added.
    if (fnAddBooksFromDialog()) return 1;
  } else if (command == u"MN_PBM_ADD") {
    m_PersonalShelves.fnAddShelf(args);
  } else if (command == u"MN_PBM_ADD_BOOK") {
    if (fields.size() >= 2) m_PersonalShelves.fnAddBookToShelf(fields[0], fields[1]);
  } else if (command == u"MN_PBM_REMOVE_BOOK") {
    if (fields.size() >= 2) m_PersonalShelves.fnRemoveBookFromShelf(fields[0], fields[1]);
  } else if (command == u"MN_PBM_MOVE_UP") {
    m_PersonalShelves.fnMoveShelfUp(args);
  } else if (command == u"MN_PBM_MOVE_DOWN") {
    m_PersonalShelves.fnMoveShelfDown(args);
  } else if (command == u"MN_PBM_RENAME") {
    if (fields.size() >= 2) m_PersonalShelves.fnRenameShelf(fields[0], fields[1]);
  } else if (command == u"MN_PBM_DELETE") {
    m_PersonalShelves.fnDeleteShelf(args);
  } else if (command == u"MN_PBM_SORT") {
    m_PersonalShelves.fnSortShelves(fields);
  } else if (command == u"MN_SEND_TO_CORVANE") {
    fnSendToCorvane(args);
  } else if (command == u"MN_SHOW_COULDBOOK") {
    fnCallSetCouldBookList(args, true);
  } else if (command == u"MN_ADD_ACCOUNT") {
    if (fields.size() < 3) fnMessageBox(u"AddAccount Error", MB_OK);
  } else if (command == u"MN_DELETE_ACCOUNT") {
    if (fields.size() < 2) fnMessageBox(u"AddAccount Error", MB_OK);
  } else {
    return 0;
  }
  fnStopSpeech();
  return 1;
}

void CqTamsoViewerDlg::fnShowViewForBook(int mode, const std::u16string& bookId) {
  fnSetViewMode(mode);
  m_strBookId = bookId;
  m_nGotoPage = 0;
  m_nCurrentPage = 0;
}

void CqTamsoViewerDlg::fnDeleteBook(const std::u16string& id) {
  // A copy: the caller may pass m_strBookId itself, which closing clears.
  const std::u16string bookId = id;
  // Journalled with its files first; kept (shelves and User.dat) at the end.
  CqLibraryChange change(*this);
  change.fnBeginDelete(bookId);
  // The open book is closed first: its reading record and annotations are
  // written before its files go, and the view returns to the library.
  if (!m_bLibraryMode && m_strBookId == bookId) fnCloseBook();
  // Every queued download of its package, with its partial file.
  const std::u16string package = bookId + u".tmb";
  while (theApp.m_DownloadMngr.fnFindTask(package)) theApp.m_DownloadMngr.fnRemoveTask(package, true);
  // The restore thread works on the dialog's page store: when that is the
  // book's, the thread ends before the store goes.
  if (m_pPageStore && m_pPageStore->fnGetBookId() == bookId) {
    fnStopPageThreads();
    fnKillTimer(3016);
    m_pPageStore = nullptr;
  }
  // Destroying the store stops its page downloads and waits for them.
  if (m_pPageDownloadList) m_pPageDownloadList->fnRemoveBook(bookId);
  CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  catalogue.fnDeleteBook(bookId);
  // A .tme book's stored copy is the book, and goes with it (else adding
  // it again would ask to replace a book the library no longer shows).
  if (const auto path = CqLibraryChange::fnTmeCopyOf(bookId)) {
    fnSetFileAttributes(*path, kFileAttributeNormal);
    fnDeleteFile(*path);
  }
  CqEventLoop::fnGet().fnSleep(0);
  // The shelf display reads the list files again: they no longer name the
  // book (on a private computer the catalogue leaves them to the next save
  // of the user data). A list that cannot be written now is written then.
  if (!theApp.fnIsPublicComputer()) {
    catalogue.fnSaveMenuDat();
    catalogue.fnSaveBookshelfDat();
    catalogue.fnSaveBookmarkDat();
  }
  fnCallLoadBookshelf();
  m_PersonalShelves.fnRemoveBookFromAllShelves(bookId);
  // The chosen book is gone: nothing may write its annotations again.
  if (m_strBookId == bookId) m_strBookId.clear();
}

void CqTamsoViewerDlg::fnRunLibrarySearch(const std::u16string& terms) {
  const bool chosen = fnSearchBooks(terms);
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"SetBlurFalse");
  if (m_flashLibrary.fnIsCreated()) fnInvoke(m_flashLibrary, u"fnSetBlurFalse", {}, true);
  // An id that cannot name a book is no choice.
  if (!chosen || !fnIsValidBookId(m_strSearchBookId)) return;
  const std::u16string bookId = m_strSearchBookId;
  fnOnReaderCommand(u"MN_READ", bookId, fnParseLeadingNumber(m_strSearchPage) + 1);
}

std::u16string CqTamsoViewerDlg::fnGetHelpAddress(std::u16string_view page, int language) {
  static constexpr std::u16string_view kTags[] = {u"en-us", u"zh-tw", u"zh-cn"};
  if (language < 0 || language > 2) return {};
  // The help site: the setting "HelpSite" of the profile's "Settings", else
  // the service's host.
  std::u16string site = fnGetPrivateProfileString(u"Settings", u"HelpSite", u"", fnGetAppProfilePath());
  if (site.empty()) {
    const CqServiceSettings settings = CqServiceSettings::fnLoad();
    if (settings.m_strHost.empty()) return {};
    site = u"https://" + settings.m_strHost + u"/";
  }
  if (!site.ends_with(u'/')) site += u'/';
  return site + std::u16string(page) + u"?" + std::u16string(kTags[language]);
}

bool CqTamsoViewerDlg::fnAddBooksFromDialog() {
  const std::u16string ext = u".tmb", epub = u".epub", tme = u".tme";
  CqFileDialog dialog(true, u"tmb", u"", OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                      u"tmb file,epub file,tme file(*" + ext + u";*" + epub + u";*" + tme + u")|*" + ext + u";*" +
                          epub + u";*" + tme + u"||",
                      this);
  if (dialog.DoModal() != IDOK) return false;
  const auto& chosen = dialog.fnGetPathNames();
  if (chosen.size() > 1) {
    std::vector<std::u16string> paths;
    paths.reserve(chosen.size());
    for (const auto& path : chosen) paths.push_back(path.u16string());
    fnAddBookFiles(paths, true);
    return true;
  }
  const std::u16string path = dialog.GetPathName();
  const std::u16string kind = fnUpperExtension(dialog.GetFileName());
  if (kind == u"TMB")
    fnAddPackageFile(path, false);
  else if (kind == u"EPUB")
    fnAddEpubFile(path, dialog.GetFileName(), false);
  else if (kind == u"TME")
    fnAddTmeFile(path, false);
  return true;
}
