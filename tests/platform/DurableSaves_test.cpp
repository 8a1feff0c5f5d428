// What a save promises against a power cut, checked on the calls it makes
// (CqDiskCallLog) against a device that keeps only what was flushed
// (CqPowerCut): a cut at any point leaves the target as it was or the whole
// new file, never a torn one; once the call has returned, the new file.
// A write that is not durable shows the model what it catches.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <optional>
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

// The target's state after a cut: its bytes, nothing for no file, "torn"
// for a torn one.
std::string fnAfterCut(const CqPowerCut& cut, size_t count, const fs::path& target,
                       const std::optional<std::string>& old) {
  const auto names = cut.fnNamesAt(count);
  const auto it = names.find(target);
  if (it == names.end()) return old.value_or("<none>");
  const CqPowerCut::CqKept& kept = it->second;
  if (!kept.m_bThere) return "<none>";
  if (!kept.m_bWhole) return "<torn>";
  if (!kept.m_bytes) return old.value_or("<none>");
  return std::string(kept.m_bytes->begin(), kept.m_bytes->end());
}

}  // namespace

TEST(DurableSaves, ACutLeavesTheOldFileOrTheWholeNewOneAndTheNewOneOnceTheCallReturns) {
  using Save = std::function<bool(const fs::path& target, const fs::path& source, const std::string& bytes)>;
  struct Case {
    const char* name;
    Save save;
    bool overOld;  // also tried over an old file (a copy in place never is)
    bool durable;  // false: a cache write the model must catch
  } cases[] = {
      {"an atomic write", [](const fs::path& t, const fs::path&, const std::string& b) {
         return fnWriteFileAtomic(t, fnBytes(b));
       }, true, true},
      {"a save file", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqSaveFile file(t);
         return file.fnWrite(fnBytes(b)) && file.fnCommit();
       }, true, true},
      {"an update file", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqUpdateFile file(t);
         file.fnWrite(b.data(), b.size());
         return file.fnCommit();
       }, true, true},
      {"a copy renamed into place", [](const fs::path& t, const fs::path& s, const std::string&) {
         const auto temp = fnCopyToTempFile(CqReadOnlyFile(s), t.parent_path(), "~qd", true);
         return temp && fnMoveFile(*temp, t, true);
       }, true, true},
      {"a file written elsewhere and moved in", [](const fs::path& t, const fs::path& s, const std::string& b) {
         CqFile file(s, CqFile::modeCreate | CqFile::modeWrite);
         file.fnWrite(b.data(), b.size());
         file.fnClose();
         return fnMoveFile(s, t, true);
       }, true, true},
      {"a file written in place and flushed", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqFile file(t, CqFile::modeCreate | CqFile::modeWrite);
         file.fnWrite(b.data(), b.size());
         file.fnClose();
         return fnSyncFile(t);
       }, false, true},
      {"a durable copy", [](const fs::path& t, const fs::path& s, const std::string&) {
         return fnCopyFile(s, t, true, true);
       }, false, true},
      {"a cache write", [](const fs::path& t, const fs::path&, const std::string& b) {
         return fnWriteFileAtomic(t, fnBytes(b), false);
       }, true, false},
      {"a copy not flushed", [](const fs::path& t, const fs::path& s, const std::string&) {
         const auto temp = fnCopyToTempFile(CqReadOnlyFile(s), t.parent_path(), "~qd");
         return temp && fnMoveFile(*temp, t, true, false);
       }, true, false},
      {"a name flushed before the bytes", [](const fs::path& t, const fs::path&, const std::string& b) {
         CqSaveFile file(t);
         return file.fnWrite(fnBytes(b)) && file.fnCommit(false) && fnSyncFolder(t.parent_path());
       }, true, false},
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
      std::vector<std::string> seen;
      for (const size_t count : cut.fnCuts()) {
        const std::string after = fnAfterCut(cut, count, target, old);
        if (seen.empty() || seen.back() != after) seen.push_back(after);
      }
      if (c.durable) {
        // As it was, then the new file: never torn, never gone in between.
        EXPECT_EQ(seen, (std::vector<std::string>{old.value_or("<none>"), bytes}));
        for (const auto& [name, kept] : cut.fnNamesAt(cut.fnCount()))
          EXPECT_TRUE(!kept.m_bThere || kept.m_bWhole) << name;
      } else {
        EXPECT_NE(seen.back(), bytes) << seen.back();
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
