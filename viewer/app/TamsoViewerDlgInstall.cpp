// Installing book packages: the dispatcher, the version readers of "Tamso"
// packages, the dispatcher and readers of "Tamso2" packages, and the
// headers carried in tag 998 of a movie file in the bookshelf folder. The work
// is CqPackageInstaller's; these members say what went wrong and keep what
// the dialog needs (version flags, service bases, the book id).
#include <optional>
#include <thread>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/PackageInstaller.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"

// Every installer built in this file takes this address, read from the HomePage key of the
// Settings section in the application's profile; an absent key gives an empty string.
std::u16string CqTamsoViewerDlg::fnGetHomePageAddress() const {
  return fnGetPrivateProfileString(u"Settings", u"HomePage", u"", fnGetAppProfilePath());
}

namespace {

// Runs one installer call for the dialog and turns its outcome into the
// dialog's state and the user's messages.
template <class Call>
bool fnInstallForDialog(CqTamsoViewerDlg& dlg, std::u16string& outName, Call&& call) {
  // Each call gets a fresh installer over the catalogue and the bookshelf folder, and after the
  // call its results are copied into the dialog.
  CqPackageInstaller installer(theApp.m_BookshelfMngr, theApp.fnGetFsPath(kPathBookshelf), dlg.fnGetHomePageAddress());
  const CqPackageInstaller::EStatus status = call(installer);
  // The four version flags are copied whatever the status, so after a failed or header-only call
  // they still hold what that call set.
  dlg.m_bPackageV20001 = installer.m_bPackageV20001;
  dlg.m_bPackageV30001 = installer.m_bPackageV30001;
  dlg.m_bPackageV40001 = installer.m_bPackageV40001;
  dlg.m_bPackageV50001 = installer.m_bPackageV50001;
  // A service base is replaced only when the installer set one; otherwise the dialog keeps the
  // earlier value.
  if (installer.m_strPackageUrl1) dlg.m_strPackageUrl1 = *installer.m_strPackageUrl1;
  if (installer.m_strPackageUrl2) dlg.m_strPackageUrl2 = *installer.m_strPackageUrl2;
  switch (status) {
    // Only a full install changes m_strBookId and outName, and files it could not write are
    // reported while the call still counts as a success.
    case CqPackageInstaller::kInstalled:
      dlg.m_strBookId = installer.m_strBookId;
      outName = installer.m_strOutName;
      for (const auto& path : installer.m_arrUnwrittenFiles) dlg.fnReportUnsavedFile(path);
      return true;
    // A header-only read also returns true, but the book id and outName stay as they were.
    case CqPackageInstaller::kHeaderRead: return true;
    // No message is shown for these; the caller decides what the user sees.
    case CqPackageInstaller::kFailed:
    case CqPackageInstaller::kRefused: return false;
    // The progress window is closed before each message box.
    case CqPackageInstaller::kOutOfMemory:
      dlg.fnCloseProgress();
      fnMessageBox(u"ERROR_NOT_ENOUGH_MEMORY", MB_OK);
      return false;
    case CqPackageInstaller::kIncorrect:
      dlg.fnCloseProgress();
      dlg.fnShowMessage(theApp.fnLoadLangString(202));
      return false;
  }
  // Reached only for a status outside the listed ones.
  return false;
}

}  // namespace

// Passes an empty callback, so no checking hook is installed on the installer.
bool CqTamsoViewerDlg::fnImportBookPackage(const std::u16string& path, std::u16string& outName, bool headerOnly) {
  return fnImportBookPackage(path, outName, headerOnly, {});
}

bool CqTamsoViewerDlg::fnImportBookPackage(const std::u16string& path, std::u16string& outName, bool headerOnly,
                                           const CqOnPackageChecked& onChecked) {
  return fnInstallForDialog(*this, outName, [&](CqPackageInstaller& i) {
    // The hook captures the installer and the callback by reference, which is valid because the
    // installer lives only for the span of fnInstallForDialog; it hands the callback the book id
    // from the header read so far, with the side files, and returns the callback's answer to the
    // installer.
    if (onChecked)
      i.m_fnOnChecked = [&](const std::vector<std::u16string>& sideFiles) {
        return onChecked(i.fnGetHeader().fnGetBookId(), sideFiles);
      };
    return i.fnImportBookPackage(path, headerOnly);
  });
}

// Defines one member that forwards the path, a fixed version and headerOnly; for example,
// fnImportPackageV20001 calls i.fnImportPackage(path, kBookVersion20001, headerOnly).
#define TAMSO_PACKAGE_READER(member, method, version)                                                      \
  bool CqTamsoViewerDlg::member(const std::u16string& path, std::u16string& outName, bool headerOnly) {   \
    return fnInstallForDialog(*this, outName,                                                             \
                              [&](CqPackageInstaller& i) { return i.method(path, version, headerOnly); }); \
  }

// Twelve members: six versions, each for fnImportPackage and for fnInstallHeader2.
TAMSO_PACKAGE_READER(fnImportPackageV1, fnImportPackage, kBookVersion1)
TAMSO_PACKAGE_READER(fnImportPackageV10001, fnImportPackage, kBookVersion10001)
TAMSO_PACKAGE_READER(fnImportPackageV20001, fnImportPackage, kBookVersion20001)
TAMSO_PACKAGE_READER(fnImportPackageV30001, fnImportPackage, kBookVersion30001)
TAMSO_PACKAGE_READER(fnImportPackageV40001, fnImportPackage, kBookVersion40001)
TAMSO_PACKAGE_READER(fnImportPackageV50001, fnImportPackage, kBookVersion50001)
TAMSO_PACKAGE_READER(fnInstallHeader2V1, fnInstallHeader2, kBookVersion1)
TAMSO_PACKAGE_READER(fnInstallHeader2V10001, fnInstallHeader2, kBookVersion10001)
TAMSO_PACKAGE_READER(fnInstallHeader2V20001, fnInstallHeader2, kBookVersion20001)
TAMSO_PACKAGE_READER(fnInstallHeader2V30001, fnInstallHeader2, kBookVersion30001)
TAMSO_PACKAGE_READER(fnInstallHeader2V40001, fnInstallHeader2, kBookVersion40001)
TAMSO_PACKAGE_READER(fnInstallHeader2V50001, fnInstallHeader2, kBookVersion50001)

#undef TAMSO_PACKAGE_READER

bool CqTamsoViewerDlg::fnInstallFromHeader2(const std::u16string& path, std::u16string& outName, bool headerOnly) {
  // No version is passed here, unlike the twelve fixed-version readers above.
  return fnInstallForDialog(*this, outName,
                            [&](CqPackageInstaller& i) { return i.fnInstallFromHeader2(path, headerOnly); });
}

// ------------------------------------------------------------ movie tags

namespace {

// The movie file `name` of the bookshelf folder: a plain file name, whose
// path fits the movie library's buffer of 1,024 bytes. Nothing otherwise.
std::optional<std::filesystem::path> fnTagMoviePath(const std::u16string& name) {
  // A name with any folder part differs from its filename() and is refused: "sub/a.mp4" has
  // filename "a.mp4". "." and ".." are filenames themselves, so they are checked by value.
  const std::filesystem::path movieName(name);
  if (movieName != movieName.filename() || name == u"." || name == u"..") return std::nullopt;
  std::filesystem::path path = theApp.fnGetFsPath(kPathBookshelf) / movieName;
  // The length is counted in bytes of the full narrow path; 1,024 or more is refused.
  if (path.string().size() >= 1024) return std::nullopt;
  return path;
}

}  // namespace

// An empty name returns silently; a refused path yields no version and falls to the default
// branch.
void CqTamsoViewerDlg::fnInstallFromTag(const std::u16string& name, int openAfter) {
  if (name.empty()) return;
  const std::optional<std::filesystem::path> path = fnTagMoviePath(name);
  const std::optional<uint32_t> version = path ? CqPackageInstaller::fnReadTagVersion(*path) : std::nullopt;
  switch (version.value_or(0)) {
    case kBookVersion1: fnInstallTagV1(name, openAfter); break;
    case kBookVersion10001: fnInstallTagV10001(name, openAfter); break;
    case kBookVersion20001: fnInstallTagV20001(name, openAfter); break;
    case kBookVersion30001: fnInstallTagV30001(name, openAfter); break;
    case kBookVersion40001: fnInstallTagV40001(name, openAfter); break;
    case kBookVersion50001: fnInstallTagV50001(name, openAfter); break;
    default:
      // No tag 998, an empty or damaged one, another version.
      fnCloseProgress();
      fnShowMessage(theApp.fnLoadLangString(202));
      break;
  }
}

// These members only fix the version passed to fnInstallTag.
void CqTamsoViewerDlg::fnInstallTagV1(const std::u16string& name, int openAfter) { fnInstallTag(kBookVersion1, name, openAfter); }
void CqTamsoViewerDlg::fnInstallTagV10001(const std::u16string& name, int openAfter) {
  fnInstallTag(kBookVersion10001, name, openAfter);
}
void CqTamsoViewerDlg::fnInstallTagV20001(const std::u16string& name, int openAfter) {
  fnInstallTag(kBookVersion20001, name, openAfter);
}
void CqTamsoViewerDlg::fnInstallTagV30001(const std::u16string& name, int openAfter) {
  fnInstallTag(kBookVersion30001, name, openAfter);
}
void CqTamsoViewerDlg::fnInstallTagV40001(const std::u16string& name, int openAfter) {
  fnInstallTag(kBookVersion40001, name, openAfter);
}
void CqTamsoViewerDlg::fnInstallTagV50001(const std::u16string& name, int openAfter) {
  fnInstallTag(kBookVersion50001, name, openAfter);
}

// The name and path are checked again here, so a direct call gets the same checks as one made
// through fnInstallFromTag.
void CqTamsoViewerDlg::fnInstallTag(uint32_t version, const std::u16string& name, int openAfter) {
  if (name.empty()) return;
  const auto refuse = [this] {
    fnCloseProgress();
    fnShowMessage(theApp.fnLoadLangString(202));
  };
  const std::optional<std::filesystem::path> path = fnTagMoviePath(name);
  if (!path) {
    refuse();
    return;
  }
  // Unlike fnInstallForDialog, this copies the service bases but not the version flags.
  CqPackageInstaller installer(theApp.m_BookshelfMngr, theApp.fnGetFsPath(kPathBookshelf), fnGetHomePageAddress());
  const CqPackageInstaller::EStatus status = installer.fnInstallFromTag(*path, version);
  if (installer.m_strPackageUrl1) m_strPackageUrl1 = *installer.m_strPackageUrl1;
  if (installer.m_strPackageUrl2) m_strPackageUrl2 = *installer.m_strPackageUrl2;
  // Every status other than installed, out-of-memory included, gives the same message.
  if (status != CqPackageInstaller::kInstalled) {
    refuse();
    return;
  }
  for (const auto& unwritten : installer.m_arrUnwrittenFiles) fnReportUnsavedFile(unwritten);
  // The id is set before the XML load, so it points at the new book even when that load fails.
  m_strBookId = installer.m_strBookId;
  std::this_thread::yield();
  try {
    theApp.m_BookshelfMngr.fnLoadBookXml(m_strBookId);
  } catch (const std::exception&) {
    // The book stays installed; without its XML it is not opened.
    refuse();
    return;
  }
  // Opens only when openAfter is exactly 1, at the dialog's current page rather than page 0.
  if (openAfter == 1) fnOnReaderCommand(u"MN_READ", m_strBookId, m_nCurrentPage);
}
