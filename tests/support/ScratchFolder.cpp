/*
 * Makes a unique temporary folder for each test, points five TAMSO_*_DIR environment variables at
 * subfolders of it, and removes the whole tree in the destructor, calling fnResetFolders after
 * setting the variables and again after the removal. The free helpers write, read and backdate
 * test files, all in binary mode.
 */
#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/Folders.h"

namespace fs = std::filesystem;

CqScratchFolder::CqScratchFolder() {
  std::string tmpl = (fs::temp_directory_path() / "tamso-test-XXXXXX").string();
  // mkdtemp fills in the six X's in place in the string's own buffer, so afterwards tmpl holds the
  // name of the folder it made.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
  const std::pair<const char*, const char*> folders[] = {
      {"TAMSO_DOCUMENTS_DIR", "documents"}, {"TAMSO_PROGRAM_DIR", "program"}, {"TAMSO_WINDOWS_DIR", "windows"},
      {"TAMSO_TEMP_DIR", "temp"},           {"TAMSO_STATE_DIR", "state"},
  };
  // The overwrite flag 1 replaces any value left by the shell or by an earlier test in the same
  // process.
  for (const auto& [var, name] : folders) setenv(var, (m_path / name).c_str(), 1);
  fnResetFolders();
}

CqScratchFolder::~CqScratchFolder() {
  std::error_code ec;
  // Read-only files inside must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(m_path, ec);
  fnResetFolders();
}

void fnWriteTestFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fnReadTestFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void fnBackdateTestFile(const fs::path& path) {
  // Only the modification time moves, and it moves back from the file's own current time.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}
