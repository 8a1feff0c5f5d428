/*
 * Keeps the download queue: each CqTaskData holds a task's stored fields and owns at most one
 * worker, and CqDownloadMngr holds the tasks in order along with the file names of done ones. The
 * status pass asks every task for a line through the text loader, collects copies of tasks whose
 * worker completed, then resumes waiting tasks while fewer than the limit run, and finally writes
 * the lines as one UTF-16LE file. Loading reads a whole section into local vectors before it
 * replaces the members.
 */
#include "net/DownloadMngr.h"

#include <algorithm>
#include <cstdio>

#include "library/BookshelfMngr.h"
#include "library/StoredCount.h"
#include "net/DownloadThread.h"
#include "platform/Archive.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// The English fallback for the state words; an unknown id gives an empty text.
std::u16string fnEnglishText(unsigned id) {
  switch (id) {
    case 163: return u"Prepare";
    case 169: return u"Download";
    case 172: return u"Pause";
    case 175: return u"Complete";
    case 199: return u"Wait";
    default: return {};
  }
}

// Two decimals in the C locale form, so 1.5 gives "1.50".
std::u16string fnFixed2(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return fnUtf8ToUtf16(buffer);
}

// A name that stays inside the folder it is joined to.
bool fnIsPlainName(const std::u16string& name) {
  // Rejects empty, "." and "..", any forward or back slash, and an embedded NUL, so joining the
  // name to a folder names a file directly inside it.
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

}  // namespace

// ---------------------------------------------------- CqDownloadThreadWorker

CqDownloadThreadWorker::CqDownloadThreadWorker(std::unique_ptr<CqDownloadThread> thread)
    : m_pThread(std::move(thread)) {}

CqDownloadThreadWorker::~CqDownloadThreadWorker() = default;

void CqDownloadThreadWorker::fnGetProgress(double& speed, double& percent, int& state) {
  if (!m_pThread) return;
  // The thread leaves `speed` untouched, so the caller's value stands unless data flows.
  m_pThread->fnGetProgress(speed, percent, state);
  // Only data flowing has a speed: a paused or finished thread keeps its
  // last sample.
  if (state == stateDownload) speed = m_pThread->fnGetSpeed() / 1024.0;
}

void CqDownloadThreadWorker::fnPause() {
  if (m_pThread) m_pThread->fnPause();
}

void CqDownloadThreadWorker::fnResume() {
  if (m_pThread) m_pThread->fnResume();
}

void CqDownloadThreadWorker::fnStop() {
  if (m_pThread) m_pThread->fnStop();
}

// ---------------------------------------------------------------- CqTaskData

// The worker goes with its task (stopped first, see CqOwnedWorker).
CqTaskData::~CqTaskData() = default;

// Without a worker the result is speed 0, percent 0 and state statePrepare.
CqTaskData::CqProgress CqTaskData::fnReadProgress() const {
  CqProgress progress;
  if (CqTaskWorker* worker = m_Worker.fnGet())
    worker->fnGetProgress(progress.m_dSpeed, progress.m_dPercent, progress.m_nState);
  return progress;
}

void CqTaskData::fnStore(CqArchive& ar) const {
  // m_bActive is not stored, so every loaded task comes back active (its default 1).
  ar << m_nDone << m_nHidden << m_nSpare << m_strDisplayName << m_strFileName << m_nSize << m_strFolder
     << m_strTorrentName;
}

void CqTaskData::Serialize(CqArchive& ar) {
  if (ar.fnIsStoring()) {
    fnStore(ar);
  } else {
    // Reads in the same order fnStore writes.
    ar >> m_nDone >> m_nHidden >> m_nSpare >> m_strDisplayName >> m_strFileName >> m_nSize >> m_strFolder >>
        m_strTorrentName;
  }
}

void CqTaskData::fnLoadV1(CqArchive& ar) {
  ar >> m_nDone >> m_nHidden >> m_strDisplayName >> m_strFileName >> m_nSize >> m_strFolder;
  m_nSpare = 0;
  // For example, "a.tmb" gets the side file name "a.tmb.torrent".
  m_strTorrentName = m_strFileName + u".torrent";
}

void CqTaskData::fnAttachWorker(std::unique_ptr<CqTaskWorker> worker) { m_Worker.fnReset(std::move(worker)); }

bool CqTaskData::fnStartWorker(const std::u16string& url, CqInternetDialogHost* parent) {
  // As for deleting: a plain name in a folder given in full, never a file
  // relative to wherever the process happens to stand.
  if (!fnIsPlainName(m_strFileName) || !std::filesystem::path(m_strFolder).is_absolute()) return false;
  // Attaching stops and deletes any earlier worker first; the thread constructor starts its
  // transfer as soon as it is built.
  fnAttachWorker(std::make_unique<CqDownloadThreadWorker>(
      std::make_unique<CqDownloadThread>(url, std::filesystem::path(m_strFolder), m_strFileName, nullptr, parent,
                                         CqTransferRules::fnAnyWebAddress())));
  return true;
}

void CqTaskData::fnPause() {
  m_bActive = 0;
  if (CqTaskWorker* worker = m_Worker.fnGet()) worker->fnPause();
}

void CqTaskData::fnResumeIfWaiting(int& count) {
  CqTaskWorker* worker = m_Worker.fnGet();
  // A task without a worker, one that is done or paused, or one whose worker is in any state other
  // than stateWait is left alone, and `count` does not grow.
  if (m_nDone || !m_bActive || !worker || fnReadProgress().m_nState != CqTaskWorker::stateWait) return;
  worker->fnResume();
  ++count;
}

void CqTaskData::fnDeleteFiles() {
  // A worker that had not finished leaves its partial target behind: that
  // goes too, once the worker has stopped writing it.
  bool partialTarget = false;
  if (m_Worker.fnGet()) {
    const int state = fnReadProgress().m_nState;
    // The state is read before the reset, while a worker still exists to ask. A worker in
    // statePrepare has not written the target yet, and a complete one has finished it, so only the
    // states in between mark a partial target.
    partialTarget = !m_nDone && state != CqTaskWorker::stateComplete && state != CqTaskWorker::statePrepare;
    m_Worker.fnReset();
  }
  // Only a plain name in a folder given in full: never a path relative to
  // wherever the process happens to stand.
  const std::filesystem::path folder(m_strFolder);
  if (!fnIsPlainName(m_strFileName) || !folder.is_absolute()) return;
  // The ".tmp" file is deleted in every case; the target itself only when it was left partial.
  std::vector<std::filesystem::path> paths = {folder / std::filesystem::path(m_strFileName + u".tmp")};
  if (partialTarget) paths.push_back(folder / std::filesystem::path(m_strFileName));
  for (const auto& path : paths) {
    // The attributes are reset first so that a read-only file does not block the delete.
    fnSetFileAttributes(path, kFileAttributeNormal);
    fnDeleteFile(path);
  }
}

std::u16string CqTaskData::fnGetStatusLine(bool& finished, int& running, const CqLoadTextFn& loadText) {
  finished = false;
  CqTaskWorker* worker = m_Worker.fnGet();
  // A done task or one without a worker gives no line and leaves `running` unchanged.
  if (m_nDone || !worker) return {};
  const auto [speed, percent, state] = fnReadProgress();

  std::u16string line;
  if (!m_nHidden) {
    std::u16string word;
    switch (state) {
      // Each state word is the loaded text with " HTTP"; for example, state 2 gives "Download
      // HTTP".
      case CqTaskWorker::statePrepare: word = loadText(163) + u" HTTP"; break;
      case CqTaskWorker::stateDownload: word = loadText(169) + u" HTTP"; break;
      case CqTaskWorker::stateWait: word = loadText(172) + u" HTTP"; break;
      case CqTaskWorker::stateComplete: word = loadText(175) + u" HTTP"; break;
      default: word = u"Error HTTP"; break;
    }
    if (m_bActive) {
      if (state == CqTaskWorker::stateWait)
        word = loadText(199) + u"HTTP";
      else if (state != CqTaskWorker::stateComplete)
        ++running;  // a finished download holds no place: nothing marks its task done
    } else {
      // A paused task stays paused, whatever the worker did meanwhile.
      worker->fnPause();
      // The word always reads as paused, whatever state the worker reported.
      word = loadText(172) + u"HTTP";
    }
    // For example: "a.tmb,Title,1.50MB,50.00KB/S,42.00,Download HTTP," for 1572864 bytes at 50
    // KB/s; every line ends in a comma, so the lines join with no separator.
    line = m_strFileName + u',' + m_strDisplayName + u',' + fnFixed2(m_nSize / 1024.0 / 1024.0) + u"MB," +
           fnFixed2(speed) + u"KB/S," + fnFixed2(percent) + u',' + word + u',';
  }
  // This is also set for a hidden task, which yields no line.
  if (state == CqTaskWorker::stateComplete) finished = true;
  return line;
}

// ------------------------------------------------------------ CqDownloadMngr

CqDownloadMngr::CqDownloadMngr() : m_fnLoadText(fnEnglishText) {}

void CqDownloadMngr::fnSetTextLoader(CqLoadTextFn loadText) {
  // An empty function falls back to the English texts, so m_fnLoadText can always be called.
  m_fnLoadText = loadText ? std::move(loadText) : CqLoadTextFn(fnEnglishText);
}

void CqDownloadMngr::fnSave(CqArchive& ar) const {
  // The count comes first as 32 bits, followed by each task in its current form.
  ar << static_cast<uint32_t>(m_arrTasks.size());
  for (const auto& task : m_arrTasks) task.fnStore(ar);
}

void CqDownloadMngr::fnLoad(CqArchive& ar) {
  // The fewest bytes of a task are passed along with the count; the tasks are read into a local
  // vector, so an exception thrown midway leaves the members as they were.
  std::vector<CqTaskData> tasks(fnReadStoredCount(ar, CqTaskData::kMinStoredBytes));
  for (auto& task : tasks) task.Serialize(ar);
  std::vector<std::u16string> finished;
  for (const auto& task : tasks)
    if (task.fnIsDone()) finished.push_back(task.fnGetFileName());
  m_arrTasks = std::move(tasks);
  m_arrFinished = std::move(finished);
}

void CqDownloadMngr::fnLoadV1(CqArchive& ar, const CqBookshelfMngr& bookshelf) {
  // The same local reading for the seven-field form.
  std::vector<CqTaskData> tasks(fnReadStoredCount(ar, CqTaskData::kMinStoredBytesV1));
  for (auto& task : tasks) task.fnLoadV1(ar);

  // Only once the section is read whole: packages whose book has left the
  // shelf are dropped with their files.
  std::vector<CqTaskData> kept;
  std::vector<std::u16string> finished;
  const std::filesystem::path& shelfFolder = bookshelf.fnGetBookshelfFolder();
  for (auto& task : tasks) {
    const std::u16string& name = task.fnGetFileName();
    // A done ".tmb" task is checked against the shelf by its name without the extension: "a.tmb"
    // looks up "a".
    if (task.fnIsDone() && name.size() > 4 && name.ends_with(u".tmb") &&
        !bookshelf.fnFindBook(name.substr(0, name.size() - 4))) {
      for (const std::u16string& file : {task.fnGetTorrentName(), name}) {
        // Each file is skipped when the shelf folder is relative, the name is not plain, or the
        // file belongs to another book; the task is dropped either way.
        if (!shelfFolder.is_absolute() || !fnIsPlainName(file) || bookshelf.fnIsFileOfOtherBook(file, {})) continue;
        const auto path = shelfFolder / std::filesystem::path(file);
        fnSetFileAttributes(path, kFileAttributeNormal);
        fnDeleteFile(path);
      }
      continue;
    }
    // The finished list keeps stored order, so fnPopFinished takes the last done task first.
    if (task.fnIsDone()) finished.push_back(name);
    kept.push_back(std::move(task));
  }
  m_arrTasks = std::move(kept);
  m_arrFinished = std::move(finished);
}

CqTaskData* CqDownloadMngr::fnFindTask(const std::u16string& fileName) {
  auto it = std::find_if(m_arrTasks.begin(), m_arrTasks.end(),
                         [&](const CqTaskData& t) { return t.fnGetFileName() == fileName; });
  return it == m_arrTasks.end() ? nullptr : &*it;
}

void CqDownloadMngr::fnSetTaskActive(const std::u16string& fileName) {
  if (CqTaskData* task = fnFindTask(fileName)) task->fnSetActive();
}

void CqDownloadMngr::fnPauseTask(const std::u16string& fileName) {
  if (CqTaskData* task = fnFindTask(fileName)) task->fnPause();
}

void CqDownloadMngr::fnRemoveTask(const std::u16string& fileName, bool deleteFiles) {
  CqTaskData* task = fnFindTask(fileName);
  if (!task) return;
  if (deleteFiles) task->fnDeleteFiles();
  // The index is taken from the pointer. Erasing moves the later tasks down; the move assignment
  // into this slot stops the removed task's worker, and `task` is no longer valid afterwards.
  m_arrTasks.erase(m_arrTasks.begin() + (task - m_arrTasks.data()));
}

int CqDownloadMngr::fnPopFinished() {
  if (m_arrFinished.empty()) return 0;
  m_arrFinished.pop_back();
  return 1;
}

int CqDownloadMngr::fnWriteStatusFile(std::vector<CqTaskData>& finished) {
  finished.clear();
  std::u16string text;
  int running = 0;
  for (auto& task : m_arrTasks) {
    bool done = false;
    text += task.fnGetStatusLine(done, running, m_fnLoadText);
    // The copy carries no worker; the worker stays with the queued task.
    if (done) finished.push_back(task);
  }
  // This runs even when nothing is written below.
  fnResumeWaiting(running);

  // With no lines, the file is written only when the last write held lines: one empty write, then
  // nothing until lines come back.
  if (text.empty() && !m_bStatusFileUsed) return 0;
  if (m_strStatusFile.empty()) return 0;
  std::vector<uint8_t> bytes;
  if (!text.empty()) {
    // U+FEFF followed by "Data=" and the lines, as UTF-16 little-endian: 'A' (0x0041) becomes
    // 0x41, 0x00.
    const std::u16string all = u"\uFEFFData=" + text;
    bytes.reserve(all.size() * 2);
    for (char16_t c : all) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
  }
  try {
    // Written beside the old file and renamed over it: the movie never
    // reads half a status file.
    if (!fnWriteFileAtomic(m_strStatusFile, bytes)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  // This is reached only after a successful write, so a failed write keeps the earlier flag.
  m_bStatusFileUsed = text.empty() ? 0 : 1;
  return 1;
}

void CqDownloadMngr::fnResumeWaiting(int running) {
  // For example, with 1 running and a limit of 3, at most 2 waiting tasks are resumed, taken in
  // queue order.
  if (running >= m_nMaxRunning) return;
  int resumed = 0;
  for (auto& task : m_arrTasks) {
    if (running + resumed >= m_nMaxRunning) break;
    task.fnResumeIfWaiting(resumed);
  }
}
