// The queue of book-package downloads kept in User.dat: at most three run at
// once; tasks are paused, resumed and removed by their file name; the status
// file DownloadData.dat tells the library movie how each one goes.
//
// Everything runs on the interface thread; the only cross-thread effects are
// a worker's pause and resume, which the worker makes safe to signal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CqArchive;
class CqBookshelfMngr;
class CqDownloadThread;
class CqInternetDialogHost;

// What the queue needs of a task's download worker (a download thread).
class CqTaskWorker {
 public:
  // Worker states as the status file names them.
  enum State { statePrepare = 0, stateDownload = 2, stateWait = 3, stateComplete = 4 };

  // Destroying a worker stops its transfer first.
  virtual ~CqTaskWorker() = default;
  // Percentage done and state; `speed` (KB/s) is left as given when the
  // worker has no figure for it.
  virtual void fnGetProgress(double& speed, double& percent, int& state) = 0;
  // Signals the pause event; the worker suspends itself at its next pass.
  virtual void fnPause() = 0;
  // Clears the pause event and lets a suspended worker go on.
  virtual void fnResume() = 0;
  // Aborts the transfer and waits (bounded) for the worker to end.
  virtual void fnStop() = 0;
};

// A task's worker that is a download thread (owned; deleting it stops the
// transfer and waits for the thread to leave). The speed is the thread's
// last sample in KB/s while data flows, and left as given otherwise.
class CqDownloadThreadWorker : public CqTaskWorker {
 public:
  explicit CqDownloadThreadWorker(std::unique_ptr<CqDownloadThread> thread);
  ~CqDownloadThreadWorker() override;
  void fnGetProgress(double& speed, double& percent, int& state) override;
  void fnPause() override;
  void fnResume() override;
  void fnStop() override;
  CqDownloadThread* fnGetThread() const { return m_pThread.get(); }

 private:
  std::unique_ptr<CqDownloadThread> m_pThread;
};

// Interface texts by id in the current language (163 "Prepare",
// 169 "Download", 172 "Pause", 175 "Complete", 199 "Wait").
using CqLoadTextFn = std::function<std::u16string(unsigned id)>;

// One queued download. Copies carry every field but the worker, which stays
// with the task that owns it; moves carry the worker along.
class CqTaskData {
 public:
  CqTaskData() = default;
  // Stops and deletes the worker, if any.
  virtual ~CqTaskData();
  CqTaskData(const CqTaskData& other) = default;
  CqTaskData& operator=(const CqTaskData& other) = default;
  CqTaskData(CqTaskData&& other) noexcept = default;
  CqTaskData& operator=(CqTaskData&& other) noexcept = default;

  // The eight stored fields of the current form, in their order; archive
  // failures propagate and may leave the task partly read.
  void Serialize(CqArchive& ar);
  void fnStore(CqArchive& ar) const;
  // The seven fields of the version-1 form; the spare number becomes 0 and
  // the side file name is the file name + ".torrent".
  void fnLoadV1(CqArchive& ar);

  const std::u16string& fnGetFileName() const { return m_strFileName; }
  const std::u16string& fnGetTorrentName() const { return m_strTorrentName; }
  const std::u16string& fnGetDisplayName() const { return m_strDisplayName; }
  const std::u16string& fnGetFolder() const { return m_strFolder; }
  uint32_t fnGetSize() const { return m_nSize; }
  bool fnIsActive() const { return m_bActive != 0; }
  bool fnIsDone() const { return m_nDone != 0; }
  bool fnIsHidden() const { return m_nHidden != 0; }
  uint32_t fnGetSpare() const { return m_nSpare; }
  CqTaskWorker* fnGetWorker() const { return m_Worker.fnGet(); }

  // Takes ownership of a worker; an earlier one is stopped and deleted.
  void fnAttachWorker(std::unique_ptr<CqTaskWorker> worker);
  // Starts a download thread of `url` into the task's folder under its file
  // name and makes it the task's worker. Nothing (false) for a file name
  // that is not a plain name or a folder not given in full. `parent` answers
  // password and certificate requests (may be null).
  bool fnStartWorker(const std::u16string& url, CqInternetDialogHost* parent);
  void fnSetActive() { m_bActive = 1; }
  // Not active, and the worker (if any) is told to pause.
  void fnPause();
  // A task that is not done, is active and whose worker waits (state 3) is
  // resumed; `count` grows by one then.
  void fnResumeIfWaiting(int& count);
  // Stops and deletes the worker, then deletes the partial file
  // folder/file name + ".tmp" and, when the worker had started but not
  // completed, the partial target folder/file name it was writing (only for
  // a plain file name in a folder given in full).
  void fnDeleteFiles();
  // The task's status line ("" for a done task, one without a worker, or a
  // hidden one). `finished` tells a complete worker (also when hidden);
  // `running` counts active visible tasks that are neither waiting nor
  // complete.
  std::u16string fnGetStatusLine(bool& finished, int& running, const CqLoadTextFn& loadText);

  // The fewest bytes a stored task takes (numbers and empty texts).
  static constexpr uint32_t kMinStoredBytes = 4 * 4 + 4;
  static constexpr uint32_t kMinStoredBytesV1 = 3 * 4 + 3;

 private:
  uint32_t m_bActive = 1;
  uint32_t m_nDone = 0;
  uint32_t m_nHidden = 0;
  uint32_t m_nSpare = 0;
  std::u16string m_strDisplayName;
  std::u16string m_strFileName;
  uint32_t m_nSize = 0;
  std::u16string m_strFolder;
  std::u16string m_strTorrentName;

  // The worker's share of the task's copies and moves: a copy carries none
  // and keeps its own, a move carries it along; a worker that is replaced
  // or goes with its task is stopped first.
  class CqOwnedWorker {
   public:
    CqOwnedWorker() = default;
    ~CqOwnedWorker() { fnReset(); }
    CqOwnedWorker(const CqOwnedWorker&) noexcept {}
    CqOwnedWorker& operator=(const CqOwnedWorker&) noexcept { return *this; }
    CqOwnedWorker(CqOwnedWorker&&) noexcept = default;
    CqOwnedWorker& operator=(CqOwnedWorker&& other) noexcept {
      if (this != &other) fnReset(std::move(other.m_pWorker));
      return *this;
    }
    CqTaskWorker* fnGet() const { return m_pWorker.get(); }
    void fnReset(std::unique_ptr<CqTaskWorker> worker = nullptr) noexcept {
      if (m_pWorker) m_pWorker->fnStop();
      m_pWorker = std::move(worker);
    }

   private:
    std::unique_ptr<CqTaskWorker> m_pWorker;
  };
  // The worker's percentage, state and speed (0.0 when it gives none).
  struct CqProgress {
    double m_dSpeed = 0.0;
    double m_dPercent = 0.0;
    int m_nState = CqTaskWorker::statePrepare;
  };
  CqProgress fnReadProgress() const;

  CqOwnedWorker m_Worker;
};

class CqDownloadMngr {
 public:
  CqDownloadMngr();
  virtual ~CqDownloadMngr() = default;
  CqDownloadMngr(const CqDownloadMngr&) = delete;
  CqDownloadMngr& operator=(const CqDownloadMngr&) = delete;
  CqDownloadMngr(CqDownloadMngr&&) noexcept = default;
  CqDownloadMngr& operator=(CqDownloadMngr&&) noexcept = default;

  // The status file's path (DownloadData.dat; empty: never written) and the
  // interface texts of the state words (English without a loader).
  void fnSetStatusFile(std::filesystem::path path) { m_strStatusFile = std::move(path); }
  void fnSetTextLoader(CqLoadTextFn loadText);

  // The section of User.dat versions 0x10001 and later. Loading reads the
  // whole section first: on an archive exception nothing changes.
  void fnSave(CqArchive& ar) const;
  void fnLoad(CqArchive& ar);
  // The version-1 section. Once read whole, a done ".tmb" task whose book is
  // not on `bookshelf` is dropped and its package and side file are deleted
  // from the bookshelf folder (a file of another book stays).
  void fnLoadV1(CqArchive& ar, const CqBookshelfMngr& bookshelf);

  // The first task with the file name (exact), or null.
  CqTaskData* fnFindTask(const std::u16string& fileName);
  const std::vector<CqTaskData>& fnGetTasks() const { return m_arrTasks; }
  // The task at `index`, or null past the end.
  CqTaskData* fnGetTask(size_t index) { return index < m_arrTasks.size() ? &m_arrTasks[index] : nullptr; }
  void fnSetTaskActive(const std::u16string& fileName);
  void fnPauseTask(const std::u16string& fileName);
  // Removes the first task with the file name; with `deleteFiles` its
  // worker is stopped and its partial file deleted first.
  void fnRemoveTask(const std::u16string& fileName, bool deleteFiles);

  // File names of done tasks, taken one at a time from the end.
  const std::vector<std::u16string>& fnGetFinished() const { return m_arrFinished; }
  // 1 after removing the last entry, 0 when there is none.
  int fnPopFinished();

  // Writes the status lines of all tasks to the status file (or empties it
  // once when there are none any more), hands copies of the tasks whose
  // worker completed to `finished` and resumes waiting tasks. 1 when the
  // file was written or emptied; file errors are swallowed (result 0).
  int fnWriteStatusFile(std::vector<CqTaskData>& finished);
  // Lets waiting tasks go on, in order, while fewer than three run.
  void fnResumeWaiting(int running);

  bool fnStatusFileHoldsLines() const { return m_bStatusFileUsed != 0; }

 private:
  std::vector<CqTaskData> m_arrTasks;
  uint32_t m_bStatusFileUsed = 0;
  int m_nMaxRunning = 3;
  std::vector<std::u16string> m_arrFinished;

  std::filesystem::path m_strStatusFile;
  CqLoadTextFn m_fnLoadText;
};
