// A folder of the benchmark run's own for the layer's folders (documents,
// program, Windows, temporary, state), removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/Folders.h"

class CqBenchFolders {
 public:
  CqBenchFolders() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamso-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    fnUseFolders(m_path);
  }
  // Points the layer's folders into `root`, for this process and the
  // programs it starts.
  static void fnUseFolders(const std::filesystem::path& root) {
    for (const auto& [var, name] : {std::pair{"TAMSO_DOCUMENTS_DIR", "documents"}, {"TAMSO_PROGRAM_DIR", "program"},
                                    {"TAMSO_WINDOWS_DIR", "windows"}, {"TAMSO_TEMP_DIR", "temp"},
                                    {"TAMSO_STATE_DIR", "state"}})
      setenv(var, (root / name).c_str(), 1);
    fnResetFolders();
  }
  ~CqBenchFolders() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    fnResetFolders();
  }
  const std::filesystem::path& fnPath() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

