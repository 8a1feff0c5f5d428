// The controls' events and the movies' command chains.
#include <exception>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"

namespace {

// Counts the dialog's nesting in commands for as long as one runs.
class CqDispatchScope {
 public:
  explicit CqDispatchScope(int& depth) : m_depth(depth) { ++m_depth; }
  ~CqDispatchScope() { --m_depth; }
  CqDispatchScope(const CqDispatchScope&) = delete;
  CqDispatchScope& operator=(const CqDispatchScope&) = delete;

 private:
  int& m_depth;
};

bool fnBeginsWithMN(const std::u16string& word) { return word.size() >= 2 && word[0] == u'M' && word[1] == u'N'; }

}  // namespace

void CqTamsoViewerDlg::OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
  // A command may arrive while a box or the progress window of another
  // command pumps: each runs to its end on its own copies of the texts, and
  // a failure ends that command only.
  CqDispatchScope scope(m_nDispatchDepth);
  const std::u16string word = command, arguments = args;
  try {
    int taken = 0;
    switch (nCtrlId) {
      case kIdLibrary: taken = fnOnFSCommandLibrary(word, arguments); break;
      case kIdReader: taken = fnOnFSCommandMagLoader(word, arguments); break;
      case kIdReaderAS3: taken = fnOnFSCommandReaderAS3(word, arguments); break;
      case kIdEpub: taken = fnOnFSCommandEpub(word, arguments); break;
      case kIdTitleBar: taken = fnOnFSCommandTitleBar(word, arguments); break;
      default: break;  // a control made in place of a missing one: ignored
    }
    if (taken == kDropped) fnNoteIgnoredCommand(nCtrlId, word);
  } catch (const std::exception&) {
    // A file or library failure inside a command; the command ends here and
    // the dialog goes on.
    fnCloseProgress();
  }
}

void CqTamsoViewerDlg::OnFlashCall(int nCtrlId, const std::u16string& request) {
  (void)request;  // never looked at; the program answers no FlashCall
  if (nCtrlId != kIdMovieInPlace) return;
  CqDispatchScope scope(m_nDispatchDepth);
  try {
    fnOnFlashCall();
  } catch (const std::exception&) {
  }
}

int CqTamsoViewerDlg::fnRunChain(const std::vector<FnLink>& links, const std::u16string& command,
                                 const std::u16string& args) {
  for (size_t i = 0; i < links.size(); ++i)
    if ((this->*links[i])(command, args)) return static_cast<int>(i);
  return kDropped;
}

int CqTamsoViewerDlg::fnRunChainWithStatistics(const std::vector<FnLink>& links, const std::u16string& command,
                                               const std::u16string& args) {
  const int taken = fnRunChain(links, command, args);
  if (taken != kDropped || fnBeginsWithMN(command)) return taken;
  fnParseStatisticsEvent(command);
  return kToStatistics;
}

int CqTamsoViewerDlg::fnReaderLink(const std::u16string& command, const std::u16string& args) {
  return fnOnReaderCommand(command, args, 0);
}

int CqTamsoViewerDlg::fnReaderAS3Link(const std::u16string& command, const std::u16string& args) {
  // Chosen when the command arrives: a .tme book has a reader link of its own.
  return m_bTmeBook ? fnOnTmeBookCommand(command, args, 0) : fnOnReaderCommandAS3(command, args, 0);
}

int CqTamsoViewerDlg::fnEpubLink(const std::u16string& command, const std::u16string& args) {
  return fnOnEpubCommand(command, args, 0);
}

int CqTamsoViewerDlg::fnOnFSCommandLibrary(const std::u16string& command, const std::u16string& args) {
  using D = CqTamsoViewerDlg;
  static const std::vector<FnLink> kChain = {&D::fnOnFrameCommand,        &D::fnOnWindowCommand, &D::fnReaderLink,
                                             &D::fnOnLibraryCommand,      &D::fnOnDownloadViewCommand,
                                             &D::fnOnDebugCommand,        &D::fnOnRecordCommand,
                                             &D::fnOnImportExportCommand};
  return fnRunChainWithStatistics(kChain, command, args);
}

int CqTamsoViewerDlg::fnOnFSCommandMagLoader(const std::u16string& command, const std::u16string& args) {
  using D = CqTamsoViewerDlg;
  static const std::vector<FnLink> kChain = {
      &D::fnOnFrameCommand,       &D::fnOnWindowCommand,      &D::fnReaderLink,          &D::fnOnLibraryCommand,
      &D::fnOnBookmarkCommand,    &D::fnOnCalendarCommand,    &D::fnOnDownloadViewCommand, &D::fnOnAnnotationCommand,
      &D::fnOnDebugCommand,       &D::fnOnRecordCommand,      &D::fnOnImportExportCommand, &D::fnOnTTSCommand};
  return fnRunChainWithStatistics(kChain, command, args);
}

int CqTamsoViewerDlg::fnOnFSCommandReaderAS3(const std::u16string& command, const std::u16string& args) {
  using D = CqTamsoViewerDlg;
  static const std::vector<FnLink> kChain = {
      &D::fnOnFrameCommand,       &D::fnOnWindowCommand,      &D::fnReaderAS3Link,       &D::fnOnLibraryCommand,
      &D::fnOnBookmarkCommand,    &D::fnOnCalendarCommand,    &D::fnOnDownloadViewCommand, &D::fnOnAnnotationCommand,
      &D::fnOnDebugCommand,       &D::fnOnRecordCommand,      &D::fnOnImportExportCommand, &D::fnOnTTSCommand};
  return fnRunChainWithStatistics(kChain, command, args);
}

int CqTamsoViewerDlg::fnOnFSCommandEpub(const std::u16string& command, const std::u16string& args) {
  using D = CqTamsoViewerDlg;
  static const std::vector<FnLink> kChain = {&D::fnEpubLink, &D::fnOnFrameCommand, &D::fnOnLibraryCommand,
                                             &D::fnOnImportExportCommand, &D::fnOnWindowCommand};
  return fnRunChain(kChain, command, args);  // what no link takes is dropped
}

int CqTamsoViewerDlg::fnOnFSCommandTitleBar(const std::u16string& command, const std::u16string& args) {
  return fnOnFrameCommand(command, args) ? 0 : kDropped;
}

int CqTamsoViewerDlg::fnOnDebugCommand(const std::u16string& command, const std::u16string& args) {
  (void)args;
  return command.find(u"debug") != std::u16string::npos ? 1 : 0;
}

void CqTamsoViewerDlg::fnSplitFlashArgs(std::u16string text, char16_t delimiter, std::vector<std::u16string>& pieces) {
  size_t at = text.find(delimiter);
  while (at != std::u16string::npos && at > 0) {
    pieces.push_back(text.substr(0, at));
    text.erase(0, at + 1);
    at = text.find(delimiter);
  }
  if (!text.empty()) pieces.push_back(std::move(text));
}
