// Exchange files: the open book's annotations (.tmbn) and voice notes
// (.tmbv) written out for another installation and read back, and the user
// data of the open EPUB publication. The importers also take files handed
// over from outside (a second copy, the command line).
//
// An exchange file is read and checked whole (version, book, open book)
// before any book file changes; each book file is then replaced whole (new
// file beside it, renamed over it), so a short or damaged file changes
// nothing. An export is written whole before it is reported done.
#include <array>
#include <thread>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "library/EpubBook.h"
#include "library/ExchangeFile.h"
#include "platform/Exceptions.h"
#include "platform/FileDialog.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kAnnotationExt = u".tmbn";
constexpr std::u16string_view kVoiceExt = u".tmbv";
constexpr std::u16string_view kUserDataExt = u".xml";

// The file dialog of an exchange command: its filter names the kind, its
// default extension is the kind's.
std::u16string fnChooseFile(CqWnd* parent, bool open, std::u16string_view description, std::u16string_view ext) {
  const std::u16string filter =
      std::u16string(description) + u"(*" + std::u16string(ext) + u")|*" + std::u16string(ext) + u"||";
  CqFileDialog dialog(open, ext.substr(1), {}, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter, parent);
  if (dialog.DoModal() != IDOK) return {};
  return dialog.GetPathName();
}

fs::path fnBookFile(const std::u16string& id, std::u16string_view suffix) {
  return theApp.fnGetFsPath(kPathBookshelf) / fs::path(id + std::u16string(suffix));
}

// A book file's bytes for an export: a missing file (or a book id that
// names no file) exports as empty; one that is there but cannot be read
// ends the export.
std::vector<uint8_t> fnReadBookFile(const std::u16string& id, std::u16string_view suffix) {
  if (!fnIsValidBookId(id)) return {};
  const fs::path path = fnBookFile(id, suffix);
  if (!fnFileExists(path)) return {};
  auto bytes = fnReadWholeFile(path, CqExchangeFile::kMaxBytes);
  if (!bytes) throw CqFileException(CqFileException::accessDenied, path);
  return std::move(*bytes);
}

void fnSystemBox(int textId) { fnMessageBox(theApp.fnLoadLangString(textId), MB_OK); }

}  // namespace

int CqTamsoViewerDlg::fnOnImportExportCommand(const std::u16string& command, const std::u16string& args) {
  (void)args;
  if (command == u"MN_IMPORT_N") {
    const std::u16string path = fnChooseFile(this, true, u"Tamso Annotate file", kAnnotationExt);
    if (!path.empty()) fnImportAnnotationFile(path);
  } else if (command == u"MN_EXPORT_N") {
    const std::u16string path = fnChooseFile(this, false, u"Tamso Annotate file", kAnnotationExt);
    if (!path.empty()) fnExportAnnotationFile(path);
  } else if (command == u"MN_IMPORT_V") {
    const std::u16string path = fnChooseFile(this, true, u"Tamso Voice file", kVoiceExt);
    if (!path.empty()) fnImportVoiceFile(path);
  } else if (command == u"MN_EXPORT_V") {
    if (!fnIsValidBookId(m_strBookId) || !fnFileExists(fnBookFile(m_strBookId, u".vrf"))) {
      fnShowMessage(theApp.fnLoadLangString(228));
      return 1;  // the speech goes on
    }
    const std::u16string path = fnChooseFile(this, false, u"Tamso Voice file", kVoiceExt);
    if (!path.empty()) fnExportVoiceFile(path);
  } else if (command == u"MN_IMPORT_EPUB") {
    if (m_pEpubBook) {
      const std::u16string path = fnChooseFile(this, true, u"Tamso ePub User data", kUserDataExt);
      // The publication may have closed while the dialog was up.
      if (!path.empty() && m_pEpubBook) {
        if (m_pEpubBook->fnImportUserXml(fs::path(path))) {
          std::this_thread::yield();
          fnInvoke(m_flashEpub, u"fnReLoadUserXML", {}, true);
        } else {
          // Not user data: the publication keeps its own.
          fnShowMessage(theApp.fnLoadLangString(202));
        }
      }
    }
  } else if (command == u"MN_EXPORT_EPUB") {
    if (m_pEpubBook) {
      const std::u16string path = fnChooseFile(this, false, u"Tamso ePub User data", kUserDataExt);
      if (!path.empty() && m_pEpubBook) {
        fnSaveReadingRecord();
        if (m_pEpubBook->fnExportUserXml(fs::path(path)))
          fnSystemBox(225);
        else
          fnReportUnsavedFile(fs::path(path));
      }
    }
  } else {
    return 0;
  }
  fnStopSpeech();
  return 1;
}

void CqTamsoViewerDlg::fnExportAnnotationFile(const std::u16string& path) {
  fnSaveReadingRecord();
  const std::u16string id = m_strBookId;
  const std::vector<uint8_t> drawings = fnReadBookFile(id, u".drw");
  const std::vector<uint8_t> notes = fnReadBookFile(id, u".txd");
  const std::array<std::span<const uint8_t>, 2> blobs{drawings, notes};
  if (!fnWriteFileAtomic(fs::path(path), CqExchangeFile::fnBuild(id, blobs))) {
    fnReportUnsavedFile(fs::path(path));
    return;
  }
  fnSystemBox(225);
}

void CqTamsoViewerDlg::fnExportVoiceFile(const std::u16string& path) {
  const std::u16string id = m_strBookId;
  const std::vector<uint8_t> voice = fnReadBookFile(id, u".vrf");
  const std::array<std::span<const uint8_t>, 1> blobs{voice};
  if (!fnWriteFileAtomic(fs::path(path), CqExchangeFile::fnBuild(id, blobs))) {
    fnReportUnsavedFile(fs::path(path));
    return;
  }
  fnSystemBox(225);
}

bool CqTamsoViewerDlg::fnReadExchangeFile(const std::u16string& path, int kind, CqExchangeFile& file) {
  const auto bytes = fnReadWholeFile(fs::path(path), CqExchangeFile::kMaxBytes);
  const CqExchangeFile::EResult result =
      bytes ? file.fnParse(*bytes, static_cast<CqExchangeFile::EKind>(kind)) : CqExchangeFile::kDamaged;
  if (result == CqExchangeFile::kOtherVersion) {
    fnSystemBox(279);
    return false;
  }
  if (result != CqExchangeFile::kRead) {
    // Missing, unreadable, short or damaged: nothing changes.
    fnShowMessage(theApp.fnLoadLangString(202));
    return false;
  }
  // The book must be on the shelf (an id that names no file never is) and,
  // while a book is open, be that book.
  if (!fnIsValidBookId(file.m_strBookId) || !theApp.m_BookshelfMngr.fnFindBook(file.m_strBookId)) {
    fnSystemBox(270);
    return false;
  }
  if (!m_strBookId.empty() && m_strBookId != file.m_strBookId) {
    fnSystemBox(273);
    return false;
  }
  return true;
}

bool CqTamsoViewerDlg::fnReplaceBookFile(const std::u16string& id, std::u16string_view suffix,
                                         std::span<const uint8_t> bytes) {
  const fs::path path = fnBookFile(id, suffix);
  if (fnWriteFileAtomic(path, bytes)) return true;
  fnReportUnsavedFile(path);
  return false;
}

void CqTamsoViewerDlg::fnImportAnnotationFile(const std::u16string& path) {
  if (!m_strBookId.empty()) fnSaveReadingRecord();
  CqExchangeFile file;
  if (!fnReadExchangeFile(path, CqExchangeFile::kAnnotations, file)) return;
  const std::u16string id = file.m_strBookId;
  if (!fnReplaceBookFile(id, u".drw", file.m_arrBlobs[0]) || !fnReplaceBookFile(id, u".txd", file.m_arrBlobs[1]))
    return;
  // The open book's lists now hold what was imported, so that closing it
  // does not write the old ones back.
  if (m_strBookId == id) fnLoadAnnotations();
  fnOnReaderCommand(u"MN_READ", id, m_nCurrentPage);
  fnSystemBox(276);
}

void CqTamsoViewerDlg::fnImportVoiceFile(const std::u16string& path) {
  CqExchangeFile file;
  if (!fnReadExchangeFile(path, CqExchangeFile::kVoice, file)) return;
  const std::u16string id = file.m_strBookId;
  // The question is about the voice file the import replaces.
  if (fnFileExists(fnBookFile(id, u".vrf")) &&
      fnMessageBox(theApp.fnLoadLangString(249), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (!fnReplaceBookFile(id, u".vrf", file.m_arrBlobs[0])) return;
  std::this_thread::yield();
  fnSystemBox(276);
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"SetBlurFalse");
}
