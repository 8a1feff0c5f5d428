// Construction, initialisation and shut-down of the main dialog, its
// temporary files and the window messages of the frame itself.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/App.h"
#include "app/AboutDlg.h"
#include "app/LibraryChange.h"
#include "app/Splash.h"
#include "app/TamsoViewerDlg.h"
#include "library/EpubBook.h"
#include "net/ServiceRequest.h"
#include "net/SingleBookData.h"
#include "platform/Driver.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Menu.h"
#include "platform/MessageBox.h"
#include "platform/Screen.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/ToolTip.h"
#include "platform/Http.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxTempEntries = 10001;
constexpr std::u16string_view kFlashDownloadPage = u"http://get.adobe.com/flashplayer/";


}  // namespace

CqTamsoViewerDlg::CqTamsoViewerDlg(bool serviceMode, bool bhoUrlMode, bool openFile, const std::u16string& path,
                                   CqWnd* parent)
    : CqDialog(parent, u"", {0, 0, 1024, 730}) {
  m_bServiceMode = serviceMode;
  m_bBhoUrlMode = bhoUrlMode;
  m_bOpenFileAtStart = openFile;
  m_strStartFile = path;
  m_bMayShow = serviceMode ? 0 : 1;
  m_bFirstRun = theApp.fnLoadUserData() ? 0 : 1;
  fnApplyInstallLanguage();
  fnSetLanguageCode();
}

CqTamsoViewerDlg::CqTamsoViewerDlg(CqWnd* parent) : CqTamsoViewerDlg(false, false, false, {}, parent) {}

CqTamsoViewerDlg::~CqTamsoViewerDlg() {
  // The shut-down must run with this object whole.
  DestroyWindow();
  fnStopPageThreads();
  // A dialog whose window never existed made its page list on demand.
  fnDeletePageDownloadList();
}

void CqTamsoViewerDlg::fnApplyInstallLanguage() {
  const std::u16string folder = theApp.fnGetPath(kPathData);
  if (folder.empty()) return;
  const std::pair<const char16_t*, int> markers[] = {
      {u"Readme_EN.txt", 1}, {u"Readme_TC.txt", 0}, {u"Readme_SC.txt", 2}};
  for (const auto& [name, language] : markers) {
    const fs::path marker(folder + name);
    if (!fnFileExists(marker)) continue;
    theApp.m_nDefaultLanguage = language;
    fnDeleteFile(marker);
    return;
  }
}

void CqTamsoViewerDlg::fnSetLanguageCode() {
  switch (theApp.m_nUiLanguage) {
    case 0: m_strLangCode = u"EN"; break;
    case 1: m_strLangCode = u"TC"; break;
    case 2: m_strLangCode = u"SC"; break;
    default: break;
  }
}

void CqTamsoViewerDlg::fnSetTempPath() {
  try {
    m_strTempPath = fnGetTempFolder().u16string() + u"/";
  } catch (const std::exception&) {
    m_strTempPath.clear();
  }
  m_strTempPathShort = m_strTempPath;  // paths have no short form here
}

bool CqTamsoViewerDlg::OnInitDialog() {
  CqDialog::OnInitDialog();
  // The workers' messages come to this window.
  CqEventLoop::fnGet().fnSetMainWindow(fnGetSafeHwnd());
  fnAddDriveLines();
  // The controls of the dialog's template.
  m_flashTitleBar.fnCreate({0, 0, 0, 0}, this, kIdTitleBar);
  m_webBrowser.fnCreate({0, 0, 0, 0}, this, kIdWebBrowser, false);
  m_flashReader.fnCreate({0, 0, 0, 0}, this, kIdReader);
  m_flashLibrary.fnCreate({0, 0, 0, 0}, this, kIdLibrary);
  m_flashReaderAS3.fnCreate({0, 0, 0, 0}, this, kIdReaderAS3);
  m_flashEpub.fnCreate({0, 0, 0, 0}, this, kIdEpub);
  fnEnableToolTips(*this);

  const std::u16string about = theApp.fnLoadLangString(178);
  if (CqMenu* menu = fnGetSystemMenu(*this); menu && !about.empty()) {
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, kSysCmdAbout, about);
  }

  CSplashWnd::ShowSplashScreen(3000, 232, this);
  fnDeleteTempSwapFiles();
  // What an earlier run, killed half-way, left of a change of the library.
  CqLibraryChange::fnSettleUnfinished(*this);
  m_hRestoreThread = m_hNextPageThread = kNoThread;

  // The control reports its major version (older ones in the high 16 bits).
  const long version = m_flashReader.FlashVersion();
  const long major = version >= 0x10000 ? version >> 16 : version;
  if (major < 10) {
    fnMessageBox(theApp.fnLoadLangString(255), MB_OK);
    fnShellExecute(std::u16string(kFlashDownloadPage), true);
    CqDialog::EndDialog(IDCANCEL);
    return false;
  }

  if (fnGetTotalPhysicalMemory() / 1048576 < 1000) m_bFlipCapable = 0;
  if (m_bFirstRun && !m_bFlipCapable) theApp.m_bFlipEffect = 0;

  m_bNormalWindow = 0;
  fnMoveWindow(fnGetWorkArea());
  m_bMaximized = 1;

  if (!m_bServiceMode) {
    fnCreateTitleBar(true);
    fnOnFrameCommand(u"MN_TAMSO_HOME", u"");
    fnOnWindowCommand(u"MN_TAMSO_HOME", u"");
  }
  fnShowWindow(SW_SHOW);
  fnSetTimer(3006, 1000);
  fnSetTimer(3007, 180000);
  fnInternetSetMaxConnectionsPerServer(50);
  fnSetWindowText(u"TamsoViewer");

  if (m_bBhoUrlMode) {
    m_arrPendingListKept.clear();  // no pending list is added on this start
    fnOnOpenBhoUrl();
    return true;
  }
  {
    // The requests on the way to the dialog share one timeout: a service
    // that trickles every answer holds start-up once.
    const CqSharedDeadline deadline(CqServiceSettings::fnLoad().m_nRequestTimeoutMs);
    struct CqEnd {
      const CqSharedDeadline*& m_pDeadline;
      ~CqEnd() { m_pDeadline = nullptr; }
    } end{m_pRequestDeadline};
    m_pRequestDeadline = &deadline;
    fnQueryViewerVersion();
    fnGetLogServiceUrl();
  }
  fnAddUsageLog(u"O", u"");
  fnWritePathKey();
  fnSetTempPath();
  fnInitPersonalBookshelves();
  m_nLastRequestedPage = -1;
  fnCreatePageDownloadList();
  // Starting the engine loads it and its data: it waits until speech is
  // first needed (fnSpeechReady); the engine's answer is the same then.
  m_bTtsDeferred = 1;
  fnCheckRegistryCipher();
  if (m_bOpenFileAtStart) {
    fnSetTimer(3019, 3000);
  } else {
    fnSetTimer(3017, 3000);
    fnSetTimer(3018, 5000);
    fnAddPendingBooksDat();
    fnAddPendingBooksTxt();
    fnImportPromoPackage();
  }
  // What a killed pending list kept counts for that list only.
  m_arrPendingListKept.clear();
  fnStartDeviceDetection();
  fnCallHasCorvane();
  return true;
}

void CqTamsoViewerDlg::OnDestroy() {
  m_pDriveLines.reset();
  if (m_bEpubView) fnCloseEpub();
  const bool publicComputer = theApp.fnIsPublicComputer();
  CqBookshelfMngr& shelf = theApp.m_BookshelfMngr;
  if (publicComputer)
    shelf.fnDeleteAllBooks();
  else
    shelf.fnCleanupAllBooks();
  fnSavePersonalShelves();
  fnTempCleanup();
  fnDeletePageDownloadList();
  if (publicComputer) fnDeleteFile(theApp.fnGetFsPath(kPathBookshelf) / "Dl.dat");
  // No fixed wait for the page threads: they are stopped and joined below,
  // once the user's data is saved.
  theApp.m_nLastPage = m_nCurrentPage;
  fnAddUsageLog(u"X", u"");
  fnSaveReadingRecord();
  theApp.fnSaveUserData();
  fnStopPageThreads();
  m_arrDownloads.clear();  // each download stops and joins its worker
  fnCloseProgress();
  m_pSingleBook.reset();
  m_pEpubBook.reset();
  if (CqEventLoop::fnGet().fnGetMainWindow() == fnGetSafeHwnd()) CqEventLoop::fnGet().fnSetMainWindow(CqHwnd::none);
  CqDialog::OnDestroy();
}

// ---------------------------------------------------------- temporary files

namespace {

// The entries of the temporary folder that match the pattern (at most
// 10,001 visited), folders and files apart.
void fnFindTemp(const char* pattern, std::vector<fs::path>& folders, std::vector<fs::path>& files) {
  fs::path folder;
  try {
    folder = fnGetTempFolder();
  } catch (const std::exception&) {
    return;
  }
  CqFileFind find;
  size_t visited = 0;
  for (bool more = find.fnFindFile(folder / pattern); more && visited < kMaxTempEntries;
       more = find.fnFindNextFile(), ++visited)
    (find.fnIsDirectory() ? folders : files).push_back(find.fnGetFilePath());
}

// Removes what copies and saves of a run killed half-way left in the
// program's own folders (once a start: the saves themselves never look),
// and the work copies of books handed over by path.
void fnRemoveInterruptedWork() {
  // A book's own file that happens to look like a leftover stays.
  const CqBookshelfMngr& catalogue = theApp.m_BookshelfMngr;
  auto fnBookFile = [&](std::string_view name) { return catalogue.fnIsFileOfOtherBook(fnUtf8ToUtf16(name), {}); };
  std::vector<fs::path> done;
  for (int index : {kPathData, kPathBookshelf, kPathMovies}) {
    if (theApp.fnGetPath(index).empty()) continue;
    const fs::path folder = theApp.fnGetFsPath(index);
    if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
    done.push_back(folder);
    fnRemoveLeftovers(folder, index == kPathBookshelf ? std::function<bool(std::string_view)>(fnBookFile) : nullptr);
  }
  // The layer's own folders: its settings (profile files) and its state
  // (the registry store), saved the same way.
  try {
    fnRemoveLeftovers(fnGetWindowsFolder());
    fnRemoveLeftovers(fnGetStateFolder());
  } catch (const std::exception&) {
    // A folder the layer refuses is left alone.
  }
  // The work copies of a book handed over by path: a package's, which that
  // hand-off always removes, and a publication's, which it leaves (a whole
  // copy of the book, read by nothing once the book is stored).
  if (!theApp.fnGetPath(kPathBookshelf).empty()) {
    for (const char* name : {".tmptmb", ".tmpEPub"}) {
      const fs::path work = theApp.fnGetFsPath(kPathBookshelf) / name;
      fnSetFileAttributes(work, kFileAttributeNormal);
      fnDeleteFile(work);
    }
  }
}

void fnDeleteNormalFiles(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    fnSetFileAttributes(file, kFileAttributeNormal);
    CqEventLoop::fnGet().fnSleep(0);
    fnDeleteFile(file);
  }
}

}  // namespace

void CqTamsoViewerDlg::fnDeleteTempSwapFiles() {
  std::vector<fs::path> folders, files;
  fnFindTemp("~qd*.tmp", folders, files);
  fnDeleteNormalFiles(files);
  fnRemoveInterruptedWork();
}

void CqTamsoViewerDlg::fnTempCleanup() {
  std::vector<fs::path> folders, files;
  fnFindTemp("~qd*", folders, files);
  for (const fs::path& sub : folders) {
    fnDeleteDirectory(sub);
    fnRemoveDirectory(sub);
  }
  fnDeleteNormalFiles(files);
  for (const fs::path& sub : folders) fnRemoveDirectory(sub);
}

void CqTamsoViewerDlg::fnDeleteDirectory(const fs::path& folder) {
  // Links are removed as entries, never followed.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fnDeleteDirectory(path);
      fnRemoveDirectory(path);
    } else {
      fnSetFileAttributes(path, kFileAttributeNormal);
      CqEventLoop::fnGet().fnSleep(0);
      fs::remove(path, ec);
    }
  }
}

void CqTamsoViewerDlg::fnShowNormal() {
  m_bMinimized = 0;
  fnShowWindow(SW_SHOWNORMAL);
}

// ---------------------------------------------------------- window messages

intptr_t CqTamsoViewerDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto point = [lParam] {
    return CqPoint{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
  };
  switch (message) {
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<uint32_t>(wParam), point()); break;
    case WM_LBUTTONUP: OnLButtonUp(static_cast<uint32_t>(wParam), point()); break;
    case WM_MOUSEMOVE:
      if (!OnMouseMove(static_cast<uint32_t>(wParam), point())) return 0;
      break;
    case WM_NCHITTEST: return kHitCaption;
    case WM_PAGE_DOWNLOADED: fnOnPageDownloaded(wParam, lParam); return 0;
    case WM_SPEECH_END: fnOnSpeechEnd(wParam, lParam); return 0;
    case WM_APP: fnPumpSpeechEvents(); return 1;
    case WM_DEVICECHANGE: fnOnDeviceChange(wParam, lParam); return 1;
    default: break;
  }
  return CqDialog::WindowProc(message, wParam, lParam);
}

bool CqTamsoViewerDlg::PreTranslateMessage(const CqMsg& msg) {
  // The dialog's keys: Enter never ends it; Esc is its cancel, which only
  // leaves full screen (OnCancel).
  if (msg.m_nMessage == WM_KEYDOWN && msg.m_wParam == VK_ESCAPE) {
    OnCancel();
    return true;
  }
  if ((msg.m_nMessage == WM_KEYDOWN || msg.m_nMessage == WM_KEYUP) && msg.m_wParam == VK_RETURN) return false;
  return CqDialog::PreTranslateMessage(msg);
}

bool CqTamsoViewerDlg::OnCommand(uintptr_t wParam, intptr_t lParam) {
  switch (fnLoWord(wParam)) {
    case kCmdOpenBhoUrl: fnOnOpenBhoUrl(); return true;
    case kCmdDeleteBookmark: fnOnDeleteBookmark(); return true;
    case kCmdOpenFile: fnOnFileOpen(); return true;
    default: return CqDialog::OnCommand(wParam, lParam);
  }
}

void CqTamsoViewerDlg::OnSysCommand(uint32_t id, intptr_t lParam) {
  if ((id & 0xFFF0) == kSysCmdAbout) {
    CAboutDlg about(this);
    about.DoModal();
    return;
  }
  if ((id & 0xFFF0) == SC_CLOSE) {
    // Exactly as the movies' exit button.
    if (!fnOnFrameCommand(u"MN_EXIT", u"")) fnOnWindowCommand(u"MN_EXIT", u"");
    return;
  }
  CqDialog::OnSysCommand(id, lParam);
}

void CqTamsoViewerDlg::OnWindowPosChanging(CqWindowPos& pos) {
  m_bDragArmed = 0;
  if (!m_bMayShow) pos.m_nFlags &= ~SWP_SHOWWINDOW;
  CqDialog::OnWindowPosChanging(pos);
}

void CqTamsoViewerDlg::OnLButtonDown(uint32_t flags, CqPoint point) {
  m_nDragFlags = flags;
  m_ptDrag = point;
  // An armed press starts a move of the window by its caption; no mouse is
  // followed while it moves, so the drag ends with the press.
  if (m_bDragArmed == 1) fnSendMessage(WM_SYSCOMMAND, kScMoveCaption, 0);
}

void CqTamsoViewerDlg::OnLButtonUp(uint32_t flags, CqPoint point) {
  (void)flags, (void)point;
  m_bDragArmed = 0;
}

bool CqTamsoViewerDlg::OnMouseMove(uint32_t flags, CqPoint point) {
  (void)flags;
  if (!m_bAspectResize) return true;
  const double sx = static_cast<double>(point.x) / m_nBaseWidth, sy = static_cast<double>(point.y) / m_nBaseHeight;
  const double scale = sx < sy ? sx : sy;
  const int width = static_cast<int>(m_nBaseWidth * scale), height = static_cast<int>(m_nBaseHeight * scale);
  if (width < 300 || height < 300) return false;
  const CqRect r = fnGetWindowRect();
  fnMoveWindow(r.left, r.top, width, height);
  return true;
}
