// Voice notes: a spoken note for the current page, recorded in the voice
// dialog and added to the book's voice movie (id + ".vrf" in the bookshelf
// folder, frame N holding page N's note). The first note of a book is built
// from the template movie TvVRtmp.tv.
#include <exception>
#include <filesystem>
#include <memory>

#include "app/App.h"
#include "app/DlgVoiceRecord.h"
#include "app/TamsoViewerDlg.h"
#include "library/BookId.h"
#include "moviekit/VoiceMaker.h"
#include "net/SingleBookData.h"
#include "platform/EventLoop.h"

namespace fs = std::filesystem;

namespace {

// A movie's frame count is 16 bits: the voice movie covers pages up to the
// one whose frames (the page's and the one after it) still fit.
constexpr unsigned kMaxVoicePage = 65533;

}  // namespace

fs::path CqTamsoViewerDlg::fnGetVoiceMoviePath() const {
  if (!fnIsValidBookId(m_strBookId)) return {};
  return theApp.fnGetFsPath(kPathBookshelf) / fs::path(m_strBookId + u".vrf");
}

void CqTamsoViewerDlg::fnOnVoiceRecord(bool magLoader) {
  const fs::path voicePath = fnGetVoiceMoviePath();
  if (voicePath.empty()) return;  // no book whose voice movie could be named
  std::error_code error;
  const fs::path source =
      fs::exists(voicePath, error) ? voicePath : fs::path(theApp.fnGetPath(kPathMovies) + u"TvVRtmp.tv");

  std::u16string contentPath;
  uint8_t bookFlag = 0;
  if (m_bPackageV20001 || m_bPackageV30001 || m_bPackageV40001 || m_bPackageV50001) {
    // The content text this book's opening produced (its book XML).
    contentPath = m_strBookXmlPath;
    bookFlag = 1;
    if (magLoader && m_pSingleBook)
      for (size_t page = 0; page < m_pSingleBook->fnGetSize(); ++page)
        m_pSingleBook->fnWritePageFile(static_cast<int>(page));
  } else {
    contentPath = theApp.fnGetPath(kPathBookshelf) + m_strBookId + u".tmb" + u".tmp2";
  }
  CqEventLoop::fnGet().fnSleep(0);

  {
    CqDlgVoiceRecord dialog(contentPath, m_nCurrentPage, m_strLangCode, bookFlag);
    if (dialog.DoModal() == IDOK && dialog.fnIsSaved() && dialog.fnGetRecorder().fnGetSMovie()) {
      // Pages and page counts come from the movies: a page 0 is frame 1,
      // and what a movie cannot hold is refused before anything is built.
      const unsigned page = m_nCurrentPage == 0 ? 1u : static_cast<unsigned>(m_nCurrentPage);
      const unsigned pageCount = m_nPageCount < 0 ? 0u : static_cast<unsigned>(m_nPageCount);
      std::unique_ptr<CqVoiceMaker> maker;
      if (page <= kMaxVoicePage && pageCount <= kMaxVoicePage) {
        try {
          maker = std::make_unique<CqVoiceMaker>(source.c_str(), pageCount);
        } catch (const std::exception&) {
          // The voice movie (or the template) does not read: it stays as it is.
          fnShowMessage(theApp.fnLoadLangString(202) + u"\n" + source.u16string());
        }
      } else {
        fnReportUnsavedFile(voicePath);
      }
      if (maker) {
        try {
          maker->fnAddVoice(*dialog.fnGetRecorder().fnGetSMovie(), page);
          maker->fnSaveVoice(voicePath.c_str());
        } catch (const std::exception&) {
          // The save replaces the file only when complete: the old one stays.
          fnReportUnsavedFile(voicePath);
        }
      }
    }
  }  // the dialog goes, and its recorder with it
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"SetBlurFalse");
}
