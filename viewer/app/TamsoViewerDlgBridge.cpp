// Loading the movies and talking to them: invoke requests, labels,
// variables, the command file and the message box.
#include <filesystem>

#include "app/App.h"
#include "app/ErrorMessageBox.h"
#include "app/TamsoViewerDlg.h"
#include "platform/Driver.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// Gives the decimal text of the value with its minus sign kept, so -5 becomes u"-5";
// fnCallSetViewSize relies on this when a small client area makes a size negative.
std::u16string fnSigned(int value) { return fnUtf8ToUtf16(std::to_string(value)); }

}  // namespace

std::u16string CqTamsoViewerDlg::fnInvokeRequest(std::u16string_view name, const std::vector<std::u16string>& args,
                                                 bool emptyArguments) {
  std::u16string request = u"<invoke name='" + std::u16string(name) + u"' returntype='xml'>";
  // With no arguments, emptyArguments chooses between an empty arguments element and none at all;
  // fnOnFlashCall and MN_IMPORT_EPUB ask for the empty element.
  if (args.empty()) return request + (emptyArguments ? u"<arguments></arguments></invoke>" : u"</invoke>");
  // Arguments go in as they are: the movies read them that way.
  request += u"<arguments><string>";
  // A separator goes before every argument but the first, so n arguments give n string elements;
  // an empty argument, such as the second one in fnCallSetEPubDir, still gets its own element.
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) request += u"</string><string>";
    request += args[i];
  }
  return request + u"</string></arguments></invoke>";
}

// The movie's reply to CallFunction is not kept; every fnCall method here sends and forgets.
void CqTamsoViewerDlg::fnInvoke(CqFlashCtrl& movie, std::u16string_view name, const std::vector<std::u16string>& args,
                                bool emptyArguments) {
  movie.CallFunction(fnInvokeRequest(name, args, emptyArguments));
}

// Creates the control only on the first call. The id depends on which object is passed: the title
// bar gets kIdTitleBar and any other movie gets kIdMovieInPlace, the only id that OnFlashCall acts
// on.
bool CqTamsoViewerDlg::fnEnsureMovie(CqFlashCtrl& movie, int height) {
  if (movie.fnIsCreated()) return true;
  const int id = &movie == &m_flashTitleBar ? kIdTitleBar : kIdMovieInPlace;
  return movie.fnCreate({0, 0, m_nBaseWidth, height}, this, id, true);
}

// The library movie is loaded only if its control exists, but the language is sent either way
// because fnCallSetLanguage skips controls that were not created.
void CqTamsoViewerDlg::fnLoadMainMovie() {
  if (m_flashLibrary.fnIsCreated()) m_flashLibrary.SetMovie(theApp.fnGetPath(kPathMovies) + u"TamsoViewer.tv");
  fnCallSetLanguage();
}

// Exactly one of the three view flags is set. fnCallSetLanguage and fnCallUpdateDownloadDisplay
// read these flags to choose their target. The movie file is loaded only once; later calls only
// switch the flags and resend the language.
void CqTamsoViewerDlg::fnShowView1() {
  CqEventLoop::fnGet().fnSleep(0);
  m_bReaderView = 1, m_bReaderAS3View = 0, m_bEpubView = 0;
  if (!m_bReaderLoaded) {
    m_flashReader.SetMovie(theApp.fnGetPath(kPathMovies) + u"TamsoViewer1.tv");
    m_bReaderLoaded = 1;
  }
  fnCallSetLanguage();
}

void CqTamsoViewerDlg::fnShowView3() {
  CqEventLoop::fnGet().fnSleep(0);
  m_bReaderView = 0, m_bReaderAS3View = 1, m_bEpubView = 0;
  if (!m_bReaderAS3Loaded) {
    m_flashReaderAS3.SetMovie(theApp.fnGetPath(kPathMovies) + u"TamsoViewer3.tv");
    m_bReaderAS3Loaded = 1;
  }
  fnCallSetLanguage();
}

void CqTamsoViewerDlg::fnShowViewEpub() {
  CqEventLoop::fnGet().fnSleep(0);
  m_bReaderView = 0, m_bReaderAS3View = 0, m_bEpubView = 1;
  if (!m_bEpubLoaded) {
    m_flashEpub.SetMovie(theApp.fnGetPath(kPathMovies) + u"TamsoViewere.tv");
    m_bEpubLoaded = 1;
  }
  fnCallSetLanguage();
}

// Option 0 maps to "TC" and app language 1, option 2 maps to "SC" and 2, and any other value maps
// to "EN" and 0; for example, option 5 gives "EN" and 0.
void CqTamsoViewerDlg::fnCallSetLanguage() {
  const int option = theApp.m_nDefaultLanguage;
  const std::u16string code = option == 0 ? u"TC" : option == 2 ? u"SC" : u"EN";
  theApp.fnSetLanguage(option == 0 ? 1 : option == 2 ? 2 : 0);
  // Only the current reader view gets the code. The MagLoader reader is used when neither the AS3
  // flag nor the EPUB flag is set, and it gets a frame label such as SetResourceSC instead of an
  // invoke.
  if (m_bReaderAS3View) {
    if (m_flashReaderAS3.fnIsCreated()) fnInvoke(m_flashReaderAS3, u"fnSetLanguage", {code});
  } else if (m_bEpubView) {
    if (m_flashEpub.fnIsCreated()) fnInvoke(m_flashEpub, u"fnSetLanguageEPub", {code});
  } else if (m_flashReader.fnIsCreated()) {
    m_flashReader.TPlay(u"SetResource" + code);
  }
  if (m_flashLibrary.fnIsCreated()) fnInvoke(m_flashLibrary, u"fnSetLanguage", {code});
  fnSetLanguageCode();
}

// Does nothing outside library mode. The reader's variables are set before Refresh_Download plays
// so that the label can read them.
void CqTamsoViewerDlg::fnCallUpdateDownloadDisplay(const std::u16string& bookId, const std::u16string& rate) {
  if (!m_bLibraryMode) return;
  if (m_flashLibrary.fnIsCreated()) fnInvoke(m_flashLibrary, u"fnUpdateDownloadDisplay", {bookId, rate});
  if (!m_bReaderAS3View && !m_bEpubView && m_flashReader.fnIsCreated()) {
    m_flashReader.SetVariable(u"m_strLoadID", bookId);
    m_flashReader.SetVariable(u"m_nLoadRate", rate);
    m_flashReader.TPlay(u"Refresh_Download");
  }
}

void CqTamsoViewerDlg::fnCallLoadBookshelf() {
  if (m_flashLibrary.fnIsCreated()) fnInvoke(m_flashLibrary, u"fnLoadBookshelf", {});
}

void CqTamsoViewerDlg::fnCallShowMessageBox(const std::u16string& text1, const std::u16string& text2) {
  if (m_flashLibrary.fnIsCreated()) fnInvoke(m_flashLibrary, u"fnShowMessageBox", {text1, text2});
}

void CqTamsoViewerDlg::fnCallSetEPubDir(const std::u16string& folder) {
  if (m_flashEpub.fnIsCreated()) fnInvoke(m_flashEpub, u"fnSetEPubDir", {folder, u""});
}

void CqTamsoViewerDlg::fnCallSetViewSize(int width, int height) {
  // The EPUB movie gets the client size less 290 in width and 140 in height; a 1024 by 768 client
  // sends "734", "628" and "tamso".
  if (m_flashEpub.fnIsCreated()) fnInvoke(m_flashEpub, u"fnSetViewSize", {fnSigned(width - 290), fnSigned(height - 140), u"tamso"});
}

// The first argument is ignored. The list path is always the bookshelf folder followed by
// CouldBook.xml, and it is sent only when send is true.
void CqTamsoViewerDlg::fnCallSetCouldBookList(const std::u16string& unused, bool send) {
  (void)unused;
  if (send && m_flashLibrary.fnIsCreated())
    fnInvoke(m_flashLibrary, u"fnSetCouldBookList", {theApp.fnGetPath(kPathBookshelf) + u"CouldBook" + u".xml"});
}

// An empty path returns false with nothing traced or written. The trace comes before the write, so
// the transcript shows the command even when the write fails.
bool CqTamsoViewerDlg::fnWriteCommandText(const std::u16string& path, const std::u16string& text) {
  if (path.empty()) return false;
  // The movies read this file: the driver's transcript shows what they get.
  CqDriver::fnTrace("file " + fnDriverQuote(CqDriver::fnFolderText(path)) + " " + fnDriverQuote(CqDriver::fnFolderText(u"command=" + text)));
  // The file holds a U+FEFF mark followed by command= and the text, stored as UTF-16 little-endian
  // with the low byte of each unit first. The mark becomes FF FE and 'c' becomes 63 00, so the
  // byte count is twice the unit count.
  const std::u16string content = u"\uFEFFcommand=" + text;
  std::vector<uint8_t> bytes;
  bytes.reserve(content.size() * 2);
  for (char16_t c : content) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return fnWriteFileAtomic(fs::path(path), bytes);
}

// The target is the application's command file path. On failure the method returns false after
// closing any progress window.
bool CqTamsoViewerDlg::fnWriteCommandFile(const std::u16string& text) {
  if (fnWriteCommandText(theApp.fnGetFilePath(kFileCommand), text)) return true;
  // The caller still sends its label or invoke; the progress window goes.
  fnCloseProgress();
  return false;
}

// The box is modal, so this returns only after it closes; other movie commands can arrive while it
// is open.
void CqTamsoViewerDlg::fnShowMessage(const std::u16string& text) {
  CqErrorMeaasgeBox box(text, this);
  box.DoModal();
}

void CqTamsoViewerDlg::fnOnFlashCall() {
  // Only the MagLoader reader is asked, and it gets an empty arguments element.
  if (m_flashReader.fnIsCreated()) fnInvoke(m_flashReader, u"fnGetSaveDrawAndText", {}, true);
}
