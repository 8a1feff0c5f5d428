// The driver: plays the movies' side and the user's, and writes down what
// the program does, one line per call.
//
// Nobody sits in front of this platform's windows and no movie player runs
// in them. While a CqDriver exists (one at a time), every call the program
// makes into a movie control, a web control, a message box, a dialog, a file
// dialog or the shell, and every window shown, hidden or moved, becomes one
// line of its transcript, and the lines of a script stand in for the movies
// and the user: FSCommand and FlashCall events, answers to boxes and file
// dialogs, clicks and keys, web pages, the passing of time, checks and quit.
// docs/DESIGN.md ("The driver and its lines") gives the whole line format.
//
// Folders are written as tokens ({program}, {documents}, {bookshelf},
// {temp}, {windows}, {data}) so that one transcript serves every machine; a
// script's paths may use the same tokens.
//
// Under the test clock the driver is the loop's wait handler: whenever the
// program would wait, it plays the next script line (once any work in
// flight, CqPendingWork, has posted), and time moves only by "advance".
// Downloads are no such work: what they bring comes when it comes, and a
// script waits for it with "wait <pattern>", or with "settle" until no
// transfer is in flight. When the script is over and
// the program still waits, the loop fails with CqWaitingForInput.
// The console (Tamso --drive) plays its lines the same way, on the real
// clock unless asked for the test clock; on the real clock it waits for no
// work in flight, only for its "wait" lines.
#pragma once

#include <cstdio>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

class CqTestClock;
class CqPendingWork;

// A text as one word of a line: as it is when it holds no blank, quote,
// backslash or control character and is not empty; else in double quotes
// with \" \\ \n \r \t and \xNN escapes. UTF-8 passes unchanged.
std::string fnDriverQuote(std::string_view text);
std::string fnDriverQuote(std::u16string_view text);
// Splits a line into words, undoing fnDriverQuote. Nothing (with `*error`)
// for an unterminated quote or a bad escape.
std::optional<std::vector<std::string>> fnDriverSplit(std::string_view line, std::string* error = nullptr);

class CqDriver {
 public:
  // Receives each transcript line as it is written (without line end).
  using FnOutput = std::function<void(const std::string& line)>;

  // Becomes the active driver; `clock` (may be null) is the test clock the
  // script's "advance" moves. Interface thread.
  CqDriver(FnOutput output, CqTestClock* clock);
  ~CqDriver();
  CqDriver(const CqDriver&) = delete;
  CqDriver& operator=(const CqDriver&) = delete;

  // The active driver, or null.
  static CqDriver* fnGetActive();
  // Writes a line for a call that has no control of its own (the files the
  // movies read, say). Does nothing while no driver runs. Any thread.
  static void fnTrace(std::string_view line);
  // A text with the program's folders written as tokens; "" without driver.
  static std::string fnFolderText(std::u16string_view text);

  // --- the script ---
  // Queues script lines (a leading "> " is allowed; blank lines and lines
  // starting with "#" are skipped). Under the test clock they are played
  // one by one as the program waits.
  void fnAddScript(const std::vector<std::string>& lines);
  // Plays one line now (the real-clock front end posts each line here).
  void fnPlay(const std::string& line);
  // The wait handler's body: plays what comes next; false when the script
  // has nothing left (or holds back).
  bool fnOnWait();
  // Whether the next line must wait: a "wait" line's pattern has not come
  // yet or a "settle" line's transfers are still in flight (given up with
  // "!" after kWaitGuard), or, under the test clock, work of kind soon is in
  // flight (CqPendingWork). Interface thread.
  bool fnHoldsBack();
  // How long a "wait" line waits at most: a guard against a hang only.
  static constexpr std::chrono::minutes kWaitGuard{5};
  // The script line played last (number from 1 and text), for reports.
  std::string fnGetPosition() const;
  // Under the real clock, a failed line is reported and the session goes on;
  // under the test clock (the default) it stops the script and asks the
  // program to quit.
  void fnSetStopOnFailure(bool stop) { m_bStopOnFailure = stop; }

  // --- the transcript ---
  void fnWrite(std::string line);
  std::vector<std::string> fnGetTranscript() const;
  std::vector<std::string> fnGetFailures() const;
  // Maps a folder to its token, e.g. ("bookshelf", ...) for {bookshelf}.
  // The layer's own folders are set at construction.
  void fnSetFolder(const std::string& token, const std::filesystem::path& folder);
  std::string fnTokenize(std::string_view text) const;
  std::string fnExpand(std::string_view text) const;

  // --- what the script set for the controls ---
  // Whether web controls fetch their pages (the default) or wait for the
  // script's page lines.
  bool fnIsPlayingPages() const { return m_bPlayPages; }
  // The movie player's version reported by new movie controls (10).
  long fnGetMovieVersion() const { return m_nMovieVersion; }

  // A window's name in lines: its class (dialogs, frames) or, for a child
  // with a control id, its parent's name and "/" and the id.
  static std::string fnWindowName(const CqWnd& wnd);

  // --- what the program adds ---
  // Writes "! <message>" for a line that played but that the program
  // ignored or could not use (a command no handler takes, say). Unlike a
  // line that could not be played, it does not stop a test's script. Does
  // nothing while no driver runs. Interface thread.
  static void fnNote(std::string_view message);
  // A script line of the program's own: its verb, its form and what it
  // plays (for help and for the usage message), and what plays it, given
  // the line's words (the verb first); false when the words do not fit,
  // which fails the line with its form. Replaces a verb of that name; the
  // driver's own verbs stay its own.
  using FnVerb = std::function<bool(const std::vector<std::string>& words)>;
  void fnAddVerb(std::string verb, std::string form, std::string what, FnVerb play);
  void fnRemoveVerb(std::string_view verb);
  // Lines help writes after the script lines (the program's controls and
  // the words its movies send, say); empty removes them.
  void fnSetHelpText(std::vector<std::string> lines);

 private:
  struct CqFolder {
    std::string m_strToken;
    std::string m_strPath;
  };
  struct CqVerb {
    std::string m_strVerb, m_strForm, m_strWhat;
    FnVerb m_fnPlay;
  };
  struct CqOpenDialog {
    uint64_t m_nHandle;
    std::string m_strName;
    uint64_t m_nOrder;  // when it opened, among dialogs and message boxes
  };
  void fnFail(const std::string& message);
  void fnPlayWords(const std::vector<std::string>& words);
  void fnExpect(const std::string& pattern);
  void fnAnswerBox(const std::vector<std::string>& words);
  void fnHelp();
  std::string fnUsage(std::string_view verb) const;
  void fnWait(const std::string& pattern);
  // A pattern of "expect" or "wait" (folder tokens stand for themselves);
  // nothing when it is no regular expression.
  std::optional<std::regex> fnPattern(const std::string& pattern) const;
  // Whether a line written since the last check (not a script or "!" line)
  // matches; the check then moves past it.
  bool fnMatchSinceCheck(const std::regex& re);

  // A "wait" line in play (a "settle" line has no pattern): its guard, and
  // the work in flight it stands for (the loop waits for posts meanwhile).
  struct CqWait {
    std::optional<std::regex> m_re;
    std::string m_strPattern;
    std::chrono::steady_clock::time_point m_end;
    std::unique_ptr<CqPendingWork> m_pWork;
  };
  std::optional<CqWait> m_wait;

  FnOutput m_output;
  CqTestClock* m_pClock;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_transcript;
  size_t m_nChecked = 0;  // lines before this were looked at by "expect"
  std::vector<std::string> m_failures;
  std::deque<std::pair<int, std::string>> m_script;
  int m_nNextLine = 0;
  std::pair<int, std::string> m_current{0, {}};
  bool m_bStopped = false;
  bool m_bStopOnFailure = true;
  bool m_bPlayPages = false;
  long m_nMovieVersion = 10;
  std::vector<CqFolder> m_folders;
  std::vector<CqOpenDialog> m_dialogs;  // dialogs announced as open, in order
  std::map<const CqMessageBox*, uint64_t> m_boxOrder;  // when each box up at that address opened
  uint64_t m_nOpened = 0;
  std::vector<CqVerb> m_verbs;  // the program's own, under m_mutex
  std::vector<std::string> m_helpText;
  std::vector<std::pair<uint64_t, std::string>> m_shown;    // top-level windows shown, by handle
  std::optional<CqScopedMessageBoxResponder> m_boxResponder;
  std::optional<CqScopedDialogResponder> m_dialogResponder;
  std::optional<CqScopedFileDialogResponder> m_fileResponder;
};

// The program's own script lines and help text, added to the active driver
// (if any) for the object's lifetime.
class CqScopedDriverLines {
 public:
  struct CqLine {
    std::string m_strVerb, m_strForm, m_strWhat;
    CqDriver::FnVerb m_fnPlay;
  };
  CqScopedDriverLines(std::vector<CqLine> lines, std::vector<std::string> help);
  ~CqScopedDriverLines();
  CqScopedDriverLines(const CqScopedDriverLines&) = delete;
  CqScopedDriverLines& operator=(const CqScopedDriverLines&) = delete;

 private:
  CqDriver* m_pDriver;
  std::vector<std::string> m_verbs;
  bool m_bHelp;
};

// The console front end (Tamso --drive): reads script lines from the file
// descriptor `in` (one a line) on a thread of its own and plays each when
// the program waits for input, as the tests do, writing the transcript to
// `out` as it goes, while `program` runs (its result is returned). Time runs
// by itself, or with `testClock` only by "advance" lines. The end of the
// input asks the program to quit once the lines before it are played.
int fnRunDriveSession(int in, std::FILE* out, const std::function<int()>& program, bool testClock = false);
