// Installing book packages: the dispatcher, the version readers of "Tamso"
// packages and the dispatcher and readers of "Tamso2" packages. The work
// is CqPackageInstaller's; these members say what went wrong and keep what
// the dialog needs (version flags, service bases, the book id).
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/PackageInstaller.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"

std::u16string CqTamsoViewerDlg::fnGetHomePageAddress() const {
  return fnGetPrivateProfileString(u"Settings", u"HomePage", u"", fnGetAppProfilePath());
}

namespace {

// Runs one installer call for the dialog and turns its outcome into the
// dialog's state and the user's messages.
template <class Call>
bool fnInstallForDialog(CqTamsoViewerDlg& dlg, std::u16string& outName, Call&& call) {
  CqPackageInstaller installer(theApp.m_BookshelfMngr, theApp.fnGetFsPath(kPathBookshelf), dlg.fnGetHomePageAddress());
  const CqPackageInstaller::EStatus status = call(installer);
  dlg.m_bPackageV20001 = installer.m_bPackageV20001;
  dlg.m_bPackageV30001 = installer.m_bPackageV30001;
  dlg.m_bPackageV40001 = installer.m_bPackageV40001;
  dlg.m_bPackageV50001 = installer.m_bPackageV50001;
  if (installer.m_strPackageUrl1) dlg.m_strPackageUrl1 = *installer.m_strPackageUrl1;
  if (installer.m_strPackageUrl2) dlg.m_strPackageUrl2 = *installer.m_strPackageUrl2;
  switch (status) {
    case CqPackageInstaller::kInstalled:
      dlg.m_strBookId = installer.m_strBookId;
      outName = installer.m_strOutName;
      for (const auto& path : installer.m_arrUnwrittenFiles) dlg.fnReportUnsavedFile(path);
      return true;
    case CqPackageInstaller::kHeaderRead: return true;
    case CqPackageInstaller::kFailed: return false;
    case CqPackageInstaller::kOutOfMemory:
      dlg.fnCloseProgress();
      fnMessageBox(u"ERROR_NOT_ENOUGH_MEMORY", MB_OK);
      return false;
    case CqPackageInstaller::kIncorrect:
      dlg.fnCloseProgress();
      dlg.fnShowMessage(theApp.fnLoadLangString(202));
      return false;
  }
  return false;
}

}  // namespace

bool CqTamsoViewerDlg::fnImportBookPackage(const std::u16string& path, std::u16string& outName, bool headerOnly) {
  return fnInstallForDialog(*this, outName,
                            [&](CqPackageInstaller& i) { return i.fnImportBookPackage(path, headerOnly); });
}

#define TAMSO_PACKAGE_READER(member, method, version)                                                      \
  bool CqTamsoViewerDlg::member(const std::u16string& path, std::u16string& outName, bool headerOnly) {   \
    return fnInstallForDialog(*this, outName,                                                             \
                              [&](CqPackageInstaller& i) { return i.method(path, version, headerOnly); }); \
  }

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
  return fnInstallForDialog(*this, outName,
                            [&](CqPackageInstaller& i) { return i.fnInstallFromHeader2(path, headerOnly); });
}
