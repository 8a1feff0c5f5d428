// A scratch folder for one test, with every folder of the platform layer
// pointed inside it, removed again at the end.
#pragma once

#include <filesystem>
#include <string>

class CqScratchFolder {
 public:
  CqScratchFolder();
  ~CqScratchFolder();
  CqScratchFolder(const CqScratchFolder&) = delete;
  CqScratchFolder& operator=(const CqScratchFolder&) = delete;

  const std::filesystem::path& fnPath() const { return m_path; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Writes bytes to a file, creating its folder.
void fnWriteTestFile(const std::filesystem::path& path, std::string_view bytes);
std::string fnReadTestFile(const std::filesystem::path& path);
// Sets a file's content time an hour back: a file that has stood unchanged
// for a while, without waiting for it.
void fnBackdateTestFile(const std::filesystem::path& path);
