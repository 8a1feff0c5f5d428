#include "PowerCut.h"

#include <algorithm>
#include <set>
#include <utility>

#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// A folder as the calls name it, and a file's folder, spelled alike.
fs::path fnFolderKey(const fs::path& folder) {
  fs::path key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
  return key;
}

}  // namespace

// The run replayed call by call: the files, the names as the program saw
// them, the names the device has surely kept, and each folder's name
// changes not flushed yet.
class CqPowerCut::CqReplay {
 public:
  void fnStep(size_t index, const CqDiskCall& call);

  // The folders with unflushed changes, and how many each has.
  std::vector<std::pair<fs::path, size_t>> fnPending() const {
    std::vector<std::pair<fs::path, size_t>> pending;
    for (const auto& [folder, changes] : m_pending)
      if (!changes.empty()) pending.emplace_back(folder, changes.size());
    return pending;
  }

  // The changes that reached the device when `reached` says how many of
  // each folder's did; nothing when that breaks a rename between folders
  // apart.
  std::optional<std::set<size_t>> fnReached(const std::map<fs::path, size_t>& reached) const {
    std::map<size_t, int> votes;  // change: +1 reached in a folder, -1 not
    for (const auto& [folder, changes] : m_pending) {
      const auto it = reached.find(folder);
      const size_t count = it == reached.end() ? 0 : std::min(it->second, changes.size());
      for (size_t k = 0; k < changes.size(); ++k) {
        int& vote = votes[changes[k]];
        const int mine = k < count ? 1 : -1;
        if (vote != 0 && vote != mine) return std::nullopt;
        vote = mine;
      }
    }
    std::set<size_t> ids;
    for (const auto& [id, vote] : votes)
      if (vote > 0) ids.insert(id);
    return ids;
  }

  CqNames fnNames(const std::set<size_t>& reached) const {
    std::map<fs::path, size_t> kept = m_kept;
    // In the order they were made: each name's reached changes are the
    // first few of its folder's.
    for (const size_t id : reached)
      for (const auto& [name, file] : m_arrChanges[id].m_arrEffects) kept[name] = file;
    CqNames names;
    for (const auto& [name, file] : kept) {
      CqKept state;
      state.m_bThere = file != 0;
      state.m_nFile = file;
      if (file) {
        const CqFile& f = m_arrFiles[file];
        state.m_bWhole = !f.m_nWritten || (f.m_nFlushed && *f.m_nFlushed > *f.m_nWritten);
        if (state.m_bWhole && f.m_nFlushed) state.m_bytes = f.m_bytes;
        state.m_origin = f.m_origin;
      }
      names[name] = std::move(state);
    }
    return names;
  }

 private:
  struct CqFile {
    std::optional<size_t> m_nWritten, m_nFlushed;
    std::vector<uint8_t> m_bytes;
    int m_nNames = 0;
    bool m_bNamed = false;
    fs::path m_origin;  // the name it had before the run
  };
  // One name change: what it does to names (0: a name gone), and the
  // folders it waits in until it is kept.
  struct CqChange {
    std::vector<std::pair<fs::path, size_t>> m_arrEffects;
    std::vector<fs::path> m_arrFolders;
    bool m_bKept = false;
  };

  // One per file: an inode that lost every name it had and comes back is
  // a new file on the same number.
  size_t fnFileOf(uint64_t inode) {
    const auto it = m_byInode.find(inode);
    if (it != m_byInode.end() && !(m_arrFiles[it->second].m_bNamed && m_arrFiles[it->second].m_nNames == 0))
      return it->second;
    m_arrFiles.emplace_back();
    return m_byInode[inode] = m_arrFiles.size() - 1;
  }
  void fnUnname(const fs::path& name) {
    const auto it = m_live.find(name);
    if (it != m_live.end() && it->second) --m_arrFiles[it->second].m_nNames;
    m_live[name] = 0;
  }
  void fnName(const fs::path& name, size_t file) {
    fnUnname(name);
    m_live[name] = file;
    ++m_arrFiles[file].m_nNames;
    m_arrFiles[file].m_bNamed = true;
  }
  void fnAddChange(CqChange change) {
    for (const auto& [name, file] : change.m_arrEffects) {
      const fs::path folder = fnFolderKey(name.parent_path());
      if (std::find(change.m_arrFolders.begin(), change.m_arrFolders.end(), folder) == change.m_arrFolders.end())
        change.m_arrFolders.push_back(folder);
    }
    for (const fs::path& folder : change.m_arrFolders) m_pending[folder].push_back(m_arrChanges.size());
    m_arrChanges.push_back(std::move(change));
  }
  // The folder's changes up to `count` are on the device; a rename among
  // them takes the other folder's changes before it along.
  void fnKeep(const fs::path& folder, size_t count) {
    std::vector<size_t>& changes = m_pending[folder];
    count = std::min(count, changes.size());
    const std::vector<size_t> done(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(count));
    changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(count));
    for (const size_t id : done) {
      CqChange& change = m_arrChanges[id];
      if (change.m_bKept) continue;
      change.m_bKept = true;
      for (const fs::path& other : change.m_arrFolders) {
        if (other == folder) continue;
        const std::vector<size_t>& theirs = m_pending[other];
        const auto at = std::find(theirs.begin(), theirs.end(), id);
        if (at != theirs.end()) fnKeep(other, static_cast<size_t>(at - theirs.begin()) + 1);
      }
      for (const auto& [name, file] : change.m_arrEffects) m_kept[name] = file;
    }
  }

  std::vector<CqFile> m_arrFiles = std::vector<CqFile>(1);  // 0: none
  std::map<uint64_t, size_t> m_byInode;
  std::map<fs::path, size_t> m_live;  // the names as the running program saw them
  std::map<fs::path, size_t> m_kept;  // the names surely on the device (0: gone)
  std::vector<CqChange> m_arrChanges;
  std::map<fs::path, std::vector<size_t>> m_pending;  // per folder, the changes not flushed, in order
};

void CqPowerCut::CqReplay::fnStep(size_t index, const CqDiskCall& call) {
  switch (call.m_nKind) {
    case CqDiskCall::kWrite: {
      const size_t file = fnFileOf(call.m_nFile);
      m_arrFiles[file].m_nWritten = index;
      // Written in place under its name, which was made outside the
      // layer's saves: the name stands for it.
      if (!call.m_path.empty() && !m_live.contains(call.m_path)) {
        fnName(call.m_path, file);
        m_kept[call.m_path] = file;
      }
      break;
    }
    case CqDiskCall::kSyncFile: {
      const size_t file = fnFileOf(call.m_nFile);
      m_arrFiles[file].m_nFlushed = index;
      m_arrFiles[file].m_bytes = call.m_bytes;
      break;
    }
    case CqDiskCall::kRename: {
      const size_t file = fnFileOf(call.m_nFile);
      CqChange change;
      if (!call.m_path.empty()) {
        if (!m_live.contains(call.m_path) && !m_arrFiles[file].m_bNamed && !m_arrFiles[file].m_nWritten)
          m_arrFiles[file].m_origin = call.m_path;
        fnUnname(call.m_path);
        change.m_arrEffects.emplace_back(call.m_path, 0);
      }
      fnName(call.m_to, file);
      change.m_arrEffects.emplace_back(call.m_to, file);
      fnAddChange(std::move(change));
      break;
    }
    case CqDiskCall::kRemove:
      fnUnname(call.m_path);
      fnAddChange({{{call.m_path, 0}}, {}});
      break;
    case CqDiskCall::kSyncFolder: {
      const fs::path folder = fnFolderKey(call.m_path);
      if (m_pending.contains(folder)) fnKeep(folder, m_pending[folder].size());
      break;
    }
  }
}

CqPowerCut::CqPowerCut(std::vector<CqDiskCall> calls) : m_arrCalls(std::move(calls)) {}

std::string CqPowerCut::CqCut::fnDescribe() const {
  std::string text = "after " + std::to_string(m_nCalls) + " calls";
  for (const auto& [folder, count] : m_arrReached)
    text += ", " + std::to_string(count) + " unflushed changes of " + folder.string() + " kept";
  return text;
}

void CqPowerCut::fnForEachCut(const std::function<void(const CqCut&, const CqNames&)>& visit) const {
  CqReplay replay;
  for (size_t count = 0;; ++count) {
    // Every choice of how many of each folder's unflushed changes reached
    // the device: a counter whose digits are those numbers.
    const auto pending = replay.fnPending();
    CqCut cut;
    cut.m_nCalls = count;
    for (const auto& [folder, changes] : pending) cut.m_arrReached[folder] = 0;
    for (;;) {
      if (const auto reached = replay.fnReached(cut.m_arrReached)) visit(cut, replay.fnNames(*reached));
      size_t digit = 0;
      for (; digit < pending.size(); ++digit) {
        size_t& value = cut.m_arrReached[pending[digit].first];
        if (value < pending[digit].second) {
          ++value;
          break;
        }
        value = 0;
      }
      if (digit == pending.size()) break;
    }
    if (count == m_arrCalls.size()) break;
    replay.fnStep(count, m_arrCalls[count]);
  }
}

CqPowerCut::CqNames CqPowerCut::fnNamesAt(const CqCut& cut) const {
  CqReplay replay;
  for (size_t i = 0; i < cut.m_nCalls && i < m_arrCalls.size(); ++i) replay.fnStep(i, m_arrCalls[i]);
  const auto reached = replay.fnReached(cut.m_arrReached);
  return reached ? replay.fnNames(*reached) : CqNames{};
}

std::vector<CqPowerCut::CqNames> CqPowerCut::fnNamesAfter(size_t count) const {
  std::vector<CqNames> states;
  fnForEachCut([&](const CqCut& cut, const CqNames& names) {
    if (cut.m_nCalls == count) states.push_back(names);
  });
  return states;
}

void CqPowerCut::fnApply(const CqNames& names) {
  // A file of before the run that only moved keeps its bytes from where it
  // stood: read before any name changes.
  std::map<fs::path, std::string> before;
  for (const auto& [name, state] : names)
    if (state.m_bThere && state.m_bWhole && !state.m_bytes && !state.m_origin.empty())
      before[state.m_origin] = fnReadTestFile(state.m_origin);
  for (const auto& [name, state] : names) {
    std::error_code ec;
    if (!state.m_bThere) {
      fs::remove(name, ec);
      continue;
    }
    std::string bytes;
    if (!state.m_bWhole) {
      // Torn: its blocks never reached the device.
    } else if (state.m_bytes) {
      bytes.assign(state.m_bytes->begin(), state.m_bytes->end());
    } else if (!state.m_origin.empty()) {
      bytes = before[state.m_origin];
    } else {
      continue;  // the file that stood there before the run
    }
    fs::remove(name, ec);
    fnWriteTestFile(name, bytes);
  }
}
