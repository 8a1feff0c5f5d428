/*
 * Sets up each driver test with fresh folders, the event loop bound to this thread and a new test
 * clock, and tears all three down so nothing reaches the next test. fnPlay builds a driver on that
 * clock, gives it the tokens and the script, and runs the program. It turns an unanswered wait and
 * every script failure into test failures, then returns the transcript. fnRunScript passes a
 * script file through fnPlay into fnCompareWithGolden, which masks temporary names and then
 * rewrites, reports as missing, or diffs against the golden file.
 */
#include "DriverTest.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "TestPeers.h"
#include "platform/Driver.h"
#include "platform/Folders.h"

std::vector<std::string> fnReadLines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // A line ending in CRLF loses its '\r', so such a script reads the same as one with LF
    // endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

CqDriverTest::CqDriverTest() {
  fnResetFolders();
  CqEventLoop::fnGet().fnBindInterfaceThread();
  // Held in an optional so the destructor can end the clock at a chosen point, after the loop's
  // leftover tasks have run.
  m_clock.emplace();
}

CqDriverTest::~CqDriverTest() {
  // Nothing of this test reaches the next one: its quit request, its
  // leftover tasks and its clock.
  CqEventLoop& loop = CqEventLoop::fnGet();
  loop.fnTakeQuit();
  // Running the waiting tasks may ask to quit again, hence the second fnTakeQuit.
  loop.fnPumpWaiting();
  loop.fnTakeQuit();
  m_clock.reset();
  fnResetFolders();
}

std::vector<std::string> CqDriverTest::fnPlay(const std::vector<std::string>& script,
                                              const std::function<void()>& program) {
  std::vector<std::string> transcript;
  {
    CqDriver driver(nullptr, &*m_clock);
    for (const auto& [token, text] : m_tokens) driver.fnSetFolder(token, text);
    driver.fnAddScript(script);
    try {
      program();
    } catch (const CqWaitingForInput& e) {
      std::string tail;
      const auto lines = driver.fnGetTranscript();
      // At most the last 8 lines: with 20 lines the tail starts at index 12, with 5 lines at 0.
      for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) tail += "\n  " + lines[i];
      ADD_FAILURE() << e.what() << " " << driver.fnGetPosition() << "; the last lines:" << tail;
    }
    // Script failures are reported even after a failed wait.
    for (const std::string& failure : driver.fnGetFailures())
      ADD_FAILURE() << "script " << driver.fnGetPosition() << ": " << failure;
    transcript = driver.fnGetTranscript();
  }
  CqEventLoop::fnGet().fnTakeQuit();
  return transcript;
}

void CqDriverTest::fnRunScript(const std::filesystem::path& script, const std::filesystem::path& golden,
                               const std::function<void()>& program) {
  ASSERT_TRUE(std::filesystem::exists(script)) << script;
  fnCompareWithGolden(fnPlay(fnReadLines(script), program), golden);
}

void CqDriverTest::fnCompareWithGolden(const std::vector<std::string>& transcript,
                                       const std::filesystem::path& golden) {
  // Temporary files get names of their own on every run.
  static const std::regex tempName("~qd[0-9A-F]+\\.tmp");
  std::string text;
  for (const std::string& line : transcript) text += std::regex_replace(line, tempName, "~qd#.tmp") + "\n";
  const char* update = std::getenv("TAMSO_UPDATE_GOLDEN");
  // Only the value "1" rewrites; the test then passes without comparing.
  if (update && std::string(update) == "1") {
    fnWriteTestFile(golden, text);
    return;
  }
  if (!std::filesystem::exists(golden)) {
    ADD_FAILURE() << "no golden file " << golden << " (TAMSO_UPDATE_GOLDEN=1 writes it); the transcript:\n" << text;
    return;
  }
  if (fnReadTestFile(golden) == text) return;
  // Both files go into the scratch folder so diff -u can compare file to file; diff's exit status
  // is not checked.
  const auto actual = m_scratch / "actual.transcript";
  const auto diff = m_scratch / "transcript.diff";
  fnWriteTestFile(actual, text);
  fnRunProgram({"diff", "-u", golden.string(), actual.string()}, diff);
  ADD_FAILURE() << "the transcript differs from " << golden.filename()
                << " (TAMSO_UPDATE_GOLDEN=1 rewrites it):\n" << fnReadTestFile(diff);
}
