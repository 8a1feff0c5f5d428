// The application object: the user's options, the interface language, the
// folder and list-file tables, the user data file and the managers it holds
// (calendars, catalogue, download queue). There is one, `theApp`; its
// start-up routine runs the main dialog modally and the program ends with it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/BookshelfMngr.h"
#include "library/CalendarMngr.h"
#include "net/DownloadMngr.h"

class CqArchive;
class CqProgressWnd;
struct CqMsg;

// Versions of User.dat: N x 65536 + 1; the writer produces the last one.
inline constexpr uint32_t kUserDataV1 = 1;
inline constexpr uint32_t kUserDataV10001 = 0x10001;
inline constexpr uint32_t kUserDataV20001 = 0x20001;
inline constexpr uint32_t kUserDataV30001 = 0x30001;
inline constexpr uint32_t kUserDataV40001 = 0x40001;

// Indexes of the folder table (fnGetPath).
enum : int {
  kPathProgram = 0,    // the executable's folder
  kPathMovies = 1,     // program folder + "Tamso/": movies and list files
  kPathData = 2,       // the data folder (User.dat)
  kPathBookshelf = 3,  // data folder + "Bookshelf/"
};

// Indexes of the list-file table (fnGetFilePath).
enum : int {
  kFileBookshelfMenu = 1,
  kFileBookshelf = 2,
  kFileBookmark = 3,
  kFileDownloadData = 4,
  kFileCommand = 5,
  kFileBookmarkFolder = 8,  // data folder + "Bookshelf/", used inside the bookmark list
  kFilePersonalShelves = 9,
};

// What the command line asked for.
struct CqCommandLine {
  bool m_bServiceMode = false;  // exactly "Service"
  bool m_bBhoUrlMode = false;   // exactly "BHOURL"
  bool m_bOpenFile = false;     // any other plain parameter
  bool m_bShowSplash = true;    // cleared by the framework's "/nologo" switch
  std::u16string m_strFile;     // the plain parameter, as given

  static CqCommandLine fnParse(const std::vector<std::u16string>& args);
};

class CqApp {
 public:
  CqApp();
  ~CqApp();
  CqApp(const CqApp&) = delete;
  CqApp& operator=(const CqApp&) = delete;

  // The start-up routine: Flash check, command line, folders, single running
  // copy, then the main dialog modally. Always false (the program ends when
  // it returns).
  bool InitInstance(const std::vector<std::u16string>& args);
  // Offers a queued message to the splash window first; true when it took
  // the message.
  bool PreTranslateMessage(const CqMsg& msg);

  // --- language ---
  // The text of `id` in the interface language (id + 1 Traditional Chinese,
  // id + 2 Simplified Chinese); empty for an id without a text.
  std::u16string fnLoadLangString(int id) const;
  // Interface language (0 English, 1 Traditional, 2 Simplified Chinese);
  // sets the process-wide copy and the movies' language option too.
  void fnSetLanguage(int language);

  // --- tables ---
  std::u16string fnGetPath(int index) const;
  std::u16string fnGetFilePath(int index) const;
  std::filesystem::path fnGetFsPath(int index) const { return std::filesystem::path(fnGetPath(index)); }

  // --- settings and hand-offs ---
  bool fnIsPublicComputer() const;
  bool fnCheckFlashInstalled() const;
  // Fills both tables, creates the folders, moves an older installation's
  // data out of the program folder.
  void fnSetupFolders();
  void fnWriteOpenFilePath(const std::u16string& path);

  // --- User.dat ---
  // Where it lies (the program folder's while loading for the data move).
  std::filesystem::path fnGetUserDataPath() const;
  // Writes the whole file (current version) beside the old one and renames
  // it over it, then rewrites the bookshelf and bookmark lists. False, after
  // telling the user, when it could not be written; the old file then stays.
  bool fnSaveUserData();
  // Reads the file into the options and managers. True when it was read
  // (also a version this program does not know); false when missing, of
  // another kind, damaged, or in data-move mode.
  bool fnLoadUserData();
  void fnLoadUserDataV1(CqArchive& ar);

  // The file a failed or unknown load was kept aside as (empty when none).
  const std::filesystem::path& fnGetKeptAsidePath() const { return m_strKeptAside; }

  // --- data move progress ---
  void fnCreateMoveProgress(int books);
  void fnStepMoveProgress();
  void fnDestroyMoveProgress();

  // The notice shown before the data of an older installation moves (the
  // update-notice dialog with "MoveData.tv"), modal until its movie's
  // "MN_EXIT".
  void fnShowMoveDataNotice(const std::u16string& movie);

  // Puts everything back to the state of a new object (tests start afresh
  // with the one global object).
  void fnReset();

  // Members, in the order the user data file holds them.
  CqCalendarMngr m_CalendarMngrSpare;
  CqCalendarMngr m_CalendarMngr;
  CqBookshelfMngr m_BookshelfMngr;
  CqDownloadMngr m_DownloadMngr;
  std::u16string m_strOpenBookId;
  int m_nLastPage = 0;
  int m_nAutoPlayTime = 3;
  int m_bSilentSignIn = 1;
  int m_bFlipEffect = 1;
  int m_nDefaultLanguage = 1;
  int m_bOption2 = 1;
  int m_bShowTooltips = 1;
  bool m_bLoadFromProgramFolder = false;
  std::unique_ptr<CqProgressWnd> m_pMoveProgress;
  int m_nSkinOption = 0;
  int m_nUiLanguage = 0;
  std::array<std::u16string, 4> m_arrFolders;
  std::array<std::u16string, 10> m_arrDataFiles;
  std::u16string m_strDocumentsPath;
  std::u16string m_strDataPath;

 private:
  struct CqLoadOutcome;
  void fnInitDefaults();
  void fnConnectManagers();
  void fnReadBody(CqArchive& ar, uint32_t version);
  void fnKeepAside(const std::filesystem::path& path, std::u16string_view why);
  // Moves a file of the old installation (the names reach the device with
  // the folder's flush unless `durable`); a copy when it cannot be renamed.
  void fnMoveBookFile(const std::filesystem::path& from, const std::filesystem::path& to, bool durable);
  void fnMoveOldData();
  void fnRewriteListFiles();

  // Set when the file at this path did not load (or has a version this
  // program does not know): the next save moves it aside first.
  std::filesystem::path m_strSuspectFile;
  std::u16string m_strSuspectReason;
  std::filesystem::path m_strKeptAside;
};

extern CqApp theApp;

// The process-wide copy of the interface language and the text loader that
// uses it, for code without the application object at hand.
void fnSetUiLanguage(int language);
int fnGetUiLanguage();
std::u16string fnLoadLangString(int id);

// The interface language for a language id (1 for 1028, 2 for 2052, else 0).
int fnLanguageFromLangId(uint16_t langId);
