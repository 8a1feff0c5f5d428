// Members of the main dialog whose areas are built later (docs/DESIGN.md,
// "Seams of the main dialog"). The command links among them already take
// exactly their words, so that every chain accepts its vocabulary; each
// body is filled when its area is built.
#include <algorithm>
#include <string_view>

#include "app/TamsoViewerDlg.h"

namespace {

bool fnIsOneOf(const std::u16string& word, std::initializer_list<std::u16string_view> words) {
  return std::find(words.begin(), words.end(), std::u16string_view(word)) != words.end();
}

// The reader words of the library and reader movies.
bool fnIsReaderWord(const std::u16string& w) {
  return fnIsOneOf(w, {u"MN_READ", u"MN_MAGLOAD_FINISH", u"MN_MAGZINE", u"GotoPage", u"MN_GOTO_PAGE",
                       u"MN_URL_LIBRARY", u"MN_SET_LANGUAGE", u"MN_AUTOPLAY_TRUE", u"MN_AUTOPLAY_FALSE",
                       u"MN_FULLTEXT_FINISH", u"MN_CATEGORY_FINISH", u"MN_DICT_FINISH", u"MN_OPEN_URL",
                       u"MN_ABOUT_READING", u"MN_URL_DICT", u"MN_FLIP_FINISH", u"MN_OPEN_URL_WINDOW",
                       u"MN_SINGLE_XML_FAILE", u"MN_SINGLE_PAGE_LOAD_FAILE", u"MN_SINGLE_PAGE_LOAD_FINISH",
                       u"MN_SINGLE_PAGE_LOAD_PAGE", u"MN_VOICE_RECORD"});
}

}  // namespace

// ------------------------------------------------------------ command links

int CqTamsoViewerDlg::fnOnReaderCommand(const std::u16string& command, const std::u16string& args, int startPage) {
  (void)startPage;
  if (command == u"MN_SINGLE_PAGE_LOAD_PAGE") {
    fnAnswerPageRequest(args, false);
    return 1;
  }
  return fnIsReaderWord(command);  // the other words: filled by the reading commands
}

int CqTamsoViewerDlg::fnOnReaderCommandAS3(const std::u16string& command, const std::u16string& args, int startPage) {
  (void)startPage;
  if (command == u"MN_SINGLE_PAGE_LOAD_PAGE") {
    fnAnswerPageRequest(args, true);
    return 1;
  }
  return fnIsReaderWord(command);  // the other words: filled by the reading commands
}

int CqTamsoViewerDlg::fnOnTmeBookCommand(const std::u16string& command, const std::u16string& args, int startPage) {
  (void)args, (void)startPage;
  // filled by the reading commands (the .tme reader)
  return fnIsReaderWord(command) || command == u"MN_SINGLE_PAGE_LOAD_PAGE_ZOOM";
}

int CqTamsoViewerDlg::fnOnEpubCommand(const std::u16string& command, const std::u16string& args, int startPage) {
  (void)args, (void)startPage;
  // filled by the EPUB view
  return fnIsOneOf(command, {u"MN_READ", u"MN_EPUB_LINE", u"MN_EPUB_BOOKMARK", u"MN_EPUB_GET_FILE",
                             u"MN_EPUB_GET_FILE_FINISH"});
}

int CqTamsoViewerDlg::fnOnRecordCommand(const std::u16string& command, const std::u16string& args) {
  (void)args;
  // filled by the reading statistics
  return fnIsOneOf(command, {u"MN_RECORD_R", u"MN_RECORD_C", u"MN_RECORD_N", u"MN_RECORD_M", u"MN_RECORD_S"});
}


// ------------------------------------------------------- other areas' work

void CqTamsoViewerDlg::fnParseStatisticsEvent(const std::u16string& event) { (void)event; }  // reading statistics
void CqTamsoViewerDlg::fnResetStatistics() {}                                                // reading statistics
// The annotation lists and the shelves are saved here already; the
// statistics' part is filled by the reading statistics.
void CqTamsoViewerDlg::fnSaveReadingRecord() {
  fnSaveAnnotations();
  fnSavePersonalShelves();
}
void CqTamsoViewerDlg::fnCloseEpub() {}                                                      // EPUB view
void CqTamsoViewerDlg::fnShowEpubView(bool show) { (void)show; }                              // EPUB view
std::u16string CqTamsoViewerDlg::fnOpenBookPackage(const std::u16string& workName, int mode) {
  (void)workName, (void)mode;
  return {};  // opening a package for reading
}
void CqTamsoViewerDlg::fnKeepAlive() {}  // service requests
std::vector<std::u16string> CqTamsoViewerDlg::fnGetPageStorePaths() { return {}; }  // the page store
