#include "platform/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::optional<fs::path> g_documents, g_program, g_windows, g_temp, g_state;

std::optional<fs::path> fnEnvPath(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v) return fs::absolute(fs::path(v)).lexically_normal();
  return std::nullopt;
}

fs::path fnHome() {
  if (auto home = fnEnvPath("HOME")) return *home;
  return fs::path("/tmp");
}

fs::path fnXdg(const char* var, const char* fallback) {
  if (auto p = fnEnvPath(var)) return *p;
  return fnHome() / fallback;
}

fs::path fnStrip(fs::path p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

fs::path fnEnsure(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return fnStrip(p);
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
fs::path fnXdgDocuments() {
  std::ifstream in(fnXdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    const std::string home = "$HOME";
    if (v.rfind(home, 0) == 0) v = fnHome().string() + v.substr(home.size());
    if (!v.empty() && v[0] == '/') return fs::path(v);
  }
  return fnHome() / "Documents";
}

// A folder only this user may enter: made with mode 0700 from the start,
// refused when it is a link or someone else's, or cannot be made private.
fs::path fnPrivateFolder(const fs::path& p) {
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  mkdir(p.c_str(), 0700);  // an existing one is checked below like a new one
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      ((st.st_mode & 0777) != 0700 && chmod(p.c_str(), 0700) != 0))
    throw CqFileException(CqFileException::accessDenied, p);
  return fnStrip(p);
}

// The layer's own folder: its state (the registry with the account records)
// is for this user alone, as Windows' per-user store is.
fs::path fnEnsureOwn(const fs::path& p) {
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  mkdir(p.c_str(), 0700);
  struct stat st {};
  if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077))
    chmod(p.c_str(), st.st_mode & 0700);
  return fnStrip(p);
}

template <class F>
fs::path fnCached(std::optional<fs::path>& slot, F make) {
  std::lock_guard lock(g_mutex);
  if (!slot) slot = make();
  return *slot;
}

// The folders as the environment chooses them (nothing is made here).
fs::path fnChooseDocuments() { return fnEnvPath("TAMSO_DOCUMENTS_DIR").value_or(fnXdgDocuments()); }

fs::path fnChooseProgram() {
  return fnEnvPath("TAMSO_PROGRAM_DIR").value_or(fnXdg("XDG_DATA_HOME", ".local/share") / "Tamso");
}

fs::path fnChooseWindows() {
  return fnEnvPath("TAMSO_WINDOWS_DIR").value_or(fnXdg("XDG_CONFIG_HOME", ".config") / "Tamso");
}

fs::path fnChooseTemp() {
  if (auto p = fnEnvPath("TAMSO_TEMP_DIR")) return *p;
  if (auto run = fnEnvPath("XDG_RUNTIME_DIR")) return *run / "tamso";
  return fs::path("/tmp") / ("tamso-" + std::to_string(getuid()));
}

fs::path fnChooseState() {
  return fnEnvPath("TAMSO_STATE_DIR").value_or(fnXdg("XDG_STATE_HOME", ".local/state") / "tamso");
}

}  // namespace

CqFolderChoices fnChooseFolders() {
  return {fnStrip(fnChooseDocuments()), fnStrip(fnChooseProgram()), fnStrip(fnChooseWindows()),
          fnStrip(fnChooseTemp()), fnStrip(fnChooseState())};
}

fs::path fnGetDocumentsFolder() {
  return fnCached(g_documents, [] {
    // Asked for with "create when missing": a folder that is not there
    // afterwards (a file in its way, no permission) is no answer.
    const fs::path folder = fnEnsure(fnChooseDocuments());
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw CqFileException(CqFileException::badPath, folder);
    return folder;
  });
}

fs::path fnGetProgramFolder() { return fnCached(g_program, [] { return fnEnsure(fnChooseProgram()); }); }

fs::path fnGetWindowsFolder() { return fnCached(g_windows, [] { return fnEnsure(fnChooseWindows()); }); }

fs::path fnGetFontsFolder() { return fnEnsure(fnGetWindowsFolder() / "Fonts"); }

fs::path fnGetTempFolder() {
  const fs::path chosen = fnCached(g_temp, fnChooseTemp);
  // Checked on every call: a folder removed meanwhile (a clean-up of /tmp)
  // is made again, never left for another user to make in its place.
  return fnPrivateFolder(chosen);
}

fs::path fnGetStateFolder() { return fnCached(g_state, [] { return fnEnsureOwn(fnChooseState()); }); }

void fnResetFolders() {
  std::lock_guard lock(g_mutex);
  g_documents.reset();
  g_program.reset();
  g_windows.reset();
  g_temp.reset();
  g_state.reset();
}
