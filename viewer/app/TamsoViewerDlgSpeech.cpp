// Text-to-speech of the main dialog: the reader movies' "MN_PLAY_TTS" and
// "MN_STOP_TTS", the page's text from the book's full-text file, and the
// engine's events.
#include <fstream>

#include "app/App.h"
#include "app/SpeechText.h"
#include "app/TamsoViewerDlg.h"
#include "library/XmlDoc.h"
#include "platform/EventLoop.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// A UTF-8 full text's page, written to "tts.txt" as it always was (nothing
// reads it) and made ready for the voice.
std::u16string fnSpeakUtf8PageText(const std::optional<std::u16string>& text) {
  if (!text) return {};
  std::ofstream out(theApp.fnGetFsPath(kPathBookshelf) / "tts.txt", std::ios::binary | std::ios::trunc);
  out << fnUtf16ToUtf8(*text);
  return fnPrepareSpeechText(*text);
}

}  // namespace

bool CqTamsoViewerDlg::fnInitSpeech() {
  m_tts.m_hNotify = fnGetSafeHwnd();
  return m_tts.fnInit();
}

bool CqTamsoViewerDlg::fnSpeechReady() {
  if (m_bTtsDeferred) {
    m_bTtsDeferred = 0;
    m_bTtsReady = fnInitSpeech() ? 1 : 0;
  }
  return m_bTtsReady != 0;
}

bool CqTamsoViewerDlg::fnIsTTSInstalled() {
  fnSpeechReady();
  m_bTtsReady = CqSpeechVoice::fnIsEngineInstalled() ? 1 : 0;
  return m_bTtsReady != 0;
}

void CqTamsoViewerDlg::fnStopSpeech() {
  // Not fnSpeechReady: a stop never sets speech up. Before the set-up the
  // voice has spoken nothing and CqTTS ignores the stop.
  m_tts.fnStop();
  if (m_bReaderAS3View && m_flashReaderAS3.fnIsCreated()) fnInvoke(m_flashReaderAS3, u"fnStopTTS", {});
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"StopTTS");
}

void CqTamsoViewerDlg::fnPumpSpeechEvents() {
  // Before the set-up CqTTS has no voice and so no events.
  while (const auto event = m_tts.fnGetEvent())
    if (event->m_nEventId == SPEI_END_INPUT_STREAM) m_tts.fnOnSpeakEnd();
}

void CqTamsoViewerDlg::fnOnSpeechEnd(uintptr_t wParam, intptr_t lParam) {
  (void)wParam, (void)lParam;
  fnStopSpeech();
}

int CqTamsoViewerDlg::fnOnTTSCommand(const std::u16string& command, const std::u16string& args) {
  if (command == u"MN_STOP_TTS") {
    fnStopSpeech();
    return 1;
  }
  if (command != u"MN_PLAY_TTS") return 0;
  if (!m_bBookTts || !fnSpeechReady()) return 1;
  const fs::path path = theApp.fnGetFsPath(kPathBookshelf) / fs::path(m_strBookId + u"_FullText.xml");
  std::u16string text;
  if (m_bReaderAS3View || m_bReaderView) {
    // The page number parses without overflow; a bad one is page 0.
    long long page = 0;
    for (char16_t c : args) {
      if (c < u'0' || c > u'9' || page > 100000000) break;
      page = page * 10 + (c - u'0');
    }
    if (!m_bReaderAS3View) ++page;  // the older reader counts pages from 0
    text = fnGetSpeechText(path.u16string(), int(page));
  }
  m_tts.fnSpeakText(text);
  return 1;
}

std::u16string CqTamsoViewerDlg::fnGetSpeechText(const std::u16string& path, int page) {
  std::error_code error;
  if (!fs::exists(fs::path(path), error)) {
    // The catalogue may hold the full text.
    if (const CqBookData* book = theApp.m_BookshelfMngr.fnFindBook(m_strBookId);
        book && !book->fnGetFullText().empty()) {
      const auto bytes = book->fnGetFullText();
      std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
  CqEventLoop::fnGet().fnSleep(0);
  // The file is read once; a UTF-8 one is never decoded whole, as only
  // its page is wanted.
  std::string bytes;
  if (!CqXmlDoc::fnReadTextFileBytes(fs::path(path), bytes)) return {};
  std::u16string encoding = CqXmlDoc::fnGetTextEncoding(bytes);
  if (fnIsUtf8EncodingName(encoding) && CqXmlDoc::fnGetCodePage(encoding) == int(kCodePageUtf8))
    return fnSpeakUtf8PageText(fnFindUtf8PageText(bytes, page));
  if (const auto segment = fnFindPageSegmentTextUtf16(bytes, page)) return fnPrepareSpeechText(*segment);
  std::u16string text;
  encoding.clear();
  if (!CqXmlDoc::fnDecodeText(bytes, text, nullptr, nullptr, &encoding)) return {};
  if (fnIsUtf8EncodingName(encoding)) return fnSpeakUtf8PageText(fnFindUtf8PageText(bytes, page));
  return fnPrepareSpeechText(fnFindPageSegmentText(text, page));
}

std::u16string CqTamsoViewerDlg::fnWriteSpeechTextFile(const std::u16string& path, int page) {
  return fnSpeakUtf8PageText(fnReadUtf8PageText(fs::path(path), page));
}
