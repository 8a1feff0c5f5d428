// The reader movies' commands: the three reading links (MagLoader reader,
// AS3 reader, AS3 reader with a .tme book) and the words they share, the
// book's settings once the reader has loaded it, and the side files the
// readers read and report finished.
//
// Opening a book ("MN_READ") and page requests ("MN_SINGLE_PAGE_LOAD_PAGE")
// have areas of their own; the links only route them.
#include <algorithm>
#include <string_view>

#include "app/App.h"
#include "app/Helpers.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

std::u16string fnDecimal(unsigned value) { return fnUtf8ToUtf16(std::to_string(value)); }

bool fnStartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Whether `path` names something inside `folder` (compared as written,
// after "." and ".." are resolved).
bool fnIsInsideFolder(const fs::path& path, const std::u16string& folder) {
  if (folder.empty() || !path.is_absolute()) return false;
  const fs::path root = fs::path(folder).lexically_normal();
  const fs::path target = path.lexically_normal();
  auto r = root.begin(), t = target.begin();
  for (; r != root.end() && !r->empty(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return t != target.end() && !t->empty();
}

// Writes a side file anew and whole.
void fnWriteSideFile(const std::u16string& path, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (!fnWriteFileAtomic(fs::path(path), bytes)) throw CqFileException(CqFileException::genericException, path);
}

}  // namespace

// ------------------------------------------------------------ the links

int CqTamsoViewerDlg::fnOnReaderCommand(const std::u16string& command, const std::u16string& args, int startPage) {
  if (command == u"MN_READ") return fnOnReadBook(args, startPage);  // opening a book
  int taken = 1;
  if (command == u"MN_SINGLE_PAGE_LOAD_PAGE") fnAnswerPageRequest(args, false);
  else taken = fnOnReadingWord(EqReader::magLoader, command, args);
  // Whatever the older reader asks for ends what is being read aloud.
  if (taken) fnStopSpeech();
  return taken;
}

int CqTamsoViewerDlg::fnOnReaderCommandAS3(const std::u16string& command, const std::u16string& args, int startPage) {
  if (command == u"MN_READ") return fnOnReadBookAS3(args, startPage);  // opening a book
  if (command == u"MN_SINGLE_PAGE_LOAD_PAGE") {
    fnAnswerPageRequest(args, true);
    return 1;
  }
  return fnOnReadingWord(EqReader::as3, command, args);
}

int CqTamsoViewerDlg::fnOnTmeBookCommand(const std::u16string& command, const std::u16string& args, int startPage) {
  (void)startPage;
  // A .tme book is opened and paged by the AS3 reader itself.
  if (command == u"MN_READ" || command == u"MN_SINGLE_PAGE_LOAD_PAGE" || command == u"MN_SINGLE_PAGE_LOAD_PAGE_ZOOM")
    return 1;
  return fnOnReadingWord(EqReader::tme, command, args);
}

int CqTamsoViewerDlg::fnOnReadingWord(EqReader reader, const std::u16string& command, const std::u16string& args) {
  const bool magLoader = reader == EqReader::magLoader;
  if (command == u"MN_MAGLOAD_FINISH") {
    fnOnMagLoadFinish(reader, args);
  } else if (command == u"MN_MAGZINE") {
    if (reader != EqReader::tme) fnOnMagazine();
  } else if (command == u"GotoPage" || command == u"MN_GOTO_PAGE") {
    if (reader == EqReader::tme) return 0;
    // Both readers' page jumps go through the MagLoader movie.
    fnWriteCommandFile(args);
    fnPlayReaderClip(u"MagGotoFrame");
  } else if (command == u"MN_URL_LIBRARY") {
    fnOpenInstitutionLibrary();
  } else if (command == u"MN_VOICE_RECORD") {
    if (reader == EqReader::tme) return 0;
    fnOnVoiceRecord(magLoader);
  } else if (command == u"MN_SET_LANGUAGE") {
    m_strLangCode = args;
  } else if (command == u"MN_AUTOPLAY_TRUE") {
    m_bAutoPlay = 1;
  } else if (command == u"MN_AUTOPLAY_FALSE") {
    m_bAutoPlay = 0;
  } else if (command == u"MN_FULLTEXT_FINISH") {
    if (fnIsValidBookId(m_strBookId)) fnDeleteFile(fs::path(fnBookSideFile(u"_FullText.xml")));
  } else if (command == u"MN_CATEGORY_FINISH") {
    if (fnIsValidBookId(m_strBookId)) fnDeleteFile(fs::path(fnBookSideFile(u"_Cate.xml")));
  } else if (command == u"MN_DICT_FINISH") {
    if (!m_strDictFile.empty()) fnDeleteFile(fs::path(m_strDictFile));
  } else if (command == u"MN_OPEN_URL") {
    if (fnIsWebAddress(args)) fnShellExecute(args, false);
  } else if (command == u"MN_ABOUT_READING") {
    fnOpenReadingHelp();
  } else if (command == u"MN_URL_DICT") {
    if (!magLoader) fnStopSpeech();
    fnOpenDictionary(args);
  } else if (command == u"MN_SINGLE_XML_FAILE") {
    fnCloseBook();
  } else if (command == u"MN_SINGLE_PAGE_LOAD_FAILE") {
    // taken; the reader shows its own failure
  } else if (command == u"MN_FLIP_FINISH") {
    if (!magLoader) fnOnFlipFinish();
  } else if (command == u"MN_SINGLE_PAGE_LOAD_FINISH") {
    if (!magLoader) fnOnSinglePageLoadFinish(args);
  } else if (command == u"MN_OPEN_URL_WINDOW") {
    fnOpenUrlWindow(args, !magLoader);  // the results are not used here
  } else {
    return 0;
  }
  return 1;
}

// ---------------------------------------------------- the book's settings

bool CqTamsoViewerDlg::fnIsWebAddress(std::u16string_view address) {
  return fnStartsWithNoCase(address, u"http://") || fnStartsWithNoCase(address, u"https://");
}

std::u16string CqTamsoViewerDlg::fnBookSideFile(std::u16string_view suffix) const {
  return theApp.fnGetPath(kPathBookshelf) + m_strBookId + std::u16string(suffix);
}

int CqTamsoViewerDlg::fnReaderStartPage() const {
  const int page = m_nGotoPage != 0 ? m_nGotoPage : m_nCurrentPage;
  return page == 0 ? 1 : page;
}

void CqTamsoViewerDlg::fnPlayReaderClip(const std::u16string& label) {
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(label);
}

void CqTamsoViewerDlg::fnWriteSideFilesFromRecord() {
  if (fnFileExists(fs::path(fnBookSideFile(u"_FullText.xml")))) return;
  const CqBookData* record = fnAppCatalogue().fnFindBook(m_strBookId);
  if (!record) return;
  fnWriteSideFile(fnBookSideFile(u"_FullText.xml"), record->fnGetFullText());
  fnWriteSideFile(fnBookSideFile(u"_Cate.xml"), record->fnGetCategoryXml());
}

bool CqTamsoViewerDlg::fnAskBookSpeech() {
  if (fnIsTTSInstalled()) return true;
  fnMessageBox(u"你有購買本書的語音合成功能\n請先安裝TTS才能使用", MB_OK);
  return false;
}

void CqTamsoViewerDlg::fnOnMagLoadFinish(EqReader reader, const std::u16string& args) {
  auto& loop = CqEventLoop::fnGet();
  if (reader != EqReader::tme) loop.fnSleep(0);
  theApp.m_strOpenBookId = m_strBookId;
  m_nPageCount = fnParseLeadingNumber(args);
  // The book folder must be able to hold the id's files.
  const bool files = fnIsValidBookId(m_strBookId);
  const std::u16string fullText = fnBookSideFile(u"_FullText.xml"), notes = fnBookSideFile(u"_Note.xml"),
                       category = fnBookSideFile(u"_Cate.xml"), voice = fnBookSideFile(u".vrf"),
                       logo = fnBookSideFile(u"_LOGO.tmb");
  const std::u16string start = fnDecimal(static_cast<unsigned>(fnReaderStartPage()));
  const std::u16string fileLine = notes + u"," + category + u"," + start + u"," + fullText + u"," + voice + u"," + logo;
  // The tip is shown once per run, with the first book.
  const bool tip = theApp.m_bShowTooltips == 1 && !m_bTipShown;
  if (tip) m_bTipShown = 1;

  if (reader == EqReader::magLoader) {
    for (const auto* code : {u"TC", u"SC", u"EN", u"CH"}) {
      if (m_strLangCode == code) fnPlayReaderClip(u"SetLanguage" + m_strLangCode);
    }
    if (tip) fnPlayReaderClip(u"ShowTooltipDBClick");
    fnPlayReaderClip(theApp.m_bFlipEffect == 0 ? u"FlipDirect" : u"FlipDirectFalse");
    if (m_bStaticPaintBook) {
      loop.fnSleep(100);
      fnPlayReaderClip(u"SetStaticPaintBook");
    }
    if (files && !m_bFullScreen) {
      fnWriteSideFilesFromRecord();
      loop.fnSleep(0);
    }
    if (files) fnWriteNoteXml(u"", notes);
    fnWriteCommandFile(fileLine);
    fnPlayReaderClip(u"FullScreenDrawText");
    m_bBookTts = fnAskBookSpeech() ? 1 : 0;
    fnPlayReaderClip(m_bBookTts ? u"EnableTTS" : u"DisableTTS");
    if (theApp.m_nAutoPlayTime != 3) fnSetAutoPlayTime();
    if (m_bAutoPlay) {
      loop.fnSleep(100);
      fnPlayReaderClip(u"SetAutoPlayTrue");
    }
    return;  // the link stops speech
  }

  const std::u16string flip = theApp.m_bFlipEffect == 0 ? u"0" : u"1";
  std::vector<std::u16string> settings = {m_strLangCode, tip ? u"1" : u"0", flip, start, fullText};
  if (reader == EqReader::as3) {
    if (m_bFullScreen) {
      if (files) fnWriteNoteXmlAS3(u"", notes);
      fnWriteCommandFile(fileLine);
      fnPlayReaderClip(u"FullScreenDrawText");
    } else {
      if (files) {
        fnWriteSideFilesFromRecord();
        loop.fnSleep(0);
        fnWriteNoteXmlAS3(u"", notes);
      }
      if (!m_strBookXmlPath.empty()) fnDeleteFile(fs::path(m_strBookXmlPath));
    }
    settings.insert(settings.end(), {notes, category, voice, logo});
  } else {
    if (!m_strBookXmlPath.empty()) fnDeleteFile(fs::path(m_strBookXmlPath));
    // A .tme book has no annotation file: its category file takes the place.
    settings.insert(settings.end(), {category, category, voice, logo});
  }
  if (m_flashReaderAS3.fnIsCreated()) fnInvoke(m_flashReaderAS3, u"fnBookSetting", settings);
  loop.fnSleep(0);
  if (const CqBookData* record = fnAppCatalogue().fnFindBook(m_strBookId); record && m_flashReaderAS3.fnIsCreated()) {
    fnInvoke(m_flashReaderAS3, u"fnBookInfo",
             {std::u16string(record->fnGetID()), std::u16string(record->fnGetInfoText1()),
              std::u16string(record->fnGetInfoText2()), std::u16string(record->fnGetInfoText3()),
              std::u16string(record->fnGetInfoText4())});
  }
  if (reader == EqReader::as3) m_bBookTts = fnAskBookSpeech() ? 1 : 0;
}

void CqTamsoViewerDlg::fnOnMagazine() {
  const CqBookData* record = fnAppCatalogue().fnFindBook(m_strBookId);
  if (!record) return;
  fnSetViewMode(kViewReader);
  if (record->fnGetContentType() == 0 && m_bReopenPending) {
    m_bReopenPending = 0;
    const std::u16string id = m_strBookId;  // the opening may change the member
    fnOnReaderCommand(u"MN_READ", id, m_nCurrentPage);
  }
}

// ------------------------------------------------ page files of the AS3 reader

void CqTamsoViewerDlg::fnOnFlipFinish() {
  fnStopSpeech();
  // An entry goes once its file is deleted or gone; one that could not be
  // deleted waits for the next flip.
  for (size_t i = m_arrPageFilesToDelete.size(); i-- > 0;) {
    const fs::path path(m_arrPageFilesToDelete[i]);
    if (fnDeleteFile(path) || !fnFileExists(path))
      m_arrPageFilesToDelete.erase(m_arrPageFilesToDelete.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void CqTamsoViewerDlg::fnOnSinglePageLoadFinish(const std::u16string& args) {
  std::u16string path = args;
  if (path.find(u"file://") != std::u16string::npos) path.erase(0, 7);
  // The reader names page files the program wrote in its work folder;
  // nothing else is deleted on its word.
  if (!fnIsInsideFolder(fs::path(path), m_strTempPath)) return;
  if (!fnDeleteFile(fs::path(path)) && fnFileExists(fs::path(path))) m_arrPageFilesToDelete.push_back(path);
}
