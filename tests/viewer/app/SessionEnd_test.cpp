// The program as a Linux session meets it, through child processes of the
// program itself: the signals that end a session end it through its exit
// (user data saved, the running copy's socket gone, status 0), a start
// without --drive says what it is and keeps running as the first copy, and
// an option it does not know is refused before anything is made.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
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
