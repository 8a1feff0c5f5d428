// The main dialog of the viewer: the borderless window that hosts the
// movies (library, two readers, title bar, EPUB reader) and the web panel,
// dispatches the movies' commands through their chains, runs the timers and
// owns almost all viewer state. The application object runs it modally; the
// program ends with it.
//
// Its members live in files by area:
//   TamsoViewerDlgStartup.cpp   construction, initialisation, shut-down,
//                               temporary files, the frame's window messages
//   TamsoViewerDlgTimers.cpp    the timers and the download-progress ticks
//   TamsoViewerDlgBridge.cpp    loading movies and talking to them, the
//                               command file, the message box
//   TamsoViewerDlgDispatch.cpp  the controls' events and the command chains
//   TamsoViewerDlgViews.cpp     frame and window commands, views, layouts
//   TamsoViewerDlgHelpers.cpp   progress window, temporary names, shell
// and the service section's files: ...Service.cpp (requests and coding),
// ...SignIn.cpp, ...Records.cpp, ...UsageLog.cpp, ...Update.cpp, with their
// seams in ...Seams.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/CopyAhead.h"
#include "app/DetectCorvane.h"
#include "app/DictDlg.h"
#include "app/FlashCtrl.h"
#include "app/ProgressWnd.h"
#include "library/Annotations.h"
#include "app/TTS.h"
#include "library/BookshelfMngr.h"
#include "library/PersonalBookshelf.h"
#include "net/DownloadThread.h"
#include "platform/EventSink.h"
#include "platform/WebCtrl.h"
#include "platform/Window.h"

class CqLibraryChange;
class CqSingleBookData;
class CqSinglePageDownloadBookData;
class CqSinglePageDownloadMngr;
class CqSharedDeadline;
class CqEpubBook;
class CqExchangeFile;
class CqScopedDriverLines;
struct CqToolInfo;

// Control ids of the main dialog.
enum : int {
  kIdTitleBar = 1027,
  kIdWebBrowser = 1028,
  kIdReader = 1039,
  kIdLibrary = 1040,
  kIdReaderAS3 = 1041,
  kIdEpub = 1043,
  kIdMovieInPlace = 1019,  // a movie control created in place of a missing one
};

// Commands and messages the dialog answers.
inline constexpr uint16_t kCmdOpenBhoUrl = 32776;     // the browser hand-off
inline constexpr uint16_t kCmdDeleteBookmark = 32777;
inline constexpr uint16_t kCmdOpenFile = 32787;       // a second copy's book
inline constexpr uint32_t kSysCmdAbout = 16;
inline constexpr uint32_t WM_PAGE_DOWNLOADED = WM_USER + 2;
inline constexpr uint32_t WM_SPEECH_END = WM_USER + 5;
inline constexpr intptr_t kHitCaption = 2;           // HTCAPTION
inline constexpr uint32_t kScMoveCaption = 0xF012;   // SC_MOVE | HTCAPTION

// The view modes of fnSetViewMode.
enum : int {
  kViewLibrary = 0,
  kViewCalendar = 1,
  kViewDownloads = 2,
  kViewReader = 3,
  kViewReaderAS3 = 4,
  kViewEpub = 5,
  kViewWeb = 6,
};

// A thread handle of page delivery; kNoThread when no thread runs.
using CqThreadHandle = intptr_t;
inline constexpr CqThreadHandle kNoThread = -1;

class CqTamsoViewerDlg : public CqDialog, public CqEventSink {
 public:
  // A command link: (command word, arguments) -> nonzero when it took it.
  using FnLink = int (CqTamsoViewerDlg::*)(const std::u16string&, const std::u16string&);

  CqTamsoViewerDlg(bool serviceMode, bool bhoUrlMode, bool openFile, const std::u16string& path,
                   CqWnd* parent = nullptr);
  explicit CqTamsoViewerDlg(CqWnd* parent = nullptr);
  ~CqTamsoViewerDlg() override;

  // ======================================================================
  // Lifecycle (TamsoViewerDlgStartup.cpp)
  // ======================================================================
  bool OnInitDialog() override;
  void OnDestroy() override;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool PreTranslateMessage(const CqMsg& msg) override;
  bool OnCommand(uintptr_t wParam, intptr_t lParam) override;
  void OnSysCommand(uint32_t id, intptr_t lParam) override;
  void OnWindowPosChanging(CqWindowPos& pos) override;
  void OnLButtonDown(uint32_t flags, CqPoint point);
  void OnLButtonUp(uint32_t flags, CqPoint point);
  // False when the message is to be dropped (no default handling).
  bool OnMouseMove(uint32_t flags, CqPoint point);

  void fnApplyInstallLanguage();
  void fnSetLanguageCode();
  void fnSetTempPath();
  void fnDeleteTempSwapFiles();
  void fnTempCleanup();
  void fnDeleteDirectory(const std::filesystem::path& folder);
  void fnShowNormal();

  // ======================================================================
  // Timers (TamsoViewerDlgTimers.cpp)
  // ======================================================================
  void OnTimer(uintptr_t id) override;
  void fnOnBookDownloadTimer();  // 3010
  void fnOnPageDownloadTimer();  // 3014 (its page-store steps are a seam)

  // ======================================================================
  // Movie bridge (TamsoViewerDlgBridge.cpp)
  // ======================================================================
  // An invoke request: the function's name and its text arguments, inserted
  // as they are. `emptyArguments` picks the form with an empty arguments
  // element when there are none.
  static std::u16string fnInvokeRequest(std::u16string_view name, const std::vector<std::u16string>& args,
                                        bool emptyArguments = false);
  void fnInvoke(CqFlashCtrl& movie, std::u16string_view name, const std::vector<std::u16string>& args,
                bool emptyArguments = false);
  void fnLoadMainMovie();
  void fnShowView1();
  void fnShowView3();
  void fnShowViewEpub();
  void fnCallSetLanguage();
  void fnCallUpdateDownloadDisplay(const std::u16string& bookId, const std::u16string& rate);
  void fnCallLoadBookshelf();
  void fnCallShowMessageBox(const std::u16string& text1, const std::u16string& text2);
  void fnCallSetEPubDir(const std::u16string& folder);
  void fnCallSetViewSize(int width, int height);
  void fnCallSetCouldBookList(const std::u16string& unused, bool send);
  // Writes "command=" and the text to Command.dat for the movie that is
  // told to read it next. False when the file could not be written.
  bool fnWriteCommandFile(const std::u16string& text);
  // The command file's form: U+FEFF, "command=" and the text, UTF-16LE,
  // written whole (beside the old file, then renamed over it).
  static bool fnWriteCommandText(const std::u16string& path, const std::u16string& text);
  // The movie control with that id, creating it in place (id 1019) when it
  // has no window and `create` is set.
  bool fnEnsureMovie(CqFlashCtrl& movie, int height = 730);
  void fnOnFlashCall();

  // ======================================================================
  // Command dispatch (TamsoViewerDlgDispatch.cpp)
  // ======================================================================
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override;
  void OnFlashCall(int nCtrlId, const std::u16string& request) override;
  void OnBeforeNavigate2(int nCtrlId, const std::u16string& url, const std::u16string& headers,
                         const std::vector<uint8_t>& postData, bool& cancel) override;
  void OnNavigateError(int nCtrlId, const std::u16string& url, int statusCode, bool& cancel) override;
  // Each movie's handler: the index of the link in its chain that took the
  // command, kToStatistics when it went to the statistics parser,
  // kDropped when nothing took it.
  static constexpr int kDropped = -1;
  static constexpr int kToStatistics = -2;
  int fnOnFSCommandLibrary(const std::u16string& command, const std::u16string& args);
  int fnOnFSCommandMagLoader(const std::u16string& command, const std::u16string& args);
  int fnOnFSCommandReaderAS3(const std::u16string& command, const std::u16string& args);
  int fnOnFSCommandEpub(const std::u16string& command, const std::u16string& args);
  int fnOnFSCommandTitleBar(const std::u16string& command, const std::u16string& args);
  // Offers the command to the links in turn; the index of the one that took
  // it, or kDropped.
  int fnRunChain(const std::vector<FnLink>& links, const std::u16string& command, const std::u16string& args);
  // Library, MagLoader and AS3 chains: what no link takes and does not
  // begin with "MN" goes to the statistics parser.
  int fnRunChainWithStatistics(const std::vector<FnLink>& links, const std::u16string& command,
                               const std::u16string& args);
  int fnOnDebugCommand(const std::u16string& command, const std::u16string& args);
  static void fnSplitFlashArgs(std::u16string text, char16_t delimiter, std::vector<std::u16string>& pieces);
  // Link adapters for the links that take a start page (0 in the chains).
  int fnReaderLink(const std::u16string& command, const std::u16string& args);
  int fnReaderAS3Link(const std::u16string& command, const std::u16string& args);
  int fnEpubLink(const std::u16string& command, const std::u16string& args);

  // ======================================================================
  // Frame, window and view commands (TamsoViewerDlgViews.cpp)
  // ======================================================================
  int fnOnFrameCommand(const std::u16string& command, const std::u16string& args);
  int fnOnWindowCommand(const std::u16string& command, const std::u16string& args);
  void fnSetViewMode(int mode);
  void fnCreateTitleBar(bool show);
  void fnLayoutMagLoaderView(bool show);
  void fnLayoutAS3View(bool show);
  void fnCloseBook();
  void fnPlayFrameAnimation(const std::u16string& name, int followUp);
  void fnMaximizeOrRestore();
  void fnToggleFullScreen();
  void OnCancel() override;
  void OnSize(uint32_t type, int cx, int cy) override;
  // Moves a movie (only when it has a window); "0" is 0, 0, 0 x 0.
  static void fnPlace(CqWnd& control, int x, int y, int cx, int cy);
  void fnCenterAtBaseSize();
  void fnPlaceTitleBar();
  // Loads the title bar (making it when missing) and places it; false when
  // it has no window.
  bool fnShowTitleBar();
  void fnGiveReaderRead();

  // ======================================================================
  // Helpers (TamsoViewerDlgHelpers.cpp)
  // ======================================================================
  void fnShowProgress(const std::u16string& caption, const std::u16string& text, int lower, int upper);
  bool fnStepProgress();
  // fnCloseProgress: see the service section's seams.
  static std::filesystem::path fnGetTempFileName(const std::filesystem::path& folder, std::string_view prefix);
  static void fnShellOpen(const std::u16string& path, const std::u16string& parameters);
  static bool fnIsGuid(std::u16string_view text);
  static void fnShellExecute(const std::u16string& target, bool useBrowser);

  // ======================================================================
  // Command links and members of the other areas: each is declared here
  // and defined in its area's file.
  // ======================================================================
  int fnOnReaderCommand(const std::u16string& command, const std::u16string& args, int startPage);
  int fnOnReaderCommandAS3(const std::u16string& command, const std::u16string& args, int startPage);
  int fnOnTmeBookCommand(const std::u16string& command, const std::u16string& args, int startPage);
  int fnOnEpubCommand(const std::u16string& command, const std::u16string& args, int startPage);
  int fnOnLibraryCommand(const std::u16string& command, const std::u16string& args);
  int fnOnDownloadViewCommand(const std::u16string& command, const std::u16string& args);
  int fnOnRecordCommand(const std::u16string& command, const std::u16string& args);
  int fnOnImportExportCommand(const std::u16string& command, const std::u16string& args);
  int fnOnBookmarkCommand(const std::u16string& command, const std::u16string& args);
  int fnOnCalendarCommand(const std::u16string& command, const std::u16string& args);
  int fnOnAnnotationCommand(const std::u16string& command, const std::u16string& args);
  int fnOnTTSCommand(const std::u16string& command, const std::u16string& args);
  // The frame words of tooltips, options and reading tips.
  void fnOnTooltipFrameCommand(const std::u16string& command, const std::u16string& args);
  // Timer 2005: the tooltip's five seconds are over.
  void fnOnTooltipTimeout();
  void fnParseStatisticsEvent(const std::u16string& event);
  void fnResetStatistics();
  void fnSaveReadingRecord();
  void fnStopSpeech();
  bool fnInitSpeech();
  void fnCloseEpub();
  void fnShowEpubView(bool show);
  void fnLayoutBrowser(bool show, const std::u16string& address);
  void fnInitPersonalBookshelves();
  void fnSavePersonalShelves();
  void fnAddPendingBooksDat();
  void fnAddPendingBooksTxt();
  void fnImportPromoPackage();
  void fnStartDeviceDetection();
  void fnCallHasCorvane();
  void fnOpenFileByPath(const std::u16string& path);
  void fnOnOpenBhoUrl();
  void fnOnFileOpen();
  void fnOnDeleteBookmark();
  void fnOnPageDownloaded(uintptr_t wParam, intptr_t lParam);
  void fnOnSpeechEnd(uintptr_t wParam, intptr_t lParam);
  void fnOnDeviceChange(uintptr_t wParam, intptr_t lParam);
  void fnUpdateShelfDownloadProgress();
  bool fnImportBookPackage(const std::u16string& path, std::u16string& outName, bool headerOnly);
  std::u16string fnOpenBookPackage(const std::u16string& workName, int mode);
  void fnCreatePageDownloadList();
  void fnDeletePageDownloadList();
  void fnResumeAllPageDownloads();
  bool fnIsPageStoreReady();
  void fnStartNextPageThread();
  void fnStopPageThreads();
  void fnPageDownloadStep();
  // The keep-alive request of timer 3012 (book services): true when the
  // service answered "220 OK".
  bool fnKeepAlive();

  // ======================================================================
  // Service section: requests, sign-in, registry records, usage log and
  // the update check. Everything here runs on the interface thread and
  // blocks it for the duration of each request.
  // ======================================================================

  // --- Requests (TamsoViewerDlgService.cpp) ---
  // Which entry-point bases a lookup tries.
  enum class EqServiceBases { bookAndBuiltIn, builtInOnly };
  // The coded, Base64 form of a parameter (AES-256-CBC, zero padded).
  std::u16string fnEncryptParam(const std::u16string& text) const;
  // Letters and digits stay, white space becomes "+", every other byte "%XX".
  std::u16string fnUrlEncode(const std::u16string& text) const;
  // The value of a coded answer: the deciphered text before its last "##".
  std::u16string fnDecryptAnswer(const std::u16string& coded) const;
  // A coded pair "first##second$$": fills both and returns the first.
  std::u16string fnDecryptAnswerPair(const std::u16string& coded, std::u16string& first,
                                     std::u16string& second) const;
  // Shows the message an error answer's code selects, or the answer itself.
  void fnShowServiceError(const std::u16string& answer);
  // The local time as year_month_day_hour_minute_second.
  std::u16string fnGetTimeStamp() const;
  // The entry-point lookup: asks "AccessPointAsk2.aspx?service=<name>" at
  // the bases in turn until one answers; the answer decoded (`decode`) or
  // as it came. Empty when no base answered.
  std::u16string fnLookupService(std::u16string_view service, EqServiceBases bases, bool withVersion,
                                 bool decode);
  // The same lookup at two given bases (a page store's) before the
  // built-in one.
  std::u16string fnLookupServiceAt(std::u16string_view service, const std::u16string& base1,
                                   const std::u16string& base2, bool withVersion, bool decode);

  // --- Sign-in and session (TamsoViewerDlgSignIn.cpp) ---
  // True when the user is signed in for the book; `skin` picks the sign-in
  // window's skin.
  bool fnSignIn(const std::u16string& bookId, int skin);
  // The quiet sign-in with the merchant's stored token; `merchantId` gets
  // the book's merchant whenever it was asked for.
  bool fnMuteLogin(const std::u16string& bookId, std::u16string& merchantId);
  // Fetches and stores the user id of the session.
  bool fnGetUser(const std::u16string& sessionToken, const std::u16string& bookId);
  // The book's merchant id, empty when none was received.
  std::u16string fnGetMerchant(const std::u16string& bookId);

  // --- Registry records (TamsoViewerDlgRecords.cpp) ---
  void fnWriteIDInfo(const std::u16string& userId, const std::u16string& bookId);
  void fnWriteOTPInfo(const std::u16string& sessionToken, const std::u16string& bookId);
  void fnWriteMuteOTPInfo(const std::u16string& muteToken, const std::u16string& merchantId);
  // The stored user id of the book (also taken as the current one), or "".
  std::u16string fnReadIDInfo(const std::u16string& bookId);
  // True when the stored session of the book was taken.
  bool fnReadOTPInfo(const std::u16string& bookId);
  bool fnReadMuteOTPInfo(const std::u16string& merchantId, std::u16string& muteToken);
  // The merchant's sign-in information as stored outside the program.
  std::u16string fnReadMerchant(const std::u16string& merchantId);
  void fnWritePathKey();
  void fnRegisterFileType();
  std::u16string fnReadBHOFilePath();
  // The start-up check of the record cipher: shows text 378 when the key
  // cannot be set up. True when it can.
  bool fnCheckRegistryCipher();

  // --- Usage log (TamsoViewerDlgUsageLog.cpp) ---
  void fnGetLogServiceUrl();
  void fnAddUsageLog(const std::u16string& eventCode, const std::u16string& detail);
  void fnUploadLog();

  // --- Update check (TamsoViewerDlgUpdate.cpp) ---
  void fnQueryViewerVersion();
  // Starts the installer download into the program folder and timer 3011.
  void fnStartDownload(const std::u16string& url);
  // One tick of timer 3011: offers each finished installer download.
  void fnWatchUpdateDownloads();

  // --- Data of the service section ---
  std::u16string m_strUserId;        // the signed-in user ("mid"), empty before
  std::u16string m_strSessionToken;  // the session ("otp"); "start" before sign-in
  uint8_t m_bSignInShown = 0;        // 1 while the sign-in window is up
  std::u16string m_strLogUrl;        // the log address, empty when unknown
  uint8_t m_bUsageLog = 1;           // an opened book's settings may turn it off
  // Used by the service members, owned by the rest of the dialog.
  std::u16string m_strBookId;        // the open book, empty when none
  std::u16string m_strPackageUrl1;   // the open book's two service bases
  std::u16string m_strPackageUrl2;
  std::vector<std::unique_ptr<CqDownloadThread>> m_arrUpdateDownloads;
  // The deadline start-up's requests share on the way to the dialog (null
  // otherwise): a service that trickles every answer holds start-up once,
  // not once a request.
  const CqSharedDeadline* m_pRequestDeadline = nullptr;

  // --- Seams: members of other areas that the service members call. Their
  // stand-ins live in TamsoViewerDlgSeams.cpp until those areas exist. ---
  // Shows the text modally in the viewer's message box.
  void fnShowMessage(const std::u16string& text);
  // Deletes the progress window when one is shown.
  void fnCloseProgress();
  // theApp.fnLoadLangString(id).
  std::u16string fnAppLoadLangString(int id) const;
  // theApp.m_nUiLanguage: 0 English, 1 Traditional, 2 Simplified Chinese.
  int fnAppUiLanguage() const;
  // theApp.m_bSilentSignIn.
  int& fnAppSilentSignIn();
  // theApp.m_BookshelfMngr.
  CqBookshelfMngr& fnAppCatalogue();
  // theApp.fnGetPath(0): the program folder.
  std::filesystem::path fnAppProgramFolder() const;
  // Stand-in state of the seams above (goes with them).
  CqBookshelfMngr m_seamCatalogue;
  int m_nSeamUiLanguage = 0;
  int m_nSeamSilentSignIn = 1;
  // ======================== end of service section ========================

  // ======================================================================
  // Library section: package installation (TamsoViewerDlgInstall.cpp),
  // personal shelves (TamsoViewerDlgLibrary.cpp), annotations, bookmarks
  // and the reader movies' XML files (TamsoViewerDlgAnnotations.cpp).
  // fnImportBookPackage, fnOnBookmarkCommand, fnOnAnnotationCommand,
  // fnOnDeleteBookmark and fnSavePersonalShelves are declared with the
  // seams above and defined there.
  // ======================================================================
  // --- Package installation: the version readers of "Tamso" packages and
  // the dispatcher and readers of "Tamso2" packages; arguments and result
  // as fnImportBookPackage.
  bool fnImportPackageV1(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnImportPackageV10001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnImportPackageV20001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnImportPackageV30001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnImportPackageV40001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnImportPackageV50001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnInstallFromHeader2(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnInstallHeader2V1(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnInstallHeader2V10001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnInstallHeader2V20001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnInstallHeader2V30001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnInstallHeader2V40001(const std::u16string& path, std::u16string& outName, bool headerOnly);
  bool fnInstallHeader2V50001(const std::u16string& path, std::u16string& outName, bool headerOnly);

  // --- Personal shelves ---
  // Saves the ".pbm" file, reads it back, puts the book on the shelf and
  // writes PBM.dat.
  void fnAddBookToShelfAndSave(const std::u16string& shelf, const std::u16string& bookId);
  // The bookshelf folder's ".pbm" file and the movie's PBM.dat.
  std::filesystem::path fnGetShelfFilePath() const;
  std::filesystem::path fnGetShelfListPath() const;

  // --- Annotations, bookmarks and the reader's XML files ---
  // Loads the open book's drawing and note files into the two lists.
  void fnLoadAnnotations();
  // Writes the lists to the drawing and note files of the book they were
  // loaded for; false when a file could not be written (the user was told).
  bool fnSaveAnnotations();
  // The book XML: pages from the unpacked book (TinyXML) or from the page
  // store (CqXmlDoc). True when the file was written.
  bool fnWriteBookXml(const std::u16string& path, int flipType, int flipOrder, int bookMode,
                      const std::u16string& preview);
  bool fnWriteBookXmlOnline(const std::u16string& path, int flipType, int flipOrder, int bookMode,
                            const std::u16string& preview);
  // The annotation XML of the open book (TinyXML and CqXmlDoc); the first
  // argument is not used.
  bool fnWriteNoteXml(const std::u16string& unused, const std::u16string& path);
  bool fnWriteNoteXmlAS3(const std::u16string& unused, const std::u16string& path);
  // The label of a page in the annotation XML: text 231 for "1", else
  // text 234, the page and text 237.
  std::u16string fnPageLabel(const std::u16string& page) const;
  // The decoded page paths of the open page store, in page order ("" for
  // a page without one). Seam: filled with the page store.
  std::vector<std::u16string> fnGetPageStorePaths();
  // Shows that a file of the reader's data could not be written.
  void fnReportUnsavedFile(const std::filesystem::path& path);

  // --- Data of the library section ---
  CqPersonalBookshelfList m_PersonalShelves;
  CqDrawDataList m_DrawDataList;   // the open book's drawings
  CqTextDataList m_TextDataList;   // the open book's notes
  // The bookmark the pointer is over ("id,page"); the delete-bookmark
  // command acts on it.
  std::u16string m_strBookmarkText;
  // The store's home page address, information text 6 of version-1
  // packages (setting "HomePage" of the profile's "Settings").
  std::u16string fnGetHomePageAddress() const;
  // ======================== end of library section ========================
  // Speech, device and library commands (TamsoViewerDlgSpeech.cpp,
  // TamsoViewerDlgDevice.cpp)
  // ======================================================================
  // True when the speech engine is installed; sets m_bTtsReady to it.
  bool fnIsTTSInstalled();
  // m_bTtsReady, the speech set up the first time it is needed.
  bool fnSpeechReady();
  // The page's text of a full-text file, ready for speaking.
  std::u16string fnGetSpeechText(const std::u16string& path, int page);
  // The page's text of a UTF-8 full-text file (also written to "tts.txt").
  std::u16string fnWriteSpeechTextFile(const std::u16string& path, int page);
  // WM_APP: reads the engine's queued events.
  void fnPumpSpeechEvents();
  // "MN_SEND_TO_CORVANE": copies the book's EPUB file to the e-reader.
  void fnSendToCorvane(const std::u16string& bookId);
  CqTTS m_tts;
  uint8_t m_bBookTts = 0;  // the open book offers speech (set by the reading commands)
  CqDetectCorvane m_detectCorvane;
  // ================ end of speech, device and library commands ================

  // ---- The driver's lines of the main dialog (TamsoViewerDlgDrive.cpp) ----
  // Gives the active driver, if any, the "books" line and help on the
  // controls and the words their movies send most, until OnDestroy.
  void fnAddDriveLines();
  // "books": the library's ids, kinds and titles, and the open EPUB book's
  // chapters; false for a line of other words.
  bool fnDriveBooks(const std::vector<std::string>& words);
  // A "!" line under a driver: nothing takes `command` from the control.
  static void fnNoteIgnoredCommand(int nCtrlId, const std::u16string& command);
  std::unique_ptr<CqScopedDriverLines> m_pDriveLines;
  // ---- end of the driver's lines ----

  // ---- Library, calendar and download-view commands (TamsoViewerDlgLibraryCommands.cpp,
  // TamsoViewerDlgCalendar.cpp); fnOnLibraryCommand, fnOnCalendarCommand and
  // fnOnDownloadViewCommand are declared with the seams above ----
  // "MN_DELETE": removes the book's download tasks, page store, catalogue
  // record and files, and its place on every personal shelf. The open book,
  // or one whose pages are restoring or downloading, is closed and its
  // threads end before its files go.
  void fnDeleteBook(const std::u16string& bookId);
  // "MN_BOOKSHELF" and "MN_DOWNLOADVIEW": the view, the book id they
  // name, and both page numbers back to 0.
  void fnShowViewForBook(int mode, const std::u16string& bookId);
  // "MN_LIBRARY_SEARCH" while no book is open.
  void fnRunLibrarySearch(const std::u16string& terms);
  // The help page's address for the interface language (0, 1, 2; empty for
  // any other): the help site, the page and "?" with the language's tag.
  static std::u16string fnGetHelpAddress(std::u16string_view page, int language);
  // "MN_ADD_BOOK": the files chosen in the open-file dialog go to the
  // adding members by kind; false when the dialog was cancelled.
  bool fnAddBooksFromDialog();
  // "ChangeBG" (`month` set) and "ChangeIcon": the icon file chosen for the
  // month's background or the selected date.
  void fnChooseCalendarIcon(const std::vector<std::u16string>& fields, bool month);
  // Seams: members of areas built at the same time (TamsoViewerDlgPending.cpp).
  // The library search (service search page in the search dialog); true
  // when a book was chosen, left in m_strSearchBookId and m_strSearchPage.
  bool fnSearchBooks(const std::u16string& terms);
  std::u16string m_strSearchBookId;
  std::u16string m_strSearchPage;
  // Runs the help dialog (no parent) on the address modally.
  void fnRunHelpDialog(const std::u16string& address);
  // Adding books from disk: fnAddBookFiles, fnAddPackageFile, fnAddEpubFile
  // and fnAddTmeFile are declared with the adding of books below.
  // ---- end of library, calendar and download-view commands ----

  // ======================================================================
  // Members shared by the viewer's areas
  // ======================================================================
  CqFlashCtrl m_flashLibrary;
  CqFlashCtrl m_flashReader;
  CqFlashCtrl m_flashReaderAS3;
  CqFlashCtrl m_flashTitleBar;
  CqFlashCtrl m_flashEpub;
  CqWebCtrl m_webBrowser;
  std::unique_ptr<CqProgressWnd> m_pProgressWnd;
  int m_bServiceMode = 0;
  int m_bBhoUrlMode = 0;
  int m_bMayShow = 1;
  int m_nBaseWidth = 1024;
  int m_nBaseHeight = 730;
  int m_bDragArmed = 0;
  std::u16string m_strLastViewedId;
  std::u16string m_strBookTitle;
  int m_nGotoPage = 0;
  int m_nCurrentPage = 0;
  int m_nPageCount = 0;
  uint32_t m_nDragFlags = 0;
  CqPoint m_ptDrag;
  uint8_t m_bAspectResize = 0;
  uint8_t m_bStaticPaintBook = 0;
  std::u16string m_strLangCode = u"EN";
  std::unique_ptr<CqSingleBookData> m_pSingleBook;
  CqSinglePageDownloadBookData* m_pPageStore = nullptr;
  CqSinglePageDownloadMngr* m_pPageDownloadList = nullptr;
  uint8_t m_bPackageV20001 = 0, m_bPackageV30001 = 0, m_bPackageV40001 = 0, m_bPackageV50001 = 0;
  std::u16string m_strBookXmlPath;
  uint8_t m_bTtsReady = 0;
  // Start-up leaves setting up the speech (m_bTtsReady) to its first need.
  uint8_t m_bTtsDeferred = 0;
  std::vector<std::unique_ptr<CqDownloadThread>> m_arrDownloads;
  uint8_t m_bDownloadBarShown = 0;
  uint8_t m_bFlipCapable = 1;
  uint8_t m_bOpenFileAtStart = 0;
  uint8_t m_bFirstRun = 0;
  std::u16string m_strStartFile;
  std::u16string m_strTempPath, m_strTempPathShort;
  int m_nDictWidth = 350, m_nDictHeight = 360;
  std::u16string m_strGetPageAnswer, m_strGetPageAnswer2;
  uint8_t m_bLibraryMode = 1;
  uint8_t m_bReaderView = 0, m_bReaderAS3View = 0, m_bEpubView = 0;
  uint8_t m_bReaderLoaded = 0, m_bReaderAS3Loaded = 0, m_bEpubLoaded = 0;
  std::unique_ptr<CqEpubBook> m_pEpubBook;
  uint8_t m_bTmeBook = 0;
  CqThreadHandle m_hRestoreThread = kNoThread;
  CqThreadHandle m_hNextPageThread = kNoThread;
  int m_nLastRequestedPage = -1;  // page delivery's last requested page
  int m_bAutoPlay = 0;
  uint8_t m_bDictShown = 0;       // the dictionary pop-up is up

  // Window and view state.
  int m_nViewMode = kViewLibrary;
  uint8_t m_bNormalWindow = 1;
  uint8_t m_bMaximized = 0;
  uint8_t m_bFullScreen = 0;
  int m_bMinimized = 0;
  uint8_t m_bSkipNextOnSize2 = 1;
  uint8_t m_bReaderMaxLayout = 0, m_bReaderNormalLayout = 0;
  int m_bReopenPending = 0;
  std::u16string m_strFrameAnim;
  unsigned m_nFrameAnimFirst = 0, m_nFrameAnimLast = 0;
  int m_nFrameAnimNext = 0;
  int m_bFrameOpen = 0, m_bButtonsOpen = 0;
  std::vector<std::u16string> m_arrFrameAnimNames;
  std::vector<unsigned> m_arrFrameAnimFirst, m_arrFrameAnimLast;

  // Set while the dialog runs a command or tick, so that re-entered work
  // (a command arriving while a box or the progress window pumps) can tell.
  int m_nDispatchDepth = 0;

  // ---- EPUB view (TamsoViewerDlgEpub.cpp) ----
  // fnOnEpubCommand, fnShowEpubView and fnCloseEpub are declared with the
  // seams above and defined there.
  // "MN_READ" of an .epub book: unpacks a work copy of the book into its
  // work folder and shows it in the EPUB movie; a book that does not open
  // shows its path and text 381 and leaves the view as it was.
  void fnOpenEpubForReading(const std::u16string& bookId);
  // "MN_EPUB_GET_FILE": hands the item to the EPUB movie as a temporary file
  // (an empty path when the publication has no such item).
  void fnSendEpubItem(const std::u16string& manifestId);
  // Writes the publication back into its book file (beside it, then
  // renamed over it); a failure is reported and leaves the book as it was.
  bool fnWriteBackEpub(CqEpubBook& book, const std::u16string& bookFile);
  // Writes the open publication back and closes it with its work files.
  void fnCloseEpubBook();
  // The top of the "Loading..." progress range: 6 plus 0 to 3 at random.
  int fnLoadingProgressTop();
  std::u16string m_strEpubDir;       // the work folder as the movie gets it, with its final "/"
  std::u16string m_strEpubFile;      // the book's file: book folder + id + ".epub"
  std::u16string m_strEpubWorkFile;  // the hidden work copy: temporary folder + "~qd" + id + ".epub"
  uint8_t m_bEpubOpening = 0;        // an opening runs (its progress window pumps)
  std::minstd_rand m_randomLoading{std::random_device{}()};  // tests seed it
  // ======================== end of EPUB view ========================

  // ======================================================================
  // Reading section: page delivery of the open book (TamsoViewerDlgPages.cpp).
  // The page store's members above (m_pPageStore, m_pPageDownloadList,
  // m_hRestoreThread, m_nLastRequestedPage) are this section's.
  // ======================================================================
  // Answers "MN_SINGLE_PAGE_LOAD_PAGE" of the MagLoader or the AS3 reader.
  void fnAnswerPageRequest(const std::u16string& args, bool as3);
  bool fnCheckPageIsReady(int page);
  bool fnCheckPageIsReadySingleBook(int page);
  bool fnCheckSinglePageFile(int page);
  bool fnPreparePage(int page, bool noWrite);
  bool fnExtractPage(CqSinglePageDownloadBookData* store, int page);
  // Writes the whole memory file as a hidden, not-indexed file, replacing
  // one that is there; file errors reach the caller.
  static void fnWriteHiddenFile(CqMemFile& file, const std::filesystem::path& path);
  void fnRequestNextPage();
  // Restores the open book's page store on a thread of its own.
  void fnStartPageRestoreThread();
  // Asks the restore thread to stop at its next pass (a book closes); it
  // ends on its own.
  void fnEndPageRestore();
  void fnPageRestoreThread(CqSinglePageDownloadBookData* store);
  // The page-delivery threads (a shared pointer, as the type is complete in
  // the section's own file only).
  struct CqPageThreads;
  std::shared_ptr<CqPageThreads> m_pPageThreads;
  // The page downloads' pulse, timer 3023 (1000 ms while a page download
  // runs or a retry waits): their deadlines and retry pauses go by the
  // program's clock. fnWatchPageDownloads starts it unless it runs.
  void fnWatchPageDownloads();
  void fnOnPageTick();

  // ---- voice notes and reading statistics ----
  // Voice notes (TamsoViewerDlgVoice.cpp), statistics and the reading record
  // (TamsoViewerDlgStatistics.cpp). fnOnRecordCommand,
  // fnParseStatisticsEvent, fnResetStatistics and fnSaveReadingRecord are
  // declared with the seams above and defined there.
  // "MN_VOICE_RECORD" of a reader movie: the voice-recording dialog for the
  // current page, then the take added to the book's voice movie. `magLoader`
  // for the MagLoader reader, whose local book's pages are written back to
  // their files first; the AS3 reader's are not. The reader's own follow-up
  // (the MagLoader reader stops speech) is its link's.
  void fnOnVoiceRecord(bool magLoader);
  // The open book's voice movie (bookshelf folder, id, ".vrf"); empty when
  // the id cannot name a file.
  std::filesystem::path fnGetVoiceMoviePath() const;
  // Adds the seconds from m_timeStatPageStart to `now` to the current
  // page's entry.
  void fnAddStatPageTime(uint64_t now);
  // "YY/MM/DD hh:mm:ss", the catalogue's last-read time.
  static std::u16string fnFormatLastReadTime(const std::tm& local);
  // The reading record's text: the book, both tables and the time.
  static std::u16string fnFormatReadingRecord(const std::u16string& bookId, const std::vector<uint32_t>& pageSeconds,
                                              const std::vector<uint32_t>& buttonClicks, const std::tm& local);
  // Statistics of the open book. Page times run on the event loop's clock
  // (milliseconds of fnGetTickCount).
  int m_bStatWaitTotals = 1;           // 1 until "&TotalBTN=" sized the tables
  int m_nStatPage = 0;                 // the page being read, 1-based; 0 for none
  uint64_t m_timeStatPageStart = 0;    // when it was entered
  std::vector<uint32_t> m_arrStatPageSeconds;   // seconds on page i + 1
  std::vector<uint32_t> m_arrStatButtonClicks;  // clicks on button i + 1
  // The last reading record built; nothing delivers it anywhere.
  std::u16string m_strReadingRecord;
  // The book the drawing and note lists were loaded for (empty: none). The
  // reading record saves the lists and stamps the last-read time for it,
  // whatever m_strBookId says by then.
  std::u16string m_strAnnotationBookId;
  // ================ end of voice notes and reading statistics ================

  // ---- opening a book (TamsoViewerDlgOpen.cpp) ----
  // "MN_READ" of the library and MagLoader movies (the reader links hand it
  // over); nonzero when taken, or the EPUB or .tme handler's result.
  int fnOnReadBook(const std::u16string& bookId, int startPage);
  // The reader "MN_READ" of the library gives a book: an id that is no GUID
  // or has a shelf .epub is an EPUB book, one with a shelf .tme a .tme book,
  // any other a package.
  enum class CqReadingKind { kEpub, kTme, kPackage };
  static CqReadingKind fnGetReadingKind(const std::u16string& bookId);
  // "MN_READ" of the AS3 movie: every id is read as a package.
  int fnOnReadBookAS3(const std::u16string& bookId, int startPage);
  // What both set first: the book is open, its id and start page; the
  // service bases and the page list's answer of the last book are gone.
  void fnBeginReading(const std::u16string& bookId, int startPage);
  // The package road of both: installs or re-reads the header, opens the
  // work copy, signs the user in and shows the reader.
  void fnReadPackage(const std::u16string& bookId, bool as3);
  // The work copy of an online book (versions 0x40001/0x50001): side files,
  // the page store with its restore thread and timers, the book XML. The
  // book XML's path, or "" on failure (after its message).
  std::u16string fnUnpackPackageForReading(const std::u16string& workName, int mode);
  // The stored sign-in, else the sign-in window; on refusal the book and the
  // progress window close. True when the user is signed in.
  bool fnSignInToRead(const std::u16string& bookId);
  // Timer 3012 (keep-alive) anew with 60 s.
  bool fnRestartKeepAliveTimer();
  // Counts the openings begun: one that a newer one overtook while the
  // progress window pumped is dropped.
  unsigned m_nOpenings = 0;

  // ---- reader commands and book services ----
  // The reader movies' words besides opening a book and page requests
  // (TamsoViewerDlgReaderCommands.cpp) and the book services KEEPALIVE,
  // GETPAGE, GETDICT and the institution's library
  // (TamsoViewerDlgBookServices.cpp).
  // Which handler runs a reading word: the MagLoader reader (and the
  // library), the AS3 reader, the AS3 reader with a .tme book.
  enum class EqReader { magLoader, as3, tme };
  // The words the three handlers share; nonzero when `reader` takes it.
  int fnOnReadingWord(EqReader reader, const std::u16string& command, const std::u16string& args);
  // "MN_MAGLOAD_FINISH": the reader has loaded the book; its settings.
  void fnOnMagLoadFinish(EqReader reader, const std::u16string& args);
  // "MN_MAGZINE": shows the reader and reopens the book when asked to.
  void fnOnMagazine();
  // "MN_FLIP_FINISH" and "MN_SINGLE_PAGE_LOAD_FINISH" of the AS3 reader.
  void fnOnFlipFinish();
  void fnOnSinglePageLoadFinish(const std::u16string& args);
  // The open book's side file: the book folder, its id and `suffix`
  // ("_FullText.xml", "_Note.xml", "_Cate.xml", ".vrf", "_LOGO.tmb").
  std::u16string fnBookSideFile(std::u16string_view suffix) const;
  // Writes the full-text and category files from the book's record when
  // the full-text file is missing.
  void fnWriteSideFilesFromRecord();
  // The reader's start page: the go-to page, else the current one; 0 is 1.
  int fnReaderStartPage() const;
  // Whether the book's speech may be offered (tells the user when no
  // engine is installed).
  bool fnAskBookSpeech();
  // Addresses the shell may be given on a movie's or the service's word:
  // web pages only; a local file would be run by whatever program the
  // desktop associates with it.
  static bool fnIsWebAddress(std::u16string_view address);
  // Plays a clip of the MagLoader movie when it has a window.
  void fnPlayReaderClip(const std::u16string& label);

  // GETPAGE for the open page store's book: the page address base into
  // m_strGetPageAnswer, the "|"-separated page names into
  // m_strGetPageAnswer2; true when the service gave them.
  bool fnGetPage();
  bool fnGetDict(const std::u16string& bookId, const std::u16string& word);
  void fnOpenInstitutionLibrary();
  // The value between the first two occurrences of `tag` (such as "Url>"),
  // less the two characters of the closing "</"; the position after the
  // second occurrence, 0 when either is missing.
  static size_t fnGetTagValue(const std::u16string& text, std::u16string& value, std::u16string_view tag);
  // The dictionary results as the reader movie's items.
  static std::u16string fnBuildDictionaryXml(const std::u16string& results);

  uint8_t m_bTipShown = 0;                         // the double-click tip was shown this run
  std::u16string m_strDictFile;                    // the last dictionary results file
  std::vector<std::u16string> m_arrPageFilesToDelete;  // loaded page files still to delete

  // ---- exchange files and header variants ----
  // Exchange files (TamsoViewerDlgExchange.cpp). fnOnImportExportCommand is
  // declared with the seams above. The importers also serve files handed
  // over from outside.
  void fnImportAnnotationFile(const std::u16string& path);
  void fnImportVoiceFile(const std::u16string& path);
  // Write the open book's annotation or voice exchange file to `path`.
  void fnExportAnnotationFile(const std::u16string& path);
  void fnExportVoiceFile(const std::u16string& path);
  // Reads and checks an exchange file of that kind (CqExchangeFile::EKind):
  // version, book on the shelf, the open book. False, with the user told,
  // when it is not to be imported.
  bool fnReadExchangeFile(const std::u16string& path, int kind, CqExchangeFile& file);
  // Replaces the book's file id + suffix whole; false (reported) when it
  // could not be written.
  bool fnReplaceBookFile(const std::u16string& id, std::u16string_view suffix, std::span<const uint8_t> bytes);
  // Header variants (TamsoViewerDlgInstall.cpp): the header in tag 998 of
  // the movie file `name` in the bookshelf folder, dispatched on its
  // version or read by the reader of exactly that version; the book opens
  // in the reader when `openAfter` is 1.
  void fnInstallFromTag(const std::u16string& name, int openAfter);
  void fnInstallTagV1(const std::u16string& name, int openAfter);
  void fnInstallTagV10001(const std::u16string& name, int openAfter);
  void fnInstallTagV20001(const std::u16string& name, int openAfter);
  void fnInstallTagV30001(const std::u16string& name, int openAfter);
  void fnInstallTagV40001(const std::u16string& name, int openAfter);
  void fnInstallTagV50001(const std::u16string& name, int openAfter);
  void fnInstallTag(uint32_t version, const std::u16string& name, int openAfter);

  // ---- web dialogs, Flash dialogs, tooltips, options and web panel ----
  // (TamsoViewerDlgTooltips.cpp: tooltips, options, tips, the mouse's
  // browser buttons, the context menu, the web panel and its events;
  // TamsoViewerDlgWebDialogs.cpp: dictionary, help, open-URL window,
  // auto-play interval; and fnSearchBooks and fnRunHelpDialog, declared
  // with the library commands)
  intptr_t OnToolHitTest(CqPoint point, CqToolInfo* info) const override;
  // WM_APPCOMMAND (browser back and forward turn pages) and WM_RBUTTONUP
  // (the reader's context menu), then the default handling.
  intptr_t DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void OnRButtonUp(uint32_t flags, CqPoint point);
  // "MN_SHOW_OPTION": the options dialog and, on OK, the options applied.
  void fnShowOptions();
  // "MN_TOOLTIP": the tip's text for the id, shown for five seconds.
  void fnShowTooltip(const std::u16string& id);
  // The string-table id of a tooltip id; 0 for an id not in the table.
  static int fnTooltipTextId(std::u16string_view id);
  // Plays the reader's clip for theApp.m_nAutoPlayTime (1, 3, 5, 10, 15,
  // 20 or 30 seconds; other values play nothing).
  void fnSetAutoPlayTime();
  // The dictionary window (made on first use, then only shown) at `address`.
  void fnOpenDictionary(const std::u16string& address);
  // The reading help for the interface language (fnRunHelpDialog, which
  // is built here, with fnGetHelpAddress).
  void fnOpenReadingHelp();
  // "MN_OPEN_URL_WINDOW": the open-URL window, or the search window for
  // the newer readers (`search`); the dialog's result.
  intptr_t fnOpenUrlWindow(const std::u16string& address, bool search);

  int m_bTooltipOn = 0;               // a tip text is set and may show
  mutable int m_bTooltipChanged = 0;  // the next hit test is skipped once
  char16_t m_szTooltip[64] = {};      // at most 63 characters
  uint8_t m_bSingleViewTipShown = 0;
  uint8_t m_bOptionOrHelpUp = 0;      // one options or help dialog at a time
  std::unique_ptr<CqDictDlg> m_pDictDlg;

  // ---- adding books and hand-offs ----
  // Books from disk (TamsoViewerDlgAddBooks.cpp): each stores a copy in the
  // bookshelf folder, puts the id on its personal shelf and refreshes the
  // library movie; true when the book is in the library afterwards.
  // `replace` replaces a stored copy without asking.
  bool fnAddPackageFile(const std::u16string& path, bool replace);
  bool fnAddEpubFile(const std::u16string& path, const std::u16string& fileName, bool replace);
  bool fnAddTmeFile(const std::u16string& path, bool replace);
  // A list of files of the three kinds, under the progress window; `ask`
  // asks before a stored package is replaced.
  void fnAddBookFiles(const std::vector<std::u16string>& paths, bool ask);
  // The hand-offs (TamsoViewerDlgHandoffs.cpp), besides the seams above:
  // a package address from the browser add-on.
  void fnOpenUrlBook(const std::u16string& address);
  // Deleting a book before a stored copy is replaced: fnDeleteBook, with
  // the library commands; ".tmbn" and ".tmbv" files go to the exchange
  // files' importers.
  // How storing a copy in the bookshelf folder ended.
  enum class EqStore { stored, declined, replace, failed };
  // Copies `source` to `target` (a new file, or over the old one with
  // `overwrite`) beside it first, then renamed into place: never half a file.
  // A `durable` copy (anything the library names) is on the device, bytes
  // and name, before the call returns; a work copy need not be.
  static bool fnCopyWhole(const std::filesystem::path& source, const std::filesystem::path& target, bool overwrite,
                          bool durable = true);
  // Stores the copy when the target is missing (shelf entry, display);
  // asks before a present one is replaced unless `replace`. A folder or an
  // unreadable entry at the target, or a failed copy, is reported.
  // A copy of the source made ahead (`ahead`) is taken before copying.
  EqStore fnStoreBookCopy(const std::u16string& source, const std::filesystem::path& target,
                          const std::u16string& shelf, const std::u16string& bookId, bool replace,
                          CqCopyAhead* ahead = nullptr);
  // "path : the file already exist. do you want to replace?" (Yes/No).
  bool fnAskReplace(const std::u16string& path);
  // The stored copy went with fnDeleteBook; false (and reported) when it
  // is still there.
  bool fnTargetGone(const std::filesystem::path& target);
  // Shows a refused package: the box, then the path and text 243.
  void fnShowNotPackage(const std::u16string& box, const std::u16string& path);
  bool fnAddTmeFileAs(const std::u16string& path, const std::u16string& fileName, bool replace);
  // Shows the window, puts it on top and gives it the focus.
  void fnBringForward();
  // fnImportBookPackage, calling `onChecked` with the book id and the side
  // files' names once the package was checked whole and before its side
  // files are written; false from it refuses the package (no message).
  using CqOnPackageChecked =
      std::function<bool(const std::u16string& bookId, const std::vector<std::u16string>& sideFiles)>;
  bool fnImportBookPackage(const std::u16string& path, std::u16string& outName, bool headerOnly,
                           const CqOnPackageChecked& onChecked);

  // ---- changes of the library (LibraryChange.h) ----
  // The change of the library under way (the command's outermost one): a
  // change begun inside it is part of it, and the shelves and User.dat are
  // saved once, when it ends.
  CqLibraryChange* m_pLibraryChange = nullptr;
  // The books a pending list had stored when an earlier run was killed,
  // kept whole by this start: adding the list again does not ask about them.
  std::vector<std::u16string> m_arrPendingListKept;
  bool fnStoredByPendingList(const std::u16string& bookId) const;
  // Adds the books of a pending list (Uab.dat, Uab.txt) and removes it.
  void fnAddPendingBooks(const std::filesystem::path& list, const std::vector<std::u16string>& paths);
  // Saves User.dat now or, while a change of the library is under way, once
  // when it ends (fnSavePersonalShelves waits for it the same way).
  void fnSaveUserData();
  // Saves the shelves now, whatever change is under way (the change's own
  // save); false, and shown, when they could not be.
  bool fnSavePersonalShelvesNow();
};
