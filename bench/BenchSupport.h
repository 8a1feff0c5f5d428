// Helpers the viewer's benchmarks share: a scratch folder holding every
// folder of the platform layer, and the record-stream pieces packages are
// built from.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Folders.h"

// Points every folder of the platform layer into a new scratch folder,
// removed again at the end.
class CqBenchFolders {
 public:
  CqBenchFolders() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamso-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    for (const auto& [var, name] : {std::pair{"TAMSO_DOCUMENTS_DIR", "documents"}, {"TAMSO_PROGRAM_DIR", "program"},
                                    {"TAMSO_WINDOWS_DIR", "windows"}, {"TAMSO_TEMP_DIR", "temp"},
                                    {"TAMSO_STATE_DIR", "state"}})
      setenv(var, (m_path / name).c_str(), 1);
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

// A u32 and an S text (byte length, UTF-16LE) of the record stream.
inline void fnU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void fnS(std::vector<uint8_t>& out, std::u16string_view text) {
  fnU32(out, static_cast<uint32_t>(2 * text.size()));
  for (char16_t c : text) out.push_back(static_cast<uint8_t>(c)), out.push_back(static_cast<uint8_t>(c >> 8));
}
