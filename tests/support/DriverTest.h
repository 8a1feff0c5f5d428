// Runs a program under the driver and the test clock and compares its
// transcript with a golden file.
//
// A test builds the program's windows in `program` and runs them (a modal
// dialog, say); the script's lines play the movies and the user whenever
// the program waits. When the program still waits after the last line, the
// test fails with the line it was waiting at. A transcript that differs
// from the golden file fails with a unified diff; with TAMSO_UPDATE_GOLDEN=1
// the golden file is rewritten instead.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScratchFolder.h"
#include "platform/EventLoop.h"

class CqDriverTest : public ::testing::Test {
 protected:
  CqDriverTest();
  ~CqDriverTest() override;

  // Extra tokens for the run, as folders are written: ("nginx",
  // "http://127.0.0.1:8080") writes that address as {nginx}.
  void fnSetToken(const std::string& token, const std::string& text) { m_tokens.emplace_back(token, text); }
  // Plays the script's lines while `program` runs; the transcript.
  std::vector<std::string> fnPlay(const std::vector<std::string>& script, const std::function<void()>& program);
  // Plays a script file and compares the transcript with the golden file.
  void fnRunScript(const std::filesystem::path& script, const std::filesystem::path& golden,
                   const std::function<void()>& program);
  // Compares lines with a golden file (or rewrites it, see above); the
  // temporary files' names "~qd<hex>.tmp" are written "~qd#.tmp".
  void fnCompareWithGolden(const std::vector<std::string>& transcript, const std::filesystem::path& golden);

  CqScratchFolder m_scratch;
  std::optional<CqTestClock> m_clock;

 private:
  std::vector<std::pair<std::string, std::string>> m_tokens;
};

// The lines of a text file.
std::vector<std::string> fnReadLines(const std::filesystem::path& path);
