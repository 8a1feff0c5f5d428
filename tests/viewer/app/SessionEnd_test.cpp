// The program as a Linux session meets it, through child processes of the
// program itself: the signals that end a session end it through its exit
// (user data saved, the running copy's socket gone, status 0), one that
// was ignored when it started is left ignored, a start
// without --drive says what it is and keeps running as the first copy, and
// an option it does not know is refused before anything is made.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "Waiting.h"

namespace fs = std::filesystem;

namespace {

// The program with its standard error in its output.
std::vector<std::string> fnWithErrors(std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  return args;
}

// A text as the user data file stores it (UTF-16, little-endian).
std::string fnUtf16Bytes(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) bytes += {c, '\0'};
  return bytes;
}

// Whether the kernel has `signal` ignored, or caught by a handler, in the
// process `pid` (its SigIgn and SigCgt masks).
struct CqSignalState {
  bool m_bIgnored = false, m_bCaught = false;
};
CqSignalState fnSignalState(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  CqSignalState state;
  for (std::string line; std::getline(status, line);) {
    const unsigned long long bit = 1ull << (signal - 1);
    if (line.rfind("SigIgn:", 0) == 0) state.m_bIgnored = std::stoull(line.substr(7), nullptr, 16) & bit;
    if (line.rfind("SigCgt:", 0) == 0) state.m_bCaught = std::stoull(line.substr(7), nullptr, 16) & bit;
  }
  return state;
}

class SessionEnd : public ::testing::Test {
 protected:
  SessionEnd() { setenv("TAMSO_OPEN_COMMAND", "true", 1); }
  ~SessionEnd() override { unsetenv("TAMSO_OPEN_COMMAND"); }

  fs::path fnUserData() const { return m_scratch / "documents/Tamso/User.dat"; }
  fs::path fnPageList() const { return m_scratch / "documents/Tamso/Bookshelf/Dl.dat"; }
  fs::path fnSocket(const CqChild& child) const {
    return m_scratch / "temp/running" / (std::to_string(child.fnGetPid()) + ".sock");
  }
  std::string fnUserDataBytes() const { return fs::exists(fnUserData()) ? fnReadTestFile(fnUserData()) : ""; }

  CqScratchFolder m_scratch;
};

}  // namespace

// A desktop session's end, kill and the terminal going are SIGTERM and
// SIGHUP, Ctrl-C is SIGINT: each closes the main window as its exit button
// does, with the file dialog that was open cancelled. The exit's saves:
// User.dat with the session's usage records, and the page-download list,
// which only the exit writes.
TEST_F(SessionEnd, EachEndSignalClosesTheMainWindowThroughItsExit) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    CqChild program({TAMSO_BINARY, "--drive"});
    ASSERT_TRUE(program.fnWaitFor("dialog CqTamsoViewerDlg open")) << program.fnGetOutput();
    ASSERT_TRUE(fs::exists(fnSocket(program)));
    program.fnWrite("fs 1040 MN_ADD_BOOK");
    ASSERT_TRUE(program.fnWaitFor("filedialog open")) << program.fnGetOutput();
    const std::string before = fnUserDataBytes();
    fs::remove(fnPageList());  // an earlier round's
    const size_t from = program.fnGetOutput().size();

    program.fnSignal(signal);
    EXPECT_EQ(program.fnWait(), 0) << program.fnGetOutput();
    const std::string after = program.fnGetOutput().substr(from);
    // The exit command's stop of speech, then the window gone.
    const size_t stopped = after.find("movie 1039 play StopTTS"), ended = after.find("dialog CqTamsoViewerDlg end");
    EXPECT_NE(stopped, std::string::npos) << after;
    EXPECT_NE(ended, std::string::npos) << after;
    EXPECT_LT(stopped, ended);
    EXPECT_NE(fnUserDataBytes(), before);
    EXPECT_TRUE(fs::exists(fnPageList()));
    EXPECT_FALSE(fs::exists(fnSocket(program)));
  }
}

// A signal ignored when the program starts stays ignored: nohup ignores
// SIGHUP so that the program outlives its terminal, a script's background
// job has SIGINT ignored so that the script's Ctrl-C is not its own. The
// program goes on (a line is still answered after the signal) and ends
// when it is asked to, the other end signals ending it through its exit as
// ever.
TEST_F(SessionEnd, ASignalIgnoredAtTheStartIsLeftIgnored) {
  // The program --drive started by a shell line ahead of it.
  const auto startedBy = [](const std::string& line) {
    return std::vector<std::string>{"/bin/sh", "-c", line + " \"$0\" \"$@\"", TAMSO_BINARY, "--drive"};
  };
  const auto nohup = startedBy("exec nohup");
  const auto trapped = [&](const std::string& name) { return startedBy("trap '' " + name + "; exec"); };
  struct Case {
    std::vector<std::string> start;
    int ignored;
    std::string endLine;  // the end: this line, or else the signal below
    int endSignal;
  } const cases[] = {
      {nohup, SIGHUP, "fs 1040 MN_EXIT", 0},
      {nohup, SIGHUP, "", SIGTERM},
      {trapped("INT"), SIGINT, "fs 1040 MN_EXIT", 0},
      {trapped("INT"), SIGINT, "", SIGHUP},
      {trapped("TERM"), SIGTERM, "", SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start[2] + " " + std::to_string(c.ignored) + " " + c.endLine + std::to_string(c.endSignal));
    fs::remove(fnPageList());  // an earlier round's
    CqChild program(c.start);
    ASSERT_TRUE(program.fnWaitFor("dialog CqTamsoViewerDlg open")) << program.fnGetOutput();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(signal);
      const CqSignalState state = fnSignalState(program.fnGetPid(), signal);
      EXPECT_EQ(state.m_bIgnored, signal == c.ignored);
      EXPECT_EQ(state.m_bCaught, signal != c.ignored);
    }
    const std::string before = fnUserDataBytes();

    program.fnSignal(c.ignored);
    program.fnWrite("books");
    ASSERT_TRUE(program.fnWaitFor("books 0")) << program.fnGetOutput();
    const size_t from = program.fnGetOutput().size();
    if (c.endSignal)
      program.fnSignal(c.endSignal);
    else
      program.fnWrite(c.endLine);
    EXPECT_EQ(program.fnWait(), 0) << program.fnGetOutput();
    const std::string after = program.fnGetOutput().substr(from);
    // The exit line, or the exit command's stop of speech, then the window
    // gone.
    const size_t asked = after.find(c.endSignal ? "movie 1039 play StopTTS" : "> " + c.endLine),
                 ended = after.find("dialog CqTamsoViewerDlg end");
    EXPECT_NE(asked, std::string::npos) << after;
    EXPECT_NE(ended, std::string::npos) << after;
    EXPECT_LT(asked, ended) << after;
    EXPECT_NE(fnUserDataBytes(), before);
    EXPECT_TRUE(fs::exists(fnPageList()));
    EXPECT_FALSE(fs::exists(fnSocket(program)));
  }
}

// Without --drive nothing shows the windows: one line says so, and how to
// drive and stop it. It runs on as the first copy: a second copy hands it a
// book (a .tme book: on the shelf "TME"), and an end signal ends it through
// its exit.
TEST_F(SessionEnd, AStartWithoutTheDriverSaysWhatItIsAndRunsAsTheFirstCopy) {
  CqChild first(fnWithErrors({TAMSO_BINARY}));
  ASSERT_TRUE(first.fnWaitFor("\n", 0)) << first.fnGetOutput();
  const std::string notice = first.fnGetOutput().substr(0, first.fnGetOutput().find('\n'));
  for (const std::string& part : {std::string("windows are models"), std::string("--drive"), std::string("help"),
                                  "kill " + std::to_string(first.fnGetPid())})
    EXPECT_NE(notice.find(part), std::string::npos) << notice;
  fnWaitUntil([&] { return fs::exists(fnSocket(first)); });

  fnWriteTestFile(m_scratch / "books/Notes.tme", "tme book");
  CqChild second({TAMSO_BINARY, (m_scratch / "books/Notes.tme").string()});
  EXPECT_EQ(second.fnWait(), 0);
  EXPECT_EQ(fnReadTestFile(m_scratch / "documents/Tamso/Bookshelf/notes.tme"), "tme book");

  first.fnSignal(SIGTERM);
  EXPECT_EQ(first.fnWait(), 0) << first.fnGetOutput();
  EXPECT_NE(fnReadTestFile(m_scratch / "documents/Tamso/Bookshelf/.pbm").find(fnUtf16Bytes("notes")),
            std::string::npos);
  EXPECT_TRUE(fs::exists(fnUserData()));
  EXPECT_TRUE(fs::exists(fnPageList()));
  EXPECT_FALSE(fs::exists(fnSocket(first)));
}

// An option it does not know is refused with a line that names --help and
// status 2, before any folder is made; so is --test-clock without --drive.
// --folders names the folders and makes none.
TEST_F(SessionEnd, AnUnknownOptionIsRefusedBeforeAnythingIsMade) {
  const std::vector<std::vector<std::string>> lines = {
      {"--bogus"}, {"--drive", "-x"}, {"-v", "book.tmb"}, {"--test-clock"}, {"Service", "--Drive"}};
  for (const auto& line : lines) {
    std::vector<std::string> args = {TAMSO_BINARY};
    args.insert(args.end(), line.begin(), line.end());
    SCOPED_TRACE(line.front());
    CqChild program(fnWithErrors(args));
    EXPECT_EQ(program.fnWait(), 2) << program.fnGetOutput();
    EXPECT_NE(program.fnGetOutput().find("Tamso --help"), std::string::npos) << program.fnGetOutput();
    EXPECT_EQ(program.fnGetOutput().find("dialog"), std::string::npos) << program.fnGetOutput();
  }
  CqChild folders({TAMSO_BINARY, "--folders"});
  EXPECT_EQ(folders.fnWait(), 0);
  EXPECT_NE(folders.fnGetOutput().find((m_scratch / "documents").string()), std::string::npos);
  for (const char* folder : {"documents", "program", "windows", "temp", "state"})
    EXPECT_FALSE(fs::exists(m_scratch / folder)) << folder;
}
