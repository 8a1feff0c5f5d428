// The command chains: which link of which movie's chain takes each word,
// the statistics fallback, and the argument splitter.
#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/TamsoViewerDlg.h"

namespace {

using D = CqTamsoViewerDlg;

// Every word of the vocabulary with the link that takes it, by group.
const std::vector<std::u16string> kFrameWords = {
    u"MN_FRAME",          u"MN_MAX",          u"MN_ONSIZE_2",          u"MN_FULLSCREEN",
    u"MN_SIZE_FINISH",    u"MN_SKINCHANGE",   u"MN_SKINCHANGE_FALSE",  u"MN_MOUSE_OVER",
    u"MN_MOUSE_OUT",      u"MN_ONSIZE",       u"MN_TAMSO_HOME",        u"MN_SINGLE_VIEW_MODE",
    u"MN_DOUBLE_VIEW_MODE", u"MN_SHOW_CHANNEL", u"MN_SHOW_WEB",         u"MN_SHOW_WEB_ACC",
    u"MN_SHOW_WEB_NEXTPAGE", u"MN_SHOW_WEB_PREPAGE", u"MN_SHOW_WEB_HOME", u"MN_SHOW_WEB_REFRESH",
    u"MN_SHOW_LIBRARY",   u"MN_SHOW_OPTION",  u"MN_NO_SHOWTOOLTIP_DBCLICK", u"MN_TOOLTIP"};
// The window words that leave the window and the test's dialog alone.
const std::vector<std::u16string> kWindowWords = {u"MN_OPEN", u"MN_CLOSE", u"MN_LIBRARY_MODE",
                                                  u"MN_CHANGE_LIBRARY_MODE"};
// Link 2 in the library and reader chains; the EPUB chain takes only MN_READ of these, at link 0.
const std::vector<std::u16string> kReaderWords = {
    u"MN_READ", u"MN_MAGLOAD_FINISH", u"MN_MAGZINE", u"GotoPage", u"MN_GOTO_PAGE", u"MN_URL_LIBRARY",
    u"MN_SET_LANGUAGE", u"MN_AUTOPLAY_TRUE", u"MN_AUTOPLAY_FALSE", u"MN_FULLTEXT_FINISH", u"MN_CATEGORY_FINISH",
    u"MN_DICT_FINISH", u"MN_OPEN_URL", u"MN_ABOUT_READING", u"MN_URL_DICT", u"MN_FLIP_FINISH", u"MN_OPEN_URL_WINDOW",
    u"MN_SINGLE_XML_FAILE", u"MN_SINGLE_PAGE_LOAD_FAILE", u"MN_SINGLE_PAGE_LOAD_FINISH", u"MN_SINGLE_PAGE_LOAD_PAGE",
    u"MN_VOICE_RECORD"};
// Link 3 in the library and reader chains and link 2 in the EPUB chain.
const std::vector<std::u16string> kLibraryWords = {
    u"MN_BOOKSHELF", u"MN_DELETE", u"MN_STORE", u"MN_RESTORE", u"MN_SUBSCRIPTION", u"MN_SUBSCRIPTION_FROM_BOOK",
    u"QUESTIONARY", u"(USERMSG)", u"MN_LIBRARY_SEARCH", u"MN_CATEGORY_HELP", u"MN_LIBRARY_HELP", u"MN_ADD_BOOK",
    u"MN_PBM_ADD", u"MN_PBM_ADD_BOOK", u"MN_PBM_REMOVE_BOOK", u"MN_PBM_DELETE_BOOK", u"MN_PBM_MOVE_UP",
    u"MN_PBM_MOVE_DOWN", u"MN_PBM_RENAME", u"MN_PBM_DELETE", u"MN_PBM_SORT", u"MN_SEND_TO_CORVANE",
    u"MN_SHOW_COULDBOOK", u"MN_SYNC_ALL", u"MN_SHOW_DOWNLOADBOOK", u"MN_COULDBOOK_DOWNLOAD", u"MN_COULDBOOK_PAUSE",
    u"MN_COULDBOOK_DELETE", u"MN_COULDBOOK_START", u"MN_ADD_ACCOUNT", u"MN_JOIN_MEMBER", u"MN_DELETE_ACCOUNT"};
// Reader chains only, at link 5; the library chain drops MN_CALENDAR and sends the words without
// "MN" to statistics.
const std::vector<std::u16string> kCalendarWords = {u"MN_CALENDAR", u"UserInit", u"ChangeBG", u"ChangeIcon",
                                                    u"DeleteIcon",  u"MemoClick", u"Memo"};
// Link 4 in the library chain, 6 in the reader chains; the EPUB chain drops them.
const std::vector<std::u16string> kDownloadWords = {u"MN_DOWNLOADVIEW", u"DL_START", u"DL_STOP", u"DL_DELETE"};
// Link 6 in the library chain, 9 in the reader chains.
const std::vector<std::u16string> kRecordWords = {u"MN_RECORD_R", u"MN_RECORD_C", u"MN_RECORD_N", u"MN_RECORD_M",
                                                  u"MN_RECORD_S"};
// Reader chains only, at link 11; the library chain drops them.
const std::vector<std::u16string> kTtsWords = {u"MN_PLAY_TTS", u"MN_STOP_TTS"};
// Reader chains only, at link 7.
const std::vector<std::u16string> kAnnotationWords = {u"MN_SAVE_DRAWDATA", u"MN_SAVE_TEXTDATA", u"MN_DELETE_DRAWDATA",
                                                      u"MN_DELETE_TEXTDATA"};
// Reader chains only, at link 4.
const std::vector<std::u16string> kBookmarkWords = {u"MN_CACHEBOOKMARK", u"MN_BOOKMARK_PAGENUM",
                                                    u"MN_BOOKMARK_ROLLOVER", u"MN_BOOKMARK_ROLLOUT"};
// Link 7 in the library chain, 10 in the reader chains, 3 in the EPUB chain.
const std::vector<std::u16string> kExchangeWords = {u"MN_IMPORT_N", u"MN_IMPORT_V", u"MN_EXPORT_N", u"MN_EXPORT_V",
                                                    u"MN_IMPORT_EPUB", u"MN_EXPORT_EPUB"};
// EPUB chain only, at link 0; the library and reader chains drop MN_EPUB_LINE.
const std::vector<std::u16string> kEpubWords = {u"MN_EPUB_LINE", u"MN_EPUB_BOOKMARK", u"MN_EPUB_GET_FILE",
                                                u"MN_EPUB_GET_FILE_FINISH"};

// The handlers are called straight on m_dlg, which is never created as a window, so each result
// shows only which link took the word.
class Dispatch : public CqAppTest {
 protected:
  // Boxes and dialogs a command opens end at once.
  CqScopedDialogResponder m_dialogs{[](CqDialog& dialog) { dialog.EndDialog(IDOK); }};
  // Any box a command opens is answered IDOK at once, so a handler under test never waits for
  // input.
  CqScopedMessageBoxResponder m_boxes{fnAnswerAtOnce([](const CqMessageBox&) { return IDOK; })};
  D m_dlg;

  using Handler = int (D::*)(const std::u16string&, const std::u16string&);
  // Each word is sent with an empty argument; the failure message narrows the word one code unit
  // per char, which is enough for these ASCII words.
  void fnExpectAll(Handler handler, const std::vector<std::u16string>& words, int expected, const char* chain) {
    for (const auto& word : words) EXPECT_EQ((m_dlg.*handler)(word, u""), expected) << chain << " " << std::string(word.begin(), word.end());
  }
};

}  // namespace

// The number a handler returns is the position of the link that took the word, so this shows both
// the grouping and the order of the links.
TEST_F(Dispatch, TheLibraryChainTakesItsWordsInOrder) {
  const Handler h = &D::fnOnFSCommandLibrary;
  fnExpectAll(h, kFrameWords, 0, "library");
  fnExpectAll(h, kWindowWords, 1, "library");
  fnExpectAll(h, kReaderWords, 2, "library");
  fnExpectAll(h, kLibraryWords, 3, "library");
  fnExpectAll(h, kDownloadWords, 4, "library");
  // The debug link matches "debug" anywhere in the word, not only the whole word: "MN_debug_1" and
  // "xdebugx" land there too.
  fnExpectAll(h, {u"debug", u"MN_debug_1", u"xdebugx"}, 5, "library");
  fnExpectAll(h, kRecordWords, 6, "library");
  fnExpectAll(h, kExchangeWords, 7, "library");
  // Reader-only words: "MN" ones are dropped, the others are statistics.
  fnExpectAll(h, {u"MN_PLAY_TTS", u"MN_CALENDAR", u"MN_SAVE_DRAWDATA", u"MN_CACHEBOOKMARK", u"MN_EPUB_LINE"},
              D::kDropped, "library");
  // A word nothing takes is dropped if it starts with exactly "MN" and goes to statistics
  // otherwise; "mn_open", "", "M" and "P12T30" all lack that prefix.
  fnExpectAll(h, {u"UserInit", u"Memo", u"mn_open", u"", u"M", u"P12T30"}, D::kToStatistics, "library");
  // Whole words only, compared exactly.
  fnExpectAll(h, {u"MN_READ ", u"MN_READX", u"MN_open"}, D::kDropped, "library");
  // The leading space hides the "MN" prefix, so this word goes to statistics, while "MN_READ "
  // with a trailing space is dropped.
  fnExpectAll(h, {u" MN_READ"}, D::kToStatistics, "library");
}

TEST_F(Dispatch, TheReaderChainsTakeTheReadersWords) {
  // Both reader handlers must give the same numbers, so every check runs once for each of them.
  for (Handler h : {Handler(&D::fnOnFSCommandMagLoader), Handler(&D::fnOnFSCommandReaderAS3)}) {
    fnExpectAll(h, kFrameWords, 0, "reader");
    fnExpectAll(h, kWindowWords, 1, "reader");
    fnExpectAll(h, kReaderWords, 2, "reader");
    fnExpectAll(h, kLibraryWords, 3, "reader");
    fnExpectAll(h, kBookmarkWords, 4, "reader");
    fnExpectAll(h, kCalendarWords, 5, "reader");
    fnExpectAll(h, kDownloadWords, 6, "reader");
    fnExpectAll(h, kAnnotationWords, 7, "reader");
    // The reader chains' debug link is number 8, after the annotation link.
    fnExpectAll(h, {u"Xdebug"}, 8, "reader");
    fnExpectAll(h, kRecordWords, 9, "reader");
    fnExpectAll(h, kExchangeWords, 10, "reader");
    fnExpectAll(h, kTtsWords, 11, "reader");
    // MN_SINGLE_PAGE_LOAD_PAGE_ZOOM is taken only when m_bTmeBook is set; the TmeBook test below
    // shows that.
    fnExpectAll(h, {u"MN_EPUB_LINE", u"MN_SINGLE_PAGE_LOAD_PAGE_ZOOM"}, D::kDropped, "reader");
    // The lower-case "mn_play_tts" shows the "MN" test is case-sensitive, so the word goes to
    // statistics.
    fnExpectAll(h, {u"Click12", u"mn_play_tts"}, D::kToStatistics, "reader");
  }
}

// With m_bTmeBook set, the AS3 reader hands both the zoom word and MN_READ to link 2.
TEST_F(Dispatch, WithATmeBookTheAS3ReaderWordsGoToTheTmeLink) {
  m_dlg.m_bTmeBook = 1;
  EXPECT_EQ(m_dlg.fnOnFSCommandReaderAS3(u"MN_SINGLE_PAGE_LOAD_PAGE_ZOOM", u"2"), 2);
  EXPECT_EQ(m_dlg.fnOnFSCommandReaderAS3(u"MN_READ", u"A"), 2);
  // The MagLoader reader has no .tme link.
  EXPECT_EQ(m_dlg.fnOnFSCommandMagLoader(u"MN_SINGLE_PAGE_LOAD_PAGE_ZOOM", u"2"), D::kDropped);
  // Once the flag is cleared, the zoom word falls through to the drop again.
  m_dlg.m_bTmeBook = 0;
  EXPECT_EQ(m_dlg.fnOnFSCommandReaderAS3(u"MN_SINGLE_PAGE_LOAD_PAGE_ZOOM", u"2"), D::kDropped);
}

// The EPUB chain has no statistics fallback: words with or without "MN" are dropped alike.
TEST_F(Dispatch, TheEpubChainIsShortAndDropsTheRest) {
  const Handler h = &D::fnOnFSCommandEpub;
  fnExpectAll(h, kEpubWords, 0, "epub");
  fnExpectAll(h, {u"MN_READ"}, 0, "epub");
  fnExpectAll(h, kFrameWords, 1, "epub");
  fnExpectAll(h, kLibraryWords, 2, "epub");
  fnExpectAll(h, kExchangeWords, 3, "epub");
  fnExpectAll(h, kWindowWords, 4, "epub");
  fnExpectAll(h, {u"debug", u"UserInit", u"Click12", u"MN_PLAY_TTS", u"MN_RECORD_S", u"DL_START", u"MN_MAGZINE"},
              D::kDropped, "epub");
}

// Every word outside the frame group is dropped, including MN_EXIT and MN_MIN.
TEST_F(Dispatch, TheTitleBarHasOnlyTheFrameLink) {
  const Handler h = &D::fnOnFSCommandTitleBar;
  fnExpectAll(h, kFrameWords, 0, "title bar");
  fnExpectAll(h, {u"MN_EXIT", u"MN_MIN", u"MN_READ", u"debug", u"Click12"}, D::kDropped, "title bar");
}

TEST_F(Dispatch, TheSplitterStopsAtAnEmptyPiece) {
  // For "a,,b" the second comma stays at the front of the next piece, giving ",b"; a leading comma
  // likewise stays, and an empty remainder ends the split, so "a,b," gives two pieces.
  const std::pair<std::u16string, std::vector<std::u16string>> cases[] = {
      {u"a,b,c", {u"a", u"b", u"c"}}, {u"a,b,", {u"a", u"b"}},        {u"a,,b", {u"a", u",b"}},
      {u",a", {u",a"}},               {u"", {}},                        {u"30,page.htm", {u"30", u"page.htm"}},
      {u"1,,3", {u"1", u",3"}},       {u"<x>&,y", {u"<x>&", u"y"}},
  };
  for (const auto& [text, pieces] : cases) {
    // The seeded "kept" shows the splitter appends to the vector rather than clearing it; the seed
    // is removed before the comparison.
    std::vector<std::u16string> got = {u"kept"};
    D::fnSplitFlashArgs(text, u',', got);
    got.erase(got.begin());
    EXPECT_EQ(got, pieces) << std::string(text.begin(), text.end());
  }
}
