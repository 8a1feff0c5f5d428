/*
 * Exercises the download queue CqDownloadMngr with fake workers and, in a fixture, with a local
 * nginx peer. Helpers build stored sections byte by byte in the current and the version-one
 * layout, load them through fnLoad or fnLoadV1, and compare fnSave's output. Fake workers report a
 * scripted state, percent and speed through a shared log that outlives them, so tests can count
 * pauses, resumes and stops and see destruction after the task owns the worker. fnWriteStatusFile
 * is the polling step: it writes the UTF-16 status file, collects finished tasks and resumes
 * waiting ones within the limit of three running.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "../library/BookshelfTestBytes.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "library/BookshelfMngr.h"
#include "net/DownloadMngr.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

using namespace catalogue_test;
namespace fs = std::filesystem;

namespace {

// What a fake worker was told, shared with the test after the task owns it.
struct CqWorkerLog {
  // The state fnGetProgress reports; tests set it through fnAttach or change it afterwards.
  int m_nState = CqTaskWorker::statePrepare;
  double m_dPercent = 0.0;
  double m_dSpeed = -1.0;  // negative: the worker leaves the speed alone
  int m_nPauses = 0;
  int m_nResumes = 0;
  int m_nStops = 0;
  // Set by the worker's destructor, so a test sees when the task let go of its worker.
  bool m_bDestroyed = false;
};

// Scripted worker: hands back the log's values and counts each control call; the shared log keeps
// those counts readable after the task destroys the worker.
class CqFakeWorker : public CqTaskWorker {
 public:
  explicit CqFakeWorker(std::shared_ptr<CqWorkerLog> log) : m_pLog(std::move(log)) {}
  ~CqFakeWorker() override { m_pLog->m_bDestroyed = true; }
  // A negative m_dSpeed leaves the caller's speed as passed in, which the status tests show as
  // 0.00KB/S.
  void fnGetProgress(double& speed, double& percent, int& state) override {
    if (m_pLog->m_dSpeed >= 0) speed = m_pLog->m_dSpeed;
    percent = m_pLog->m_dPercent;
    state = m_pLog->m_nState;
  }
  void fnPause() override { ++m_pLog->m_nPauses; }
  void fnResume() override { ++m_pLog->m_nResumes; }
  void fnStop() override { ++m_pLog->m_nStops; }

 private:
  std::shared_ptr<CqWorkerLog> m_pLog;
};

// Gives the worker to the task; the returned log is the test's only view of it from then on.
std::shared_ptr<CqWorkerLog> fnAttach(CqTaskData& task, int state, double percent = 0.0) {
  auto log = std::make_shared<CqWorkerLog>();
  log->m_nState = state;
  log->m_dPercent = percent;
  task.fnAttachWorker(std::make_unique<CqFakeWorker>(log));
  return log;
}

// One task record, fields in the order the current layout stores them.
struct CqTaskBytes {
  uint32_t done = 0, hidden = 0, spare = 0;
  std::u16string display, file;
  uint32_t size = 0;
  std::u16string folder, torrent;
};

// Little-endian 32-bit numbers and stored texts, in order: done, hidden, spare, display name, file
// name, size, folder, torrent name.
std::string fnTaskBytes(const CqTaskBytes& t) {
  return fnLe32(t.done) + fnLe32(t.hidden) + fnLe32(t.spare) + fnText(t.display) + fnText(t.file) + fnLe32(t.size) +
         fnText(t.folder) + fnText(t.torrent);
}
// The version-one record has no spare number and no torrent name.
std::string fnTaskBytesV1(const CqTaskBytes& t) {
  return fnLe32(t.done) + fnLe32(t.hidden) + fnText(t.display) + fnText(t.file) + fnLe32(t.size) + fnText(t.folder);
}

// A section is the task count followed by the records.
std::string fnSection(const std::vector<CqTaskBytes>& tasks) {
  std::string out = fnLe32(uint32_t(tasks.size()));
  for (const auto& t : tasks) out += fnTaskBytes(t);
  return out;
}

// A queue of visible, active tasks named t0, t1, ... (not done, no worker).
void fnLoadTasks(CqDownloadMngr& queue, size_t count, uint32_t size = 3 * 1024 * 1024) {
  std::vector<CqTaskBytes> tasks;
  for (size_t i = 0; i < count; ++i) {
    // One character per index, so the names run t0 to t9 only for counts up to ten.
    const std::u16string n(1, char16_t(u'0' + i));
    // Default size 3 MiB; each task is visible, not done, in "/dl", with a torrent name built from
    // its file name.
    tasks.push_back({0, 0, 0, u"Book " + n, u"t" + n + u".tmb", size, u"/dl", u"t" + n + u".tmb.torrent"});
  }
  // A failing ASSERT here ends only this helper, not the calling test.
  ASSERT_TRUE(fnLoadAll(fnSection(tasks), [&](CqArchive& ar) { queue.fnLoad(ar); }));
}

// Reads the file as UTF-16 little-endian, pairing bytes; an odd last byte is dropped and the byte
// order mark stays as the first character.
std::u16string fnStatusText(const fs::path& path) {
  const std::string bytes = fnReadTestFile(path);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
  return text;
}

}  // namespace

TEST(DownloadMngr, CurrentSectionByteForByte) {
  // Covers a done task with spare 77, a hidden task with a non-Latin name, size 0xFFFFFFFF and an
  // empty folder, and a done task whose torrent name is not built from its file name.
  const std::vector<CqTaskBytes> tasks = {
      {1, 0, 77, u"Done book", u"A.tmb", 1048576, u"/home/u/Tamso/Bookshelf", u"A.tmb.torrent"},
      {0, 1, 0, u"\u4e2d\u6587", u"B.tmb", 0xFFFFFFFF, u"", u"B.tmb.torrent"},
      {1, 0, 0, u"Second done", u"C.tmb", 5, u"/x", u"other"},
  };
  const std::string section = fnSection(tasks);
  CqDownloadMngr queue;
  ASSERT_TRUE(fnLoadAll(section, [&](CqArchive& ar) { queue.fnLoad(ar); }));
  ASSERT_EQ(queue.fnGetTasks().size(), 3u);
  const CqTaskData& a = queue.fnGetTasks()[0];
  EXPECT_TRUE(a.fnIsDone());
  // A done task that is not hidden still counts as active.
  EXPECT_TRUE(a.fnIsActive());
  EXPECT_EQ(a.fnGetSpare(), 77u);
  EXPECT_EQ(a.fnGetDisplayName(), u"Done book");
  EXPECT_EQ(a.fnGetFolder(), u"/home/u/Tamso/Bookshelf");
  EXPECT_EQ(queue.fnGetTasks()[1].fnGetSize(), 0xFFFFFFFFu);
  EXPECT_TRUE(queue.fnGetTasks()[1].fnIsHidden());
  EXPECT_EQ(queue.fnGetTasks()[2].fnGetTorrentName(), u"other");
  // Finished names come from the done tasks only, in queue order.
  EXPECT_EQ(queue.fnGetFinished(), (std::vector<std::u16string>{u"A.tmb", u"C.tmb"}));
  // Saving the loaded queue gives back the same bytes, spare number and unusual torrent name
  // included.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { queue.fnSave(ar); }), section);

  // Each pop removes the last finished entry, C.tmb first, and returns 1; with none left it
  // returns 0.
  EXPECT_EQ(queue.fnPopFinished(), 1);
  EXPECT_EQ(queue.fnGetFinished(), (std::vector<std::u16string>{u"A.tmb"}));
  EXPECT_EQ(queue.fnPopFinished(), 1);
  EXPECT_EQ(queue.fnPopFinished(), 0);
  // An empty queue stores just a zero count.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { CqDownloadMngr().fnSave(ar); }), fnLe32(0));
}

TEST(DownloadMngr, VersionOneSectionDropsPackagesOfBooksThatLeft) {
  CqScratchFolder scratch;
  const fs::path shelfFolder = scratch / "shelf";
  CqBookshelfMngr shelf;
  shelf.fnSetBookshelfFolder(shelfFolder);
  // Only a book named Kept is on the shelf.
  shelf.fnAddBook(CqBookData(3, 1, 1, u"Kept", 5, 0, u"", u"", u"", u"", u"", u"", u"Kept.tmb.tmp3", u"", u"", u"",
                             u"", u"", u"", u""));
  // Package and torrent files for the kept and the gone book, plus the file of the unfinished
  // task.
  for (const char* name : {"Gone.tmb", "Gone.tmb.torrent", "Kept.tmb", "Kept.tmb.torrent", "Busy.tmb"})
    fnWriteTestFile(shelfFolder / name, "x");

  const std::vector<CqTaskBytes> tasks = {
      {1, 0, 0, u"gone", u"Gone.tmb", 10, u"/dl", u""},     // done, book left: dropped with its files
      {1, 0, 0, u"kept", u"Kept.tmb", 20, u"/dl", u""},     // done, book on the shelf
      {0, 0, 0, u"busy", u"Busy.tmb", 30, u"/dl", u""},     // not done
      {1, 0, 0, u"exe", u"Setup.exe", 40, u"/dl", u""},     // not a package
      {1, 1, 0, u"bare", u".tmb", 50, u"/dl", u""},         // no name before ".tmb"
      {1, 0, 0, u"evil", u"../../x.tmb", 60, u"/dl", u""},  // its files are never looked for
  };
  // A version-one section: the count, then records without spare number or torrent name.
  std::string section = fnLe32(uint32_t(tasks.size()));
  for (const auto& t : tasks) section += fnTaskBytesV1(t);
  // A file outside the shelf folder that must keep its contents.
  fnWriteTestFile(scratch / "x.tmb", "outside");

  CqDownloadMngr queue;
  ASSERT_TRUE(fnLoadAll(section, [&](CqArchive& ar) { queue.fnLoadV1(ar, shelf); }));
  std::vector<std::u16string> names;
  for (const auto& t : queue.fnGetTasks()) names.push_back(t.fnGetFileName());
  // Gone and the done "../../x.tmb" task are dropped; the other four stay in their stored order.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Kept.tmb", u"Busy.tmb", u"Setup.exe", u".tmb"}));
  // Done tasks count as finished even when they are not packages or have no name before ".tmb".
  EXPECT_EQ(queue.fnGetFinished(), (std::vector<std::u16string>{u"Kept.tmb", u"Setup.exe", u".tmb"}));
  // Only the gone book's package and torrent file are deleted from the shelf folder.
  EXPECT_FALSE(fs::exists(shelfFolder / "Gone.tmb"));
  EXPECT_FALSE(fs::exists(shelfFolder / "Gone.tmb.torrent"));
  for (const char* name : {"Kept.tmb", "Kept.tmb.torrent", "Busy.tmb"}) EXPECT_TRUE(fs::exists(shelfFolder / name));
  EXPECT_EQ(fnReadTestFile(scratch / "x.tmb"), "outside");

  // Written back in the current form, with the spare number 0 and the
  // derived side file name.
  std::vector<CqTaskBytes> current = {
      {1, 0, 0, u"kept", u"Kept.tmb", 20, u"/dl", u"Kept.tmb.torrent"},
      {0, 0, 0, u"busy", u"Busy.tmb", 30, u"/dl", u"Busy.tmb.torrent"},
      {1, 0, 0, u"exe", u"Setup.exe", 40, u"/dl", u"Setup.exe.torrent"},
      {1, 1, 0, u"bare", u".tmb", 50, u"/dl", u".tmb.torrent"},
  };
  // The torrent name is the file name plus ".torrent", even for the bare ".tmb".
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { queue.fnSave(ar); }), fnSection(current));
}

TEST(DownloadMngr, DamagedSectionsChangeNothingAndDeleteNothing) {
  CqScratchFolder scratch;
  CqBookshelfMngr shelf;
  shelf.fnSetBookshelfFolder(scratch.fnPath());
  fnWriteTestFile(scratch / "Gone.tmb", "x");
  // Loaded alone, this done task without a book would have Gone.tmb deleted, so a surviving file
  // shows that the damaged loads deleted nothing.
  const CqTaskBytes gone = {1, 0, 0, u"gone", u"Gone.tmb", 10, u"/dl", u""};
  const std::string section = fnSection({gone, gone});
  const std::string sectionV1 = fnLe32(2) + fnTaskBytesV1(gone) + fnTaskBytesV1(gone);

  CqDownloadMngr queue;
  // The queue holds t0 with a downloading worker; its saved bytes are the baseline.
  fnLoadTasks(queue, 1);
  auto log = fnAttach(*queue.fnGetTask(0), CqTaskWorker::stateDownload);
  const std::string before = fnStoreWith([&](CqArchive& ar) { queue.fnSave(ar); });

  std::vector<std::string> damaged, damagedV1;
  // Every proper prefix, from empty to one byte short.
  for (size_t cut = 0; cut < section.size(); ++cut) damaged.push_back(section.substr(0, cut));
  for (size_t cut = 0; cut < sectionV1.size(); ++cut) damagedV1.push_back(sectionV1.substr(0, cut));
  // A count of 0x10000000 (268435456) with only two records behind it.
  damaged.push_back(fnLe32(0x10000000) + section.substr(4));
  damagedV1.push_back(fnLe32(0x10000000) + sectionV1.substr(4));
  // Each damaged section throws CqArchiveException, and the checks below show it leaves the queue
  // and the files as they were.
  for (const auto& bytes : damaged)
    EXPECT_THROW(fnLoadAll(bytes, [&](CqArchive& ar) { queue.fnLoad(ar); }), CqArchiveException) << bytes.size();
  for (const auto& bytes : damagedV1)
    EXPECT_THROW(fnLoadAll(bytes, [&](CqArchive& ar) { queue.fnLoadV1(ar, shelf); }), CqArchiveException)
        << bytes.size();
  // The queue saves as before, its task keeps the worker, the worker is not stopped and the file
  // remains.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { queue.fnSave(ar); }), before);
  EXPECT_EQ(queue.fnFindTask(u"t0.tmb")->fnGetWorker() != nullptr, true);
  EXPECT_EQ(log->m_nStops, 0);
  EXPECT_TRUE(fs::exists(scratch / "Gone.tmb"));
}

TEST(DownloadMngr, StatusLinesAndWords) {
  CqScratchFolder scratch;
  CqDownloadMngr queue;
  queue.fnSetStatusFile(scratch / "DownloadData.dat");
  // 1572864 bytes is 1.5 MiB, shown as "1.50MB".
  fnLoadTasks(queue, 6, 1572864);
  fnAttach(*queue.fnGetTask(0), CqTaskWorker::statePrepare);
  // 56.789 is shown rounded as "56.79KB/S", and 12.25 as "12.25".
  auto download = fnAttach(*queue.fnGetTask(1), CqTaskWorker::stateDownload, 12.25);
  download->m_dSpeed = 56.789;
  auto wait = fnAttach(*queue.fnGetTask(2), CqTaskWorker::stateWait);
  fnAttach(*queue.fnGetTask(3), CqTaskWorker::stateComplete, 100.0);
  // State 7 matches no named state and is shown as "Error HTTP".
  fnAttach(*queue.fnGetTask(4), 7);
  auto paused = fnAttach(*queue.fnGetTask(5), CqTaskWorker::stateDownload, 50.0);
  // Pausing tells the worker at once.
  queue.fnPauseTask(u"t5.tmb");
  EXPECT_EQ(paused->m_nPauses, 1);

  std::vector<CqTaskData> finished;
  // Returns 1 when the file was written; after a byte order mark and "Data=", each task adds file
  // name, display name, size, speed, percent and state word, each followed by a comma.
  EXPECT_EQ(queue.fnWriteStatusFile(finished), 1);
  EXPECT_EQ(fnStatusText(scratch / "DownloadData.dat"),
            u"\uFEFFData="
            u"t0.tmb,Book 0,1.50MB,0.00KB/S,0.00,Prepare HTTP,"
            u"t1.tmb,Book 1,1.50MB,56.79KB/S,12.25,Download HTTP,"
            u"t2.tmb,Book 2,1.50MB,0.00KB/S,0.00,WaitHTTP,"
            u"t3.tmb,Book 3,1.50MB,0.00KB/S,100.00,Complete HTTP,"
            u"t4.tmb,Book 4,1.50MB,0.00KB/S,0.00,Error HTTP,"
            u"t5.tmb,Book 5,1.50MB,0.00KB/S,50.00,PauseHTTP,");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].fnGetFileName(), u"t3.tmb");
  EXPECT_EQ(finished[0].fnGetWorker(), nullptr);  // a copy: the worker stays in the queue
  EXPECT_NE(queue.fnFindTask(u"t3.tmb")->fnGetWorker(), nullptr);
  // The paused task is told again; four running leave no room for the wait.
  EXPECT_EQ(paused->m_nPauses, 2);
  EXPECT_EQ(wait->m_nResumes, 0);

  // Words in the interface language.
  queue.fnSetTextLoader([](unsigned id) { return id == 172 ? std::u16string(u"\u66ab\u505c") : u"?" + std::u16string(); });
  EXPECT_EQ(queue.fnWriteStatusFile(finished), 1);
  EXPECT_NE(fnStatusText(scratch / "DownloadData.dat").find(u",\u66ab\u505cHTTP,"), std::u16string::npos);
}

TEST(DownloadMngr, HiddenAndDoneTasksShowNothing) {
  CqScratchFolder scratch;
  CqDownloadMngr queue;
  queue.fnSetStatusFile(scratch / "DownloadData.dat");
  // One hidden task, one done task and one task without a worker: none of them gives a status
  // line.
  const std::vector<CqTaskBytes> tasks = {
      {0, 1, 0, u"hidden", u"h.tmb", 1, u"", u""},
      {1, 0, 0, u"done", u"d.tmb", 1, u"", u""},
      {0, 0, 0, u"bare", u"b.tmb", 1, u"", u""},
  };
  ASSERT_TRUE(fnLoadAll(fnSection(tasks), [&](CqArchive& ar) { queue.fnLoad(ar); }));
  fnAttach(*queue.fnGetTask(0), CqTaskWorker::stateComplete);
  fnAttach(*queue.fnGetTask(1), CqTaskWorker::stateComplete);
  // The bare task has no worker.
  std::vector<CqTaskData> finished;
  // With no lines it returns 0 and creates no file.
  EXPECT_EQ(queue.fnWriteStatusFile(finished), 0);
  EXPECT_FALSE(fs::exists(scratch / "DownloadData.dat"));
  ASSERT_EQ(finished.size(), 1u);  // a hidden task still reports completion
  EXPECT_EQ(finished[0].fnGetFileName(), u"h.tmb");
}

TEST(DownloadMngr, StatusFileIsEmptiedOnceThenLeftAlone) {
  CqScratchFolder scratch;
  const fs::path file = scratch / "DownloadData.dat";
  CqDownloadMngr queue;
  queue.fnSetStatusFile(file);
  std::vector<CqTaskData> finished;
  EXPECT_EQ(queue.fnWriteStatusFile(finished), 0);  // nothing ever shown

  fnLoadTasks(queue, 1);
  fnAttach(*queue.fnFindTask(u"t0.tmb"), CqTaskWorker::stateDownload);
  // Once a line has been written, the queue records that the file holds lines.
  EXPECT_EQ(queue.fnWriteStatusFile(finished), 1);
  EXPECT_TRUE(queue.fnStatusFileHoldsLines());
  EXPECT_GT(fs::file_size(file), 0u);

  queue.fnRemoveTask(u"t0.tmb", false);
  // The first write with no lines left empties the file and returns 1.
  EXPECT_EQ(queue.fnWriteStatusFile(finished), 1);
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(queue.fnStatusFileHoldsLines());
  fnWriteTestFile(file, "left alone");
  // Later writes without lines leave the file alone and return 0.
  EXPECT_EQ(queue.fnWriteStatusFile(finished), 0);
  EXPECT_EQ(fnReadTestFile(file), "left alone");

  // A status file that cannot be written is no failure of the queue.
  CqDownloadMngr blocked;
  // The folder does not exist, so the write fails and returns 0 without throwing.
  blocked.fnSetStatusFile(scratch / "missing" / "folder" / "DownloadData.dat");
  fnLoadTasks(blocked, 1);
  fnAttach(*blocked.fnFindTask(u"t0.tmb"), CqTaskWorker::stateDownload);
  EXPECT_EQ(blocked.fnWriteStatusFile(finished), 0);
}

TEST(DownloadMngr, AtMostThreeRun) {
  CqDownloadMngr queue;
  fnLoadTasks(queue, 5);
  std::vector<std::shared_ptr<CqWorkerLog>> logs;
  // Four waiting workers and one downloading; the downloading one takes one of the three places.
  for (size_t i = 0; i < 4; ++i) logs.push_back(fnAttach(*queue.fnGetTask(i), CqTaskWorker::stateWait));
  logs.push_back(fnAttach(*queue.fnGetTask(4), CqTaskWorker::stateDownload));
  std::vector<CqTaskData> finished;
  queue.fnWriteStatusFile(finished);
  // The two remaining places go to t0 and t1, in queue order.
  EXPECT_EQ(logs[0]->m_nResumes, 1);
  EXPECT_EQ(logs[1]->m_nResumes, 1);
  EXPECT_EQ(logs[2]->m_nResumes, 0);
  EXPECT_EQ(logs[3]->m_nResumes, 0);

  // Paused tasks wait for the user, whatever room there is.
  for (auto& log : logs) log->m_nResumes = 0;
  // The paused t0 is passed over.
  queue.fnPauseTask(u"t0.tmb");
  // The argument acts as the number already running: 0 leaves three places, all taken by t1 to t3,
  // while the paused t0 gets none.
  queue.fnResumeWaiting(0);
  EXPECT_EQ(logs[0]->m_nResumes, 0);
  EXPECT_EQ(logs[1]->m_nResumes + logs[2]->m_nResumes + logs[3]->m_nResumes, 3);
  // Active again, t0 is first in line.
  queue.fnSetTaskActive(u"t0.tmb");
  // With 2 running one place is left and t0 gets it; with 3 running there is none.
  queue.fnResumeWaiting(2);
  EXPECT_EQ(logs[0]->m_nResumes, 1);
  queue.fnResumeWaiting(3);
  EXPECT_EQ(logs[0]->m_nResumes, 1);

  // A completed download holds no place: nothing marks its task done, so
  // it would keep the waiting ones waiting for ever.
  CqDownloadMngr completed;
  fnLoadTasks(completed, 5);
  // Three completed workers and one downloading; only the downloading one takes a place.
  for (size_t i = 0; i < 3; ++i) fnAttach(*completed.fnGetTask(i), CqTaskWorker::stateComplete, 100.0);
  auto running = fnAttach(*completed.fnGetTask(3), CqTaskWorker::stateDownload);
  auto waiting = fnAttach(*completed.fnGetTask(4), CqTaskWorker::stateWait);
  completed.fnWriteStatusFile(finished);
  // All three completed tasks are reported finished, and the waiting one is resumed.
  EXPECT_EQ(finished.size(), 3u);
  EXPECT_EQ(waiting->m_nResumes, 1);
  EXPECT_EQ(running->m_nResumes, 0);
}

TEST(DownloadMngr, RemovingTasksStopsTheirWorkers) {
  CqScratchFolder scratch;
  const fs::path dl = scratch / "dl";
  // Two tasks share a file name, and a third names a file outside "dl".
  const std::vector<CqTaskBytes> tasks = {
      {0, 0, 0, u"first", u"same.tmb", 1, dl.u16string(), u""},
      {0, 0, 0, u"second", u"same.tmb", 1, dl.u16string(), u""},
      {0, 0, 0, u"evil", u"../outside", 1, dl.u16string(), u""},
  };
  CqDownloadMngr queue;
  ASSERT_TRUE(fnLoadAll(fnSection(tasks), [&](CqArchive& ar) { queue.fnLoad(ar); }));
  auto first = fnAttach(*queue.fnGetTask(0), CqTaskWorker::stateDownload);
  auto second = fnAttach(*queue.fnGetTask(1), CqTaskWorker::stateDownload);
  auto evil = fnAttach(*queue.fnGetTask(2), CqTaskWorker::stateDownload);
  fnWriteTestFile(dl / "same.tmb.tmp", "partial");
  fnWriteTestFile(dl / "same.tmb", "partial target");
  fnWriteTestFile(scratch / "outside.tmp", "keep");

  // Removal with deletion takes only the first matching task: its worker is stopped and destroyed,
  // and both the ".tmp" file and the unfinished target go.
  queue.fnRemoveTask(u"same.tmb", true);
  EXPECT_TRUE(first->m_bDestroyed);
  EXPECT_GE(first->m_nStops, 1);
  EXPECT_FALSE(fs::exists(dl / "same.tmb.tmp"));
  EXPECT_FALSE(fs::exists(dl / "same.tmb"));
  ASSERT_EQ(queue.fnGetTasks().size(), 2u);
  EXPECT_EQ(queue.fnGetTasks()[0].fnGetDisplayName(), u"second");
  EXPECT_FALSE(second->m_bDestroyed);  // moved along inside the queue, still owned

  // The escaping task's worker is destroyed, but "outside.tmp" beside "dl" is kept.
  queue.fnRemoveTask(u"../outside", true);
  EXPECT_TRUE(evil->m_bDestroyed);
  EXPECT_EQ(fnReadTestFile(scratch / "outside.tmp"), "keep");

  // Unknown names change nothing and do not throw.
  queue.fnRemoveTask(u"none", true);
  queue.fnPauseTask(u"none");
  queue.fnSetTaskActive(u"none");
  EXPECT_EQ(queue.fnFindTask(u"none"), nullptr);
  fnWriteTestFile(dl / "same.tmb.tmp", "partial");
  queue.fnRemoveTask(u"same.tmb", false);  // without deleting files
  EXPECT_TRUE(second->m_bDestroyed);
  EXPECT_GE(second->m_nStops, 1);
  EXPECT_TRUE(fs::exists(dl / "same.tmb.tmp"));
}

TEST(DownloadMngr, ACompletedDownloadIsKeptWhenItsTaskGoes) {
  CqScratchFolder scratch;
  const CqTaskBytes bytes = {0, 0, 0, u"book", u"book.tmb", 1, scratch.fnPath().u16string(), u""};
  CqDownloadMngr queue;
  ASSERT_TRUE(fnLoadAll(fnSection({bytes, bytes}), [&](CqArchive& ar) { queue.fnLoad(ar); }));
  // Only the first task has a worker, and that worker reports completion.
  fnAttach(*queue.fnGetTask(0), CqTaskWorker::stateComplete, 100.0);
  fnWriteTestFile(scratch / "book.tmb", "complete");
  // The completed target stays although deletion was asked for.
  queue.fnRemoveTask(u"book.tmb", true);
  EXPECT_EQ(fnReadTestFile(scratch / "book.tmb"), "complete");
  // A task without a worker never touches the target either.
  queue.fnRemoveTask(u"book.tmb", true);
  EXPECT_EQ(fnReadTestFile(scratch / "book.tmb"), "complete");
}

TEST(DownloadMngr, TasksOwnTheirWorkers) {
  auto log = std::make_shared<CqWorkerLog>();
  {
    CqTaskData task;
    task.fnAttachWorker(std::make_unique<CqFakeWorker>(log));
    // Copies and assignments come without the worker, so only one task owns it.
    CqTaskData copy(task);
    EXPECT_EQ(copy.fnGetWorker(), nullptr);
    CqTaskData assigned;
    assigned = task;
    EXPECT_EQ(assigned.fnGetWorker(), nullptr);
    EXPECT_NE(task.fnGetWorker(), nullptr);
    // A move carries the worker over.
    CqTaskData moved(std::move(task));
    EXPECT_NE(moved.fnGetWorker(), nullptr);
    EXPECT_FALSE(log->m_bDestroyed);
  }
  // Leaving the scope destroys the worker once, after one stop.
  EXPECT_TRUE(log->m_bDestroyed);
  EXPECT_EQ(log->m_nStops, 1);
}

namespace {

// Serves a 300000-byte body from a local nginx peer and loads one task that downloads it into the
// scratch "dl" folder, with the status file in the scratch folder.
class DownloadMngrPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    fnClearProxyEnvironment();
    ASSERT_TRUE(m_Nginx.fnStart()) << "nginx did not start";
    m_strBody.resize(300000);
    // Bytes that vary with the index, plus a slowly changing term, so a misplaced or missing range
    // changes the contents.
    for (size_t i = 0; i < m_strBody.size(); ++i) m_strBody[i] = static_cast<char>(i * 13 + i / 509);
    fnWriteTestFile(m_Nginx.fnRoot() / "book.tmb", m_strBody);
    fs::create_directories(m_Folder);
    const CqTaskBytes task = {0, 0, 0, u"A book", u"book.tmb", uint32_t(m_strBody.size()), m_Folder.u16string(), u""};
    ASSERT_TRUE(fnLoadAll(fnSection({task}), [&](CqArchive& ar) { m_Queue.fnLoad(ar); }));
    m_Queue.fnSetStatusFile(m_Scratch / "DownloadData.dat");
  }

  // Polls the queue as the main window's timer does, until `until` holds.
  template <class F>
  bool fnPollUntil(F&& until) {
    // Each poll writes the status file and gathers finished tasks into m_Finished before it checks
    // the condition.
    return fnWaitUntil([&] {
      m_Queue.fnWriteStatusFile(m_Finished);
      return until();
    });
  }

  // Declared first, so the peer and the folder path built from it are initialised after it.
  CqScratchFolder m_Scratch;
  CqNginxPeer m_Nginx{m_Scratch / "peer"};
  fs::path m_Folder = m_Scratch / "dl";
  std::string m_strBody;
  CqDownloadMngr m_Queue;
  std::vector<CqTaskData> m_Finished;
};

}  // namespace

TEST_F(DownloadMngrPeer, ATaskDownloadsOverHttpAndReportsCompletion) {
  // A stored task names no file outside a folder given in full.
  const std::string url = m_Nginx.fnHttpUrl("/book.tmb");
  // A relative folder, an empty folder and a name with ".." each make fnStartWorker fail and leave
  // no worker.
  for (const CqTaskBytes& bad : {CqTaskBytes{0, 0, 0, u"relative", u"book.tmb", 1, u"dl", u""},
                                 CqTaskBytes{0, 0, 0, u"no folder", u"book.tmb", 1, u"", u""},
                                 CqTaskBytes{0, 0, 0, u"escapes", u"../book.tmb", 1, m_Folder.u16string(), u""}}) {
    CqDownloadMngr other;
    ASSERT_TRUE(fnLoadAll(fnSection({bad}), [&](CqArchive& ar) { other.fnLoad(ar); }));
    EXPECT_FALSE(other.fnGetTask(0)->fnStartWorker(fnUtf8ToUtf16(url), nullptr)) << fnUtf16ToUtf8(bad.display);
    EXPECT_EQ(other.fnGetTask(0)->fnGetWorker(), nullptr);
  }
  ASSERT_TRUE(m_Queue.fnGetTask(0)->fnStartWorker(fnUtf8ToUtf16(m_Nginx.fnHttpUrl("/book.tmb")), nullptr));
  // Completion reaches m_Finished through the polling writes.
  ASSERT_TRUE(fnPollUntil([&] { return !m_Finished.empty(); }));
  EXPECT_EQ(m_Finished[0].fnGetFileName(), u"book.tmb");
  EXPECT_EQ(fnReadTestFile(m_Folder / "book.tmb"), m_strBody);
  const std::u16string status = fnStatusText(m_Scratch / "DownloadData.dat");
  // 300000 bytes is about 0.286 MiB, shown as "0.29MB".
  EXPECT_TRUE(status.starts_with(u"\uFEFFData=book.tmb,A book,0.29MB,")) << fnUtf16ToUtf8(status);
  EXPECT_TRUE(status.ends_with(u",100.00,Complete HTTP,")) << fnUtf16ToUtf8(status);
}

TEST_F(DownloadMngrPeer, APausedTaskShowsPauseAndIsRemovedWithItsWorker) {
  // The slow location sends 64 KB a second: the transfer of 32 MB runs for
  // minutes, long past the first speed sample (after a second).
  fnWriteTestFile(m_Nginx.fnRoot() / "long.tmb", std::string(32 << 20, 'l'));
  ASSERT_TRUE(m_Queue.fnGetTask(0)->fnStartWorker(fnUtf8ToUtf16(m_Nginx.fnHttpUrl("/slow/long.tmb")), nullptr));
  // Waits for a downloading line whose speed is no longer zero.
  ASSERT_TRUE(fnPollUntil([&] {
    const std::u16string status = fnStatusText(m_Scratch / "DownloadData.dat");
    return status.find(u"Download HTTP") != std::u16string::npos &&
           status.find(u",0.00KB/S,") == std::u16string::npos;
  }));
  // Once the worker holds still, the line shows no speed.
  m_Queue.fnPauseTask(u"book.tmb");
  // After the pause the speed falls to 0.00 and the state word becomes the pause word.
  ASSERT_TRUE(fnPollUntil([&] {
    return fnStatusText(m_Scratch / "DownloadData.dat").find(u",0.00KB/S,") != std::u16string::npos;
  }));
  EXPECT_TRUE(fnStatusText(m_Scratch / "DownloadData.dat").ends_with(u",PauseHTTP,"));
  fnWriteTestFile(m_Folder / "book.tmb.tmp", "partial");
  // The worker has already created the target file, which removal deletes as a partial download.
  EXPECT_TRUE(fs::exists(m_Folder / "book.tmb"));
  m_Queue.fnRemoveTask(u"book.tmb", true);  // stops the worker and waits for it
  EXPECT_TRUE(m_Queue.fnGetTasks().empty());
  EXPECT_FALSE(fs::exists(m_Folder / "book.tmb.tmp"));
  EXPECT_FALSE(fs::exists(m_Folder / "book.tmb"));  // the partial download
  // A removed task is not reported finished.
  EXPECT_TRUE(m_Finished.empty());
}
