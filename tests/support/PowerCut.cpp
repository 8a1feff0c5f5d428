#include "PowerCut.h"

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

CqPowerCut::CqPowerCut(std::vector<CqDiskCall> calls) : m_arrCalls(std::move(calls)) {}

std::vector<size_t> CqPowerCut::fnCuts() const {
  std::vector<size_t> cuts = {0};
  for (size_t i = 0; i < m_arrCalls.size(); ++i)
    if (m_arrCalls[i].m_nKind == CqDiskCall::kSyncFile || m_arrCalls[i].m_nKind == CqDiskCall::kSyncFolder)
      cuts.push_back(i + 1);
  return cuts;
}

std::map<fs::path, CqPowerCut::CqKept> CqPowerCut::fnNamesAt(size_t count) const {
  // One per file: an inode that lost every name it had and comes back is
  // a new file on the same number.
  struct CqFile {
    std::optional<size_t> m_nWritten, m_nFlushed;
    std::vector<uint8_t> m_bytes;
    int m_nNames = 0;
    bool m_bNamed = false;
    fs::path m_origin;  // the name it had before the run
  };
  std::vector<CqFile> files(1);  // 0: none
  std::map<uint64_t, size_t> byInode;
  auto fnFileOf = [&](uint64_t inode) {
    const auto it = byInode.find(inode);
    if (it != byInode.end() && !(files[it->second].m_bNamed && files[it->second].m_nNames == 0)) return it->second;
    files.emplace_back();
    return byInode[inode] = files.size() - 1;
  };
  // The names as the running program saw them, and as the device keeps them.
  std::map<fs::path, size_t> live;
  std::map<fs::path, size_t> kept;  // 0: gone
  auto fnUnname = [&](const fs::path& name) {
    const auto it = live.find(name);
    if (it != live.end() && it->second) --files[it->second].m_nNames;
    live[name] = 0;
  };
  auto fnName = [&](const fs::path& name, size_t file) {
    fnUnname(name);
    live[name] = file;
    ++files[file].m_nNames;
    files[file].m_bNamed = true;
  };
  // Per folder: the name changes not flushed yet, in order.
  std::map<fs::path, std::vector<std::pair<fs::path, size_t>>> pending;
  for (size_t i = 0; i < count && i < m_arrCalls.size(); ++i) {
    const CqDiskCall& call = m_arrCalls[i];
    switch (call.m_nKind) {
      case CqDiskCall::kWrite: {
        const size_t file = fnFileOf(call.m_nFile);
        files[file].m_nWritten = i;
        // Written in place under its name, which was made outside the
        // layer's saves: the name stands for it.
        if (!call.m_path.empty() && !live.contains(call.m_path)) {
          fnName(call.m_path, file);
          kept[call.m_path] = file;
        }
        break;
      }
      case CqDiskCall::kSyncFile: {
        const size_t file = fnFileOf(call.m_nFile);
        files[file].m_nFlushed = i;
        files[file].m_bytes = call.m_bytes;
        break;
      }
      case CqDiskCall::kRename: {
        const size_t file = fnFileOf(call.m_nFile);
        if (!call.m_path.empty()) {
          if (!live.contains(call.m_path) && !files[file].m_bNamed && !files[file].m_nWritten) files[file].m_origin = call.m_path;
          fnUnname(call.m_path);
          pending[fnFolderKey(call.m_path.parent_path())].emplace_back(call.m_path, 0);
        }
        fnName(call.m_to, file);
        pending[fnFolderKey(call.m_to.parent_path())].emplace_back(call.m_to, file);
        break;
      }
      case CqDiskCall::kRemove:
        fnUnname(call.m_path);
        pending[fnFolderKey(call.m_path.parent_path())].emplace_back(call.m_path, 0);
        break;
      case CqDiskCall::kSyncFolder: {
        const auto changes = pending.find(fnFolderKey(call.m_path));
        if (changes == pending.end()) break;
        for (const auto& [name, file] : changes->second) kept[name] = file;
        pending.erase(changes);
        break;
      }
    }
  }
  std::map<fs::path, CqKept> names;
  for (const auto& [name, file] : kept) {
    CqKept state;
    state.m_bThere = file != 0;
    state.m_nFile = file;
    if (file) {
      const CqFile& f = files[file];
      state.m_bWhole = !f.m_nWritten || (f.m_nFlushed && *f.m_nFlushed > *f.m_nWritten);
      if (state.m_bWhole && f.m_nFlushed) state.m_bytes = f.m_bytes;
      state.m_origin = f.m_origin;
    }
    names[name] = std::move(state);
  }
  return names;
}

void CqPowerCut::fnApply(size_t count) const {
  const auto names = fnNamesAt(count);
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
