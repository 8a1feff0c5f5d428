// What a save promises against a power cut, checked on the calls it makes
// (CqDiskCallLog) against a device that keeps only what was flushed
// (CqPowerCut): a cut at any call, with any of the unflushed name changes
// on the device, leaves the target as it was or the whole new file, never a
// torn one; once the call has returned, the new file. Writes that are not
// durable, or flush in the wrong order, show the model what it catches.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PowerCut.h"
#include "ScratchFolder.h"
#include "platform/DiskCallLog.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/UpdateFile.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> fnBytes(const std::string& text) { return {text.begin(), text.end()}; }

// The target's state after a cut: its bytes, "<none>" for no file, "<torn>"
// for a torn one.
std::string fnAfterCut(const CqPowerCut::CqNames& names, const fs::path& target,
                       const std::optional<std::string>& old) {
  const auto it = names.find(target);
  if (it == names.end()) return old.value_or("<none>");
  const CqPowerCut::CqKept& kept = it->second;
  if (!kept.m_bThere) return "<none>";
  if (!kept.m_bWhole) return "<torn>";
  if (!kept.m_bytes) return old.value_or("<none>");
  return std::string(kept.m_bytes->begin(), kept.m_bytes->end());
}

// What cuts leave of the target: every state seen before the call
// returned, and every state a cut after it leaves.
struct CqSeen {
  std::set<std::string> m_during, m_after;
  bool m_bTornAfter = false;  // some name the run touched is torn after the return
};

CqSeen fnSeen(const CqPowerCut& cut, const fs::path& target, const std::optional<std::string>& old) {
  CqSeen seen;
  cut.fnForEachCut([&](const CqPowerCut::CqCut& at, const CqPowerCut::CqNames& names) {
    const std::string state = fnAfterCut(names, target, old);
    if (at.m_nCalls < cut.fnCount()) {
      seen.m_during.insert(state);
      return;
    }
    seen.m_after.insert(state);
    for (const auto& [name, kept] : names) seen.m_bTornAfter |= kept.m_bThere && !kept.m_bWhole;
  });
  return seen;
}

}  // namespace

// Each kind of save, on a new target and over an old one, against every
// cut: a save renamed into place shows the old file (or none) until it
// shows the whole new one; a file written in place may be torn while it is
// written; once the call has returned, every cut shows the new file. The
// cases that break the order (nothing flushed, the name flushed before the
// bytes, the rename before the file's flush) must each be caught.
TEST(DurableSaves, ACutLeavesTheOldFileOrTheWholeNewOneAndTheNewOneOnceTheCallReturns) {
  using Save = std::function<bool(const fs::path& target, const fs::path& source, const std::string& bytes)>;
  enum EPromise { kAtomic, kInPlace, kBroken };
  struct Case {
    const char* name;
    Save save;
    bool overOld;  // also tried over an old file (a copy in place never is)
    EPromise promise;  // kBroken: an order the model must catch
  } cases[] = {
      {"an atomic write", [](const fs::path& t, const fs::path&, const std::string& b) {
         return fnWriteFileAtomic(t, fnBytes(b));
       }, true, kAtomic},
      {"a save file", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqSaveFile file(t);
         return file.fnWrite(fnBytes(b)) && file.fnCommit();
       }, true, kAtomic},
      {"an update file", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqUpdateFile file(t);
         file.fnWrite(b.data(), b.size());
         return file.fnCommit();
       }, true, kAtomic},
      {"a copy renamed into place", [](const fs::path& t, const fs::path& s, const std::string&) {
         const auto temp = fnCopyToTempFile(CqReadOnlyFile(s), t.parent_path(), "~qd", true);
         return temp && fnMoveFile(*temp, t, true);
       }, true, kAtomic},
      {"a file written elsewhere and moved in", [](const fs::path& t, const fs::path& s, const std::string& b) {
         CqFile file(s, CqFile::modeCreate | CqFile::modeWrite);
         file.fnWrite(b.data(), b.size());
         file.fnClose();
         return fnMoveFile(s, t, true);
       }, true, kAtomic},
      {"a file written in place and flushed", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqFile file(t, CqFile::modeCreate | CqFile::modeWrite);
         file.fnWrite(b.data(), b.size());
         file.fnClose();
         return fnSyncFile(t);
       }, false, kInPlace},
      {"a durable copy", [](const fs::path& t, const fs::path& s, const std::string&) {
         return fnCopyFile(s, t, true, true);
       }, false, kInPlace},
      {"a cache write", [](const fs::path& t, const fs::path&, const std::string& b) {
         return fnWriteFileAtomic(t, fnBytes(b), false);
       }, true, kBroken},
      {"a copy not flushed", [](const fs::path& t, const fs::path& s, const std::string&) {
         const auto temp = fnCopyToTempFile(CqReadOnlyFile(s), t.parent_path(), "~qd");
         return temp && fnMoveFile(*temp, t, true, false);
       }, true, kBroken},
      {"a name flushed before the bytes", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqSaveFile file(t);
         return file.fnWrite(fnBytes(b)) && file.fnCommit(false) && fnSyncFolder(t.parent_path());
       }, true, kBroken},
      {"a rename before the file's flush", [](const fs::path& t, const fs::path&, const std::string& b) {
         // Every flush a durable save makes, with the rename first.
         const fs::path temp = t.parent_path() / "~qdBook.tmp";
         CqFile file(temp, CqFile::modeCreate | CqFile::modeWrite);
         file.fnWrite(b.data(), b.size());
         file.fnClose();
         return fnMoveFile(temp, t, true, false) && fnSyncFile(t);
       }, true, kBroken},
  };
  const std::string bytes = "the whole new book";
  for (const Case& c : cases) {
    for (const bool overOld : {false, true}) {
      if (overOld && !c.overOld) continue;
      SCOPED_TRACE(std::string(c.name) + (overOld ? ", over an old file" : ", a new file"));
      CqScratchFolder scratch;
      const fs::path target = scratch / "shelf/Book.dat", source = scratch / "in/Book.dat";
      std::optional<std::string> old;
      if (overOld) {
        old = "the old book";
        fnWriteTestFile(target, *old);
      }
      fs::create_directories(target.parent_path());
      fnWriteTestFile(source, bytes);
      if (std::string(c.name) == "a file written elsewhere and moved in") fs::remove(source);

      CqDiskCallLog log(true);
      ASSERT_TRUE(c.save(target, source, bytes));
      const CqPowerCut cut(log.fnGetCalls());
      EXPECT_EQ(fnReadTestFile(target), bytes);
      const CqSeen seen = fnSeen(cut, target, old);
      std::set<std::string> during = {old.value_or("<none>"), bytes};
      if (c.promise == kInPlace) during.insert("<torn>");
      const bool kept = std::includes(during.begin(), during.end(), seen.m_during.begin(), seen.m_during.end()) &&
                        seen.m_after == std::set<std::string>{bytes} && !seen.m_bTornAfter;
      if (c.promise == kBroken) {
        EXPECT_FALSE(kept) << "the model did not catch it";
      } else {
        EXPECT_TRUE(kept);
        EXPECT_TRUE(seen.m_during.contains(old.value_or("<none>")));
        EXPECT_EQ(seen.m_after, std::set<std::string>{bytes});
        EXPECT_FALSE(seen.m_bTornAfter);
      }
    }
  }
}

// A file moved to another folder: its bytes first, then the new name and
// the old name's removal, each folder flushed.
TEST(DurableSaves, AMoveFlushesTheFileThenBothFolders) {
  CqScratchFolder scratch;
  const fs::path from = scratch / "a/x.dat", to = scratch / "b/x.dat";
  fnWriteTestFile(from, "x");
  fs::create_directories(to.parent_path());
  CqDiskCallLog log;
  ASSERT_TRUE(fnMoveFile(from, to));
  std::vector<CqDiskCall::EKind> kinds;
  std::vector<fs::path> folders;
  for (const CqDiskCall& call : log.fnGetCalls()) {
    kinds.push_back(call.m_nKind);
    if (call.m_nKind == CqDiskCall::kSyncFolder) folders.push_back(call.m_path);
  }
  EXPECT_EQ(kinds, (std::vector<CqDiskCall::EKind>{CqDiskCall::kSyncFile, CqDiskCall::kRename, CqDiskCall::kSyncFolder,
                                                   CqDiskCall::kSyncFolder}));
  EXPECT_EQ(folders, (std::vector<fs::path>{to.parent_path(), from.parent_path()}));
}
