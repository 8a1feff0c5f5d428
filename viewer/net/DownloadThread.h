// The two downloaders built on CHttpDownloader: CqDownloadThread fetches one
// URL into a file on a worker thread of its own, CqMessageDownload fetches a
// service answer into its response text on the calling thread.
//
// Neither calls into the user interface. Pollers read a download's progress
// (fnGetProgress, under a lock); a finished download tells its owner on the
// worker thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/HttpDownloader.h"

class CqDownloadThread;

// Who is told when a download completes (the page store of an online book).
// The call comes on the download's worker thread; the owner must not delete
// the download from inside it.
class CqDownloadOwner {
 public:
  virtual void fnOnPageDownloaded(CqDownloadThread* download) = 0;

 protected:
  ~CqDownloadOwner() = default;
};

// The file name a download takes from an "http://" address: the part after
// the last "/" of what follows the scheme, when that "/" is not its first
// character and something follows it; empty otherwise.
std::u16string fnFileNameFromUrl(std::u16string_view url);
// Reduces a file name to a plain name that stays in its folder: whatever
// precedes the last "/" or "\" is dropped; "", "." and ".." and names with
// control characters give an empty name.
std::u16string fnPlainFileName(std::u16string_view name);

class CqDownloadThread : public CHttpDownloader {
 public:
  // Starts downloading `url` into directory + file name on a new worker
  // thread. An empty file name takes the name from an "http://" address.
  // `owner` (may be null) is told of completion; `parent` (may be null)
  // answers password and certificate requests; `rules` says what the
  // transfer may reach, how long it may take and how large its file may
  // grow (without an address check it reaches nothing). An address that
  // does not parse even with "http://" in front starts nothing (state 0).
  CqDownloadThread(std::u16string url, std::filesystem::path directory, std::u16string fileName,
                   CqDownloadOwner* owner, CqInternetDialogHost* parent, CqTransferRules rules);
  // The same with a flag that is not read, as some callers pass one.
  CqDownloadThread(std::u16string url, std::filesystem::path directory, int unused, std::u16string fileName,
                   CqDownloadOwner* owner, CqInternetDialogHost* parent, CqTransferRules rules);
  // Stops the transfer (fnStop) and waits for the worker to leave.
  ~CqDownloadThread() override;

  // Runs the transfer: state 3, then Download.
  virtual bool fnRun();
  static void fnThreadProc(CqDownloadThread* download);

  // Writes the percentage done and the state and returns the state; `speed`
  // is left as the caller set it (see fnGetSpeed).
  int fnGetProgress(double& speed, double& percent, int& state) const;
  // Bytes per second over the last sample period (about a second); 0 before.
  double fnGetSpeed() const;
  const std::u16string& fnGetFileName() const { return m_strFileName; }
  const std::u16string& fnGetUrl() const { return m_strUrl; }
  CqDownloadOwner* fnGetOwner() const { return m_pOwner; }

  // The worker waits before its next read until fnResume; a stop ends the
  // wait too.
  void fnPause();
  void fnResume();
  // Aborts the transfer and waits up to 2000 ms for the worker to end; true
  // when it has ended (or never ran). A completion after this is not passed
  // to the owner. Never ends the worker by force: the destructor waits for
  // it to leave.
  bool fnStop();
  bool fnIsStopped() const;
  // Whether the worker still runs (a failed transfer keeps its last state,
  // so the state alone does not tell).
  bool fnIsWorkerRunning() const;

 protected:
  // For derived classes: builds everything but starts no thread.
  struct CqNoThread {};
  CqDownloadThread(CqNoThread, std::u16string url, std::filesystem::path directory, std::u16string fileName,
                   CqDownloadOwner* owner, CqInternetDialogHost* parent, bool nameFromUrl,
                   CqTransferRules rules);

  bool OnCertificateError() override;
  void OnStatusCallback(uintptr_t context, uint32_t status, std::u16string_view info) override;
  void OnProgress(uint64_t bytesThisRun, bool totalKnown, uint64_t expectedTotal) override;
  void OnComplete() override;

  // Starts the worker of an object built with CqNoThread, once the derived
  // class is complete (its fnRun is then the one that runs).
  void fnStartWorker();
  // Stops the transfer and waits until the worker has left; a derived class
  // whose fnRun or callbacks the worker runs calls it in its destructor.
  void fnJoinWorker();

  // Whether the address parsed, so that a transfer can run.
  bool m_bUrlParsed = false;

 private:

  CqDownloadOwner* m_pOwner = nullptr;
  std::u16string m_strUrl;
  std::u16string m_strFileName;
  std::filesystem::path m_strDirectory;

  mutable std::mutex m_progressLock;
  double m_dblPercent = 0.0;
  bool m_bStopped = false;
  std::optional<std::chrono::steady_clock::time_point> m_sampleTick;
  uint64_t m_nSampleBytes = 0;
  double m_dblSpeed = 0.0;

  std::thread m_thread;
  mutable std::mutex m_workerLock;
  std::condition_variable m_workerDone;
  bool m_bWorkerRunning = false;
};

class CqMessageDownload : public CqDownloadThread {
 public:
  // Runs the whole transfer now, on this thread; the answer is then in
  // fnGetResponse (empty when the transfer failed).
  CqMessageDownload(std::u16string url, std::filesystem::path directory, std::u16string fileName,
                    CqDownloadOwner* owner, CqInternetDialogHost* parent, CqTransferRules rules);
  ~CqMessageDownload() override;

 protected:
  void OnProgress(uint64_t bytesThisRun, bool totalKnown, uint64_t expectedTotal) override;
  void OnComplete() override;
};
