/*
 * Holds the one application object: interface language, command-line parsing, the folder and
 * list-file tables, and the User.dat reader and writer. fnSetupFolders fills both tables and
 * creates the folders. When an older User.dat sits in the program folder, it first moves that
 * data, loading it from the old place and moving each book's files. fnConnectManagers passes the
 * table's paths to the managers. fnSaveUserData and fnReadBody write and read the same field
 * order, and a file that fails to load is recorded so the next save copies it aside before
 * replacing it.
 */
#include "app/App.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ProgressWnd.h"
#include "app/StringTable.h"
#include "app/UpdateMessageBox.h"
#include "platform/Archive.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/UpdateFile.h"

namespace fs = std::filesystem;

CqApp theApp;

namespace {

constexpr std::u16string_view kUserDataHeader = u"TamsoViewer";
constexpr std::u16string_view kSettingsKey = u"Software\\Vellora\\TamsoViewer";
// 256 << 10 = 262144 bytes, the archive's block size for both reading and writing User.dat.
constexpr size_t kUserDataBlock = size_t{256} << 10;

// Atomic copy of the interface language for code that has no CqApp at hand; fnSetLanguage keeps it
// in step with m_nUiLanguage.
std::atomic<int> g_nUiLanguage{0};

// Ensures a trailing '/' so that file names can be appended directly, e.g. "/home/u/Documents"
// becomes "/home/u/Documents/"; a path that already ends in '/' is returned as it is.
std::u16string fnFolderText(const fs::path& folder) {
  std::u16string text = folder.u16string();
  if (text.empty() || text.back() != u'/') text += u'/';
  return text;
}

// A name from a stored record that stays inside the folder it is joined to.
bool fnIsPlainName(const std::u16string& name) {
  // Rejects empty, ".", "..", any '/' or '\\' and any NUL, so joining the name to a folder cannot
  // reach outside that folder.
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

}  // namespace

// ------------------------------------------------------------------ language

void fnSetUiLanguage(int language) { g_nUiLanguage = language; }
int fnGetUiLanguage() { return g_nUiLanguage; }

static std::u16string fnLangText(int id, int language) {
  // Language 1 or 2 shifts the id to its translated entry; any other value falls back to the base
  // entry. For example, id 117 in language 2 reads table entry 119.
  const int offset = language == 1 || language == 2 ? language : 0;
  return std::u16string(fnFindTableString(id + offset));
}

std::u16string fnLoadLangString(int id) { return fnLangText(id, g_nUiLanguage); }

int fnLanguageFromLangId(uint16_t langId) {
  if (langId == 1028) return 1;
  if (langId == 2052) return 2;
  return 0;
}

// --------------------------------------------------------------- command line

CqCommandLine CqCommandLine::fnParse(const std::vector<std::u16string>& args) {
  // Example: {"-x", "a.tbk", "Service"} gives m_bOpenFile with "a.tbk"; "-x" is skipped, and
  // "Service" is ignored because a mode was already chosen.
  CqCommandLine line;
  for (const std::u16string& arg : args) {
    // The framework's switch that turns the splash screen off; other
    // switches begin with "-" (a "/" begins a path here).
    if (fnEqualNoCase(arg, u"/nologo") || fnEqualNoCase(arg, u"-nologo")) {
      line.m_bShowSplash = false;
      continue;
    }
    if (!arg.empty() && arg[0] == u'-') continue;
    // "/nologo" is checked before this line, so it still takes effect after the mode has been
    // chosen.
    if (line.m_bServiceMode || line.m_bBhoUrlMode || line.m_bOpenFile) continue;  // the first one counts
    if (arg == u"Service") {
      line.m_bServiceMode = true;
    } else if (arg == u"BHOURL") {
      line.m_bBhoUrlMode = true;
    } else {
      // Linux file names are case-sensitive: the path is kept as given.
      line.m_bOpenFile = true;
      line.m_strFile = arg;
    }
  }
  return line;
}

// ----------------------------------------------------------------- the object

CqApp::CqApp() { fnInitDefaults(); }

CqApp::~CqApp() = default;

void CqApp::fnInitDefaults() {
  // Every member is reset here, so fnReset returns the single global object to its freshly
  // constructed state.
  m_CalendarMngrSpare = CqCalendarMngr();
  m_CalendarMngr = CqCalendarMngr();
  m_BookshelfMngr = CqBookshelfMngr();
  m_DownloadMngr = CqDownloadMngr();
  m_strOpenBookId.clear();
  m_nLastPage = 0;
  m_nAutoPlayTime = 3;
  m_bSilentSignIn = 1;
  m_bFlipEffect = 1;
  m_bOption2 = 1;
  m_bShowTooltips = 1;
  m_bLoadFromProgramFolder = false;
  m_pMoveProgress.reset();
  m_nSkinOption = 0;
  m_arrFolders = {};
  m_arrDataFiles = {};
  m_strDocumentsPath.clear();
  m_strDataPath.clear();
  m_strSuspectFile.clear();
  m_strSuspectReason.clear();
  m_strKeptAside.clear();
  // The starting interface language comes from the user's system language id and is set both
  // process-wide and in the object.
  const int language = fnLanguageFromLangId(fnGetUserDefaultLangID());
  fnSetUiLanguage(language);
  fnSetLanguage(language);
  // Before fnSetupFolders the bookshelf folder is empty, so only the download manager's text
  // loader is connected at this point.
  fnConnectManagers();
}

void CqApp::fnReset() { fnInitDefaults(); }

void CqApp::fnConnectManagers() {
  m_DownloadMngr.fnSetTextLoader([](unsigned id) { return ::fnLoadLangString(static_cast<int>(id)); });
  // Without folders, the managers keep no file paths, which avoids paths relative to the current
  // directory.
  if (m_arrFolders[kPathBookshelf].empty()) return;
  m_BookshelfMngr.fnSetBookshelfFolder(fnGetFsPath(kPathBookshelf));
  m_BookshelfMngr.fnSetListFiles(fs::path(m_arrDataFiles[kFileBookshelfMenu]), fs::path(m_arrDataFiles[kFileBookshelf]),
                                 fs::path(m_arrDataFiles[kFileBookmark]));
  m_BookshelfMngr.fnSetPublicComputer(fnIsPublicComputer());
  m_DownloadMngr.fnSetStatusFile(fs::path(m_arrDataFiles[kFileDownloadData]));
}

std::u16string CqApp::fnLoadLangString(int id) const { return fnLangText(id, m_nUiLanguage); }

void CqApp::fnSetLanguage(int language) {
  m_nUiLanguage = language;
  fnSetUiLanguage(language == 1 || language == 2 ? language : 0);
  // The stored language option maps 1 to 0, 2 to 2 and anything else to 1. fnReadBody later
  // overwrites it from the file without changing m_nUiLanguage.
  m_nDefaultLanguage = language == 1 ? 0 : language == 2 ? 2 : 1;
}

std::u16string CqApp::fnGetPath(int index) const {
  // An out-of-range index returns an empty string instead of failing.
  if (index < 0 || index >= static_cast<int>(m_arrFolders.size())) return {};
  return m_arrFolders[static_cast<size_t>(index)];
}

std::u16string CqApp::fnGetFilePath(int index) const {
  if (index < 0 || index >= static_cast<int>(m_arrDataFiles.size())) return {};
  return m_arrDataFiles[static_cast<size_t>(index)];
}

bool CqApp::fnIsPublicComputer() const {
  CqRegKey key;
  // A missing key, a missing value or any value other than exactly "1" counts as not public.
  if (!key.fnOpen(HKEY_CURRENT_USER, kSettingsKey)) return false;
  const auto value = key.fnQueryString(u"PublicComputer");
  return value && *value == u"1";
}

bool CqApp::fnCheckFlashInstalled() const {
  // The movie control is part of the platform layer and always present.
  return true;
}

void CqApp::fnWriteOpenFilePath(const std::u16string& path) {
  CqRegKey key;
  // The path is written under the BHOFilePath subkey; a second copy started with a file writes it
  // here before sending the open command to the running copy.
  if (key.fnCreate(HKEY_CURRENT_USER, std::u16string(kSettingsKey) + u"\\BHOFilePath")) key.fnSetString(u"Path", path);
}

// ------------------------------------------------------------------- folders

void CqApp::fnSetupFolders() {
  m_arrFolders[kPathProgram] = fnFolderText(fnGetProgramFolder());
  // A documents folder that cannot be found leaves m_strDocumentsPath empty, and the data then
  // falls back to the movie folder.
  try {
    m_strDocumentsPath = fnGetDocumentsFolder().u16string();
  } catch (const std::exception&) {
    m_strDocumentsPath.clear();
  }
  if (!m_strDocumentsPath.empty()) {
    m_strDataPath = fnFolderText(fs::path(m_strDocumentsPath)) + u"Tamso/";
    fnCreateDirectory(fs::path(m_strDataPath));
    fnCreateDirectory(fs::path(m_strDataPath + u"Bookshelf/"));
  } else {
    m_strDataPath.clear();
  }

  m_arrFolders[kPathMovies] = m_arrFolders[kPathProgram] + u"Tamso/";
  // Data is moved only when an older User.dat is in the program folder and a documents folder
  // exists, meaning its path is longer than one character.
  const bool moving = fnFileExists(fs::path(m_arrFolders[kPathProgram] + u"User.dat")) && m_strDocumentsPath.size() > 1;
  if (moving) fnMoveOldData();

  if (m_strDocumentsPath.size() > 1) {
    m_arrFolders[kPathData] = m_strDataPath;
    m_arrFolders[kPathBookshelf] = m_strDataPath + u"Bookshelf/";
  } else {
    m_arrFolders[kPathData] = m_arrFolders[kPathMovies];
    m_arrFolders[kPathBookshelf] = m_arrFolders[kPathMovies] + u"Bookshelf/";
  }
  // Creates all four folders, including the ones just chosen for data and bookshelf.
  for (const auto& folder : m_arrFolders) fnCreateDirectory(fs::path(folder));

  const std::u16string& movies = m_arrFolders[kPathMovies];
  m_arrDataFiles = {};
  m_arrDataFiles[kFileBookshelfMenu] = movies + u"BookshelfMenu.dat";
  m_arrDataFiles[kFileBookshelf] = movies + u"Bookshelf.dat";
  m_arrDataFiles[kFileBookmark] = movies + u"Bookmark.dat";
  m_arrDataFiles[kFileDownloadData] = movies + u"DownloadData.dat";
  m_arrDataFiles[kFileCommand] = movies + u"Command.dat";
  m_arrDataFiles[kFilePersonalShelves] = movies + u"PBM.dat";
  // Indexes 1 to 5 and 9 are exactly the list files set just above; any of them that exist get
  // normal attributes.
  for (int index : {1, 2, 3, 4, 5, 9}) {
    const fs::path file(m_arrDataFiles[static_cast<size_t>(index)]);
    if (fnFileExists(file)) fnSetFileAttributes(file, kFileAttributeNormal);
  }
  m_arrDataFiles[kFileBookmarkFolder] = m_strDataPath + u"Bookshelf/";
  // Runs again now that the bookshelf folder is known, so the managers receive real list-file
  // paths.
  fnConnectManagers();

  // After a move, this reads User.dat again from its new place; m_bLoadFromProgramFolder is false
  // by then, so the list files are rewritten.
  if (moving) fnLoadUserData();
}

void CqApp::fnMoveBookFile(const fs::path& from, const fs::path& to, bool durable) {
  if (!fnFileExists(from)) return;
  // Moved, flushed or not: the file is in its new place (a move to another
  // file system whose new name could not be flushed keeps the old one too,
  // and the next start finds the target there and lets it go).
  if (fnMoveFile(from, to, false, durable)) return;
  // When the rename fails and the target is missing, the file is copied. fnSleep(0) then gives the
  // event loop a turn.
  if (!fnFileExists(to)) {
    fnCopyFile(from, to, true, true);
    CqEventLoop::fnGet().fnSleep(0);
  }
  // The old copy goes only once the new place holds the file (copied now or
  // there already): a failed copy never loses the user's data.
  if (fnFileExists(to)) fnDeleteFile(from);
}

void CqApp::fnMoveOldData() {
  const std::u16string program = m_arrFolders[kPathProgram];
  const fs::path oldShelf(program + u"Tamso/Bookshelf/");
  const fs::path newShelf(m_strDataPath + u"Bookshelf/");
  fnShowMoveDataNotice(program + u"Tamso/MoveData.tv");

  // Makes fnGetUserDataPath point at the program folder. fnLoadUserData then reads the old file
  // but does not rewrite the list files.
  m_bLoadFromProgramFolder = true;
  fnLoadUserData();
  // The range is books + 1 because one step is taken before the loop and one per book. With 3
  // books the range is 0 to 4, stepped 4 times.
  fnCreateMoveProgress(m_BookshelfMngr.fnGetBookCount());
  fnStepMoveProgress();
  for (const CqBookData& book : m_BookshelfMngr.fnGetBooks()) {
    // Four files per book are moved: the id plus ".tmb", the cover, the draw data and the text
    // data. Any name that fails fnIsPlainName is skipped.
    for (const std::u16string& name :
         {std::u16string(book.fnGetID()) + u".tmb", std::u16string(book.fnGetCoverFile()),
          std::u16string(book.fnGetDrawDataFile()), std::u16string(book.fnGetTextDataFile())})
      if (fnIsPlainName(name)) fnMoveBookFile(oldShelf / name, newShelf / name, false);
    fnStepMoveProgress();
  }
  // The books' files were on the device long before; their new names get
  // there at once, before User.dat names the new place.
  fnSyncFolder(newShelf);
  // Both folders are flushed, so the removal from the old shelf is recorded as well as the names
  // in the new one.
  fnSyncFolder(oldShelf);
  const fs::path oldUserData(program + u"User.dat");
  // A backup copy stays in the program folder before the durable move.
  fnCopyFile(oldUserData, fs::path(program + u"User.dat.bak"), false, true);
  CqEventLoop::fnGet().fnSleep(0);
  // Only this file is moved durably; the book files depend on the folder flushes above.
  fnMoveBookFile(oldUserData, fs::path(m_strDataPath + u"User.dat"), true);
  m_bLoadFromProgramFolder = false;
  fnDestroyMoveProgress();
}

void CqApp::fnShowMoveDataNotice(const std::u16string& movie) {
  CqUpdateMessageBox notice(nullptr);
  notice.m_strMoviePath = movie;
  notice.DoModal();
}

void CqApp::fnCreateMoveProgress(int books) {
  m_pMoveProgress = std::make_unique<CqProgressWnd>(nullptr, u"資料轉換中", true);
  m_pMoveProgress->fnGoModal(u"Progress", false);
  m_pMoveProgress->fnSetRange(0, books + 1, 1);
  m_pMoveProgress->fnSetText(u"請稍後");
}

void CqApp::fnStepMoveProgress() {
  // Does nothing when no progress window exists, so the data move's steps can be called without
  // one.
  if (!m_pMoveProgress) return;
  m_pMoveProgress->fnStepIt();
  // Pumps pending messages so the progress window updates during the file moves.
  m_pMoveProgress->fnPeekAndPump(true);
}

void CqApp::fnDestroyMoveProgress() { m_pMoveProgress.reset(); }

// ----------------------------------------------------------------- User.dat

fs::path CqApp::fnGetUserDataPath() const {
  // During a data move, reading goes to the old program-folder copy.
  if (m_bLoadFromProgramFolder) return fs::path(m_arrFolders[kPathProgram] + u"User.dat");
  // Without a documents folder the data folder is the movie folder; never
  // the process's current folder (nothing, before the folders are set up).
  const std::u16string folder = !m_strDataPath.empty() ? m_strDataPath : m_arrFolders[kPathData];
  // Returns an empty path, which callers treat as nothing to load or save, while neither folder is
  // known.
  return folder.empty() ? fs::path() : fs::path(folder + u"User.dat");
}

void CqApp::fnRewriteListFiles() {
  m_BookshelfMngr.fnSaveBookshelfDat();
  m_BookshelfMngr.fnSaveBookmarkDat();
}

void CqApp::fnKeepAside(const fs::path& path, std::u16string_view why) {
  m_strSuspectFile = path;
  m_strSuspectReason = std::u16string(why);
}

// Returns false, after a message, when the path is empty or any step throws. In that case the list
// files are not rewritten.
bool CqApp::fnSaveUserData() {
  const fs::path path = fnGetUserDataPath();
  if (path.empty()) return false;
  std::u16string failure;
  try {
    // Compared with the file as it is written: the same bytes again (exit
    // saves twice) leave the file alone, and no copy of a large catalogue
    // is held in memory.
    CqUpdateFile file(path);
    {
      CqArchive ar(file, CqArchive::store, kUserDataBlock);
      ar.fnWriteString(kUserDataHeader);
      // Always written as the newest version. The fields below must stay in the exact order
      // fnReadBody reads for kUserDataV40001.
      ar << kUserDataV40001;
      ar.fnWriteString(m_strOpenBookId);
      ar << static_cast<uint32_t>(m_nLastPage) << static_cast<uint32_t>(m_nAutoPlayTime)
         << static_cast<uint32_t>(m_bFlipEffect) << static_cast<uint32_t>(m_nDefaultLanguage)
         << static_cast<uint32_t>(m_bSilentSignIn) << static_cast<uint32_t>(m_bOption2)
         << static_cast<uint32_t>(m_bShowTooltips) << static_cast<uint32_t>(m_nSkinOption);
      // The manager order must match the load order in fnReadBody.
      m_CalendarMngrSpare.fnSerializeStore(ar);
      m_CalendarMngr.fnSerializeStore(ar);
      m_BookshelfMngr.fnSerializeStore(ar);
      m_DownloadMngr.fnSave(ar);
      ar.fnClose();
    }
    // A file that did not load is kept aside under a name of its own before
    // anything replaces it.
    if (!m_strSuspectFile.empty() && m_strSuspectFile == path && fnFileExists(path)) {
      fs::path aside;
      // The first free name is chosen: "User.dat.damaged", then "User.dat.damaged-2", "-3" and so
      // on up to "-999".
      for (int n = 1; n < 1000; ++n) {
        aside = path;
        aside += u"." + m_strSuspectReason + (n == 1 ? std::u16string() : u"-" + fnUtf8ToUtf16(std::to_string(n)));
        if (!fnFileExists(aside)) break;
      }
      // On the device before the file it keeps can be replaced.
      if (!fnCopyFile(path, aside, true, true)) throw CqFileException(CqFileException::genericException, aside);
      // Recording the aside copy and clearing the mark means later saves replace the file
      // normally.
      m_strKeptAside = aside;
      m_strSuspectFile.clear();
    }
    // The new content becomes visible only here, after any aside copy has been made.
    file.fnCommitOrThrow();
  } catch (const std::exception&) {
    fnMessageBox(fnLoadLangString(208) + u"\n" + path.u16string(), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  fnRewriteListFiles();
  return true;
}

bool CqApp::fnLoadUserData() {
  const fs::path path = fnGetUserDataPath();
  // A directory at the path is treated as no file.
  if (path.empty() || !fnFileExists(path) || fnIsDirectory(path)) return false;
  try {
    CqFile file(path, CqFile::modeRead);
    // A large catalogue is read in few large blocks.
    CqArchive ar(file, CqArchive::load, kUserDataBlock);
    // A file that does not start with the expected header is kept aside and reported.
    if (ar.fnReadString() != kUserDataHeader) {
      fnMessageBox(fnLoadLangString(205), MB_OK);
      fnKeepAside(path, u"damaged");
      return false;
    }
    uint32_t version = 0;
    ar >> version;
    switch (version) {
      case kUserDataV1:
      case kUserDataV10001:
      case kUserDataV20001:
      case kUserDataV30001:
      case kUserDataV40001:
        fnReadBody(ar, version);
        break;
      default:
        fnMessageBox(fnLoadLangString(205), MB_OK);
        // An unknown version is kept aside under its hex number, e.g. 0x50001 becomes
        // "User.dat.version-50001". The load still counts as read and returns true.
        fnKeepAside(path, u"version-" + fnUtf8ToUtf16([&] {
                            char text[16];
                            std::snprintf(text, sizeof text, "%x", version);
                            return std::string(text);
                          }()));
        break;
    }
  } catch (const std::exception&) {
    // A short or damaged file: what was read before stays.
    fnMessageBox(fnLoadLangString(205), MB_OK);
    fnKeepAside(path, u"damaged");
    return false;
  }
  // When loading from the program folder for a data move, the list files stay unwritten and the
  // result is false.
  if (m_bLoadFromProgramFolder) return false;
  fnRewriteListFiles();
  return true;
}

void CqApp::fnReadBody(CqArchive& ar, uint32_t version) {
  auto readInt = [&ar](int& value) {
    uint32_t v = 0;
    ar >> v;
    value = static_cast<int>(v);
  };
  // Version 1 has a different layout and is read entirely by fnLoadUserDataV1.
  if (version == kUserDataV1) {
    fnLoadUserDataV1(ar);
    return;
  }
  // kUserDataV10001 skips this block and reads only the skin option and the managers.
  if (version >= kUserDataV20001) {
    ar >> m_strOpenBookId;
    readInt(m_nLastPage);
    readInt(m_nAutoPlayTime);
    readInt(m_bFlipEffect);
    readInt(m_nDefaultLanguage);
    if (version >= kUserDataV40001) {
      readInt(m_bSilentSignIn);
      // On a public computer, silent sign-in is forced back on no matter what the file holds.
      if (fnIsPublicComputer()) m_bSilentSignIn = 1;
    }
    readInt(m_bOption2);
    // kUserDataV20001 files hold neither silent sign-in nor tooltips, and kUserDataV30001 files
    // hold tooltips but not silent sign-in. Such fields keep their current values.
    if (version >= kUserDataV30001) readInt(m_bShowTooltips);
  }
  readInt(m_nSkinOption);
  m_CalendarMngrSpare.fnSerializeLoad(ar);
  m_CalendarMngr.fnSerializeLoad(ar);
  m_BookshelfMngr.fnSerializeLoad(ar);
  m_DownloadMngr.fnLoad(ar);
}

void CqApp::fnLoadUserDataV1(CqArchive& ar) {
  // The failure is reported and marked inside this V1 reader, so the exception does not reach
  // fnLoadUserData.
  try {
    m_BookshelfMngr.fnLoadMenuV1(ar);
    m_CalendarMngr.fnSerializeLoadV1(ar);
    m_BookshelfMngr.fnLoadBooksV1(ar);
    m_DownloadMngr.fnLoadV1(ar, m_BookshelfMngr);
    uint32_t skin = 0;
    ar >> skin;
    m_nSkinOption = static_cast<int>(skin);
    m_BookshelfMngr.fnLoadLogsV1(ar);
    uint32_t ignored = 0;
    // A trailing value is read and then discarded.
    ar >> ignored;
  } catch (const std::exception&) {
    fnMessageBox(fnLoadLangString(205), MB_OK);
    fnKeepAside(fnGetUserDataPath(), u"damaged");
  }
}
