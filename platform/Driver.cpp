/*
 * Drives the program from a script, for tests and for a console session. It writes a transcript of
 * what the interface does: windows shown, hidden, moved and destroyed, and message boxes, dialogs
 * and file dialogs opening. It plays script lines that answer boxes, click, press keys, move the
 * mouse, feed movie and web controls, and check the transcript with regular expressions. One
 * driver is active at a time, reached by static helpers through a global pointer. A line plays
 * each time the event loop would wait for input, so the script keeps in step with the program.
 * Folder paths in written lines become tokens such as {temp}, and tokens in script lines are
 * expanded back.
 */
#include "platform/Driver.h"

#include <cxxabi.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>
#include <typeinfo>

#include "platform/Controls.h"
#include "platform/EventLoop.h"
#include "platform/FileDialog.h"
#include "platform/Gdi.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Mouse.h"
#include "platform/MovieCtrl.h"
#include "platform/Text.h"
#include "platform/ToolTip.h"
#include "platform/WebCtrl.h"
#include "platform/Window.h"

namespace {

// The active driver. Set and cleared on the interface thread; read by any.
std::mutex g_activeMutex;
CqDriver* g_pActive = nullptr;

// Text needs quotes when it is empty or holds blanks, control characters, a quote, a backslash or
// DEL, so that fnDriverSplit always reads it back as one word.
bool fnNeedsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (unsigned char c : text)
    if (c <= ' ' || c == '"' || c == '\\' || c == 0x7F) return true;
  return false;
}

// Any button type not listed reads as "ok".
const char* fnButtonsName(uint32_t type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return "okcancel";
    case MB_ABORTRETRYIGNORE:
      return "abortretryignore";
    case MB_YESNOCANCEL:
      return "yesnocancel";
    case MB_YESNO:
      return "yesno";
    case MB_RETRYCANCEL:
      return "retrycancel";
    default:
      return "ok";
  }
}

// Null when there is no icon, so the "box open" line then has no icon word.
const char* fnIconName(uint32_t type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return "error";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONEXCLAMATION:
      return "warning";
    case MB_ICONASTERISK:
      return "information";
    default:
      return nullptr;
  }
}

// Maps answer words to dialog ids; fnAnswerBox reads it one way and fnAnswerName the other.
constexpr std::pair<const char*, int> kAnswers[] = {{"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT},
                                                    {"retry", IDRETRY}, {"ignore", IDIGNORE}, {"yes", IDYES},
                                                    {"no", IDNO}};

// An id with no word is written as its number.
std::string fnAnswerName(int answer) {
  for (const auto& [name, id] : kAnswers)
    if (id == answer) return name;
  return std::to_string(answer);
}

// Base 0 accepts decimal, 0x hex and leading-0 octal. The whole word must be used up, so "12a"
// fails; out-of-range values fail through errno.
std::optional<long> fnNumber(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// Written as left,top widthxheight, for example "10,20 300x200".
std::string fnRect(const CqRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.fnWidth()) + "x" +
         std::to_string(r.fnHeight());
}

// The rectangle a line shows: a child's in its parent's client area.
CqRect fnPlace(const CqWnd& wnd) {
  return (wnd.fnGetStyle() & WS_CHILD) ? wnd.fnGetRelativeRect() : wnd.fnGetWindowRect();
}

// A script line without its line end, its leading "> " and trailing blanks;
// empty for a blank line or a "#" comment.
std::string_view fnScriptText(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // Only one ">" is removed: ">> x" leaves "> x". The "#" test comes after it, so "> # note" is a
  // comment too.
  if (text.starts_with(">")) text.remove_prefix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text.starts_with("#") ? std::string_view() : text;
}

// The script lines: each form with what it plays. `help` lists them, and a
// line of a known verb that does not fit says its verb's forms.
struct CqScriptForm {
  const char* m_pVerb;
  const char* m_pForm;
  const char* m_pWhat;
};
// A verb may have several forms. fnUsage joins all forms of one verb, and help lists the forms in
// this order.
constexpr CqScriptForm kScriptForms[] = {
    {"fs", "fs <control id> <command> [<arguments>]", "an FSCommand of the newest movie control with that id"},
    {"flashcall", "flashcall <control id> <request>", "a FlashCall of that movie control"},
    {"movie", "movie version <n>", "the player version new movie controls report (10)"},
    {"movie", "movie <control id> version <n>", "the player version that movie reports"},
    {"movie", "movie <control id> frames <n>", "the frame count that movie reports"},
    {"movie", "movie <control id> var <name> <value>", "a variable of that movie"},
    {"box", "box ok|cancel|yes|no|abort|retry|ignore",
     "answers the innermost open box: a message box or one of the program's own"},
    {"filedialog", "filedialog <path>...", "chooses files in the open file dialog"},
    {"filedialog", "filedialog cancel", "cancels the open file dialog"},
    {"click", "click [<window>] <control id>", "clicks a control of the active (or the named) window"},
    {"key", "key esc|enter|tab|<virtual key>", "a key down and up for the window with the focus"},
    {"mouse", "mouse <x> <y>", "the mouse over the active window: its tooltips are asked"},
    {"pointer", "pointer move|down|up <x> <y>", "the mouse at a screen point"},
    {"pointer", "pointer back|forward <x> <y>", "the mouse's browser buttons at a screen point"},
    {"pixel", "pixel <x> <y>", "writes the screen's pixel there"},
    {"sys", "sys <command id>", "a system-menu command for the active window"},
    {"web", "web play|fetch", "web pages come from the script's lines, or from the network"},
    {"web", "web <control id> title <text>", "the page's title changes"},
    {"web", "web <control id> complete [<title>]", "the page the control waits for is shown"},
    {"web", "web <control id> error <status>", "the page the control waits for fails"},
    {"advance", "advance <milliseconds>", "the test clock moves on, firing the timers due"},
    {"expect", "expect <regex>", "some line written since the last check matches"},
    {"wait", "wait <regex>", "the next lines wait until a line written since the last check matches"},
    {"settle", "settle", "the next lines wait until the transfers in flight have posted their results"},
    {"quit", "quit [<exit code>]", "asks the program to quit"},
    {"help", "help", "lists these lines, then what the program adds"},
};

// A form and what it plays, lined up.
std::string fnHelpLine(std::string_view form, std::string_view what) {
  // Pads the form to column 46 and always leaves at least two blanks: "  settle" (8 characters) is
  // padded to 46, and a 50-character line gets 2 more.
  std::string line = "  " + std::string(form);
  line.resize(std::max<size_t>(line.size() + 2, 46), ' ');
  return line + std::string(what);
}

}  // namespace

// --- texts in lines ---

std::string fnDriverQuote(std::string_view text) {
  // Text that needs no quotes comes back as it is. Otherwise it is quoted with the escapes
  // fnDriverSplit reads: a tab becomes \t, byte 0x01 becomes \x01. Bytes from 0x80 up are kept, so
  // UTF-8 passes through unchanged.
  if (!fnNeedsQuotes(text)) return std::string(text);
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < ' ' || c == 0x7F) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string fnDriverQuote(std::u16string_view text) { return fnDriverQuote(fnUtf16ToUtf8(text)); }

// Splits on spaces and tabs. A word that starts with a quote runs to its closing quote and reads
// the escapes fnDriverQuote writes, with uppercase hex digits accepted too. A quote inside an
// unquoted word is kept literally. Letters right after a closing quote start a new word, so "a"b
// gives a and b, and "" gives one empty word. On failure, *error, when given, says why.
std::optional<std::vector<std::string>> fnDriverSplit(std::string_view line, std::string* error) {
  std::vector<std::string> words;
  auto fail = [&](const char* why) -> std::optional<std::vector<std::string>> {
    if (error) *error = why;
    return std::nullopt;
  };
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
      words.push_back(std::move(word));
      continue;
    }
    ++i;
    bool closed = false;
    while (i < line.size()) {
      const char c = line[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        word += c;
        continue;
      }
      if (i >= line.size()) return fail("a text ends in a backslash");
      const char e = line[i++];
      switch (e) {
        case 'n':
          word += '\n';
          break;
        case 'r':
          word += '\r';
          break;
        case 't':
          word += '\t';
          break;
        case '"':
        case '\\':
          word += e;
          break;
        case 'x': {
          auto digit = [](char h) {
            return h >= '0' && h <= '9' ? h - '0' : (h >= 'a' && h <= 'f' ? h - 'a' + 10 : (h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1));
          };
          // \x needs exactly two hex digits.
          if (i + 2 > line.size() || digit(line[i]) < 0 || digit(line[i + 1]) < 0) return fail("a bad \\x escape");
          word += static_cast<char>(digit(line[i]) * 16 + digit(line[i + 1]));
          i += 2;
          break;
        }
        default:
          return fail("an unknown escape");
      }
    }
    if (!closed) return fail("a text without its closing quote");
    words.push_back(std::move(word));
  }
  return words;
}

// --- the driver ---

CqDriver::CqDriver(FnOutput output, CqTestClock* clock) : m_output(std::move(output)), m_pClock(clock) {
  // A getter that throws leaves its token unset; the others still register.
  auto folder = [this](const std::string& token, auto get) {
    try {
      fnSetFolder(token, get());
    } catch (...) {
      // A folder that cannot be made is simply not written as a token.
    }
  };
  folder("program", fnGetProgramFolder);
  folder("documents", fnGetDocumentsFolder);
  folder("windows", fnGetWindowsFolder);
  folder("temp", fnGetTempFolder);
  {
    std::lock_guard lock(g_activeMutex);
    // Made active before the traces and responders are installed, so static helpers called from
    // them find this driver.
    g_pActive = this;
  }
  CqEventLoop& loop = CqEventLoop::fnGet();
  // Only the test clock plays lines from here; the console session installs its own handler.
  if (clock) loop.fnSetWaitHandler([this] { return fnOnWait(); });
  // Top-level windows are remembered with the name they had when shown, so a later hide or destroy
  // writes that same name.
  fnSetWindowTrace([this](const CqWnd& wnd, CqWindowChange change) {
    const std::string name = fnWindowName(wnd);
    const uint64_t handle = static_cast<uint64_t>(wnd.fnGetSafeHwnd());
    const auto shown = std::find_if(m_shown.begin(), m_shown.end(), [handle](const auto& w) { return w.first == handle; });
    switch (change) {
      case CqWindowChange::shown:
        // Child windows write show lines but are not tracked, so destroying one writes no hide.
        if (!(wnd.fnGetStyle() & WS_CHILD) && shown == m_shown.end()) m_shown.emplace_back(handle, name);
        fnWrite("window " + name + " show " + fnRect(fnPlace(wnd)));
        break;
      case CqWindowChange::hidden:
        if (shown != m_shown.end()) m_shown.erase(shown);
        fnWrite("window " + name + " hide");
        break;
      case CqWindowChange::moved:
        fnWrite("window " + name + " move " + fnRect(fnPlace(wnd)));
        break;
      case CqWindowChange::destroyed: {
        // Named as they were when they opened: a window destroyed by a base
        // class's destructor no longer knows its own class. A top-level
        // window destroyed while shown leaves the screen.
        if (shown != m_shown.end()) {
          fnWrite("window " + shown->second + " hide");
          m_shown.erase(shown);
        }
        const uint64_t h = handle;
        // A dialog's destruction writes its end under the name it opened with.
        auto it = std::find_if(m_dialogs.begin(), m_dialogs.end(), [h](const auto& d) { return d.m_nHandle == h; });
        if (it != m_dialogs.end()) {
          const std::string opened = it->m_strName;
          m_dialogs.erase(it);
          fnWrite("dialog " + opened + " end");
        }
        break;
      }
      case CqWindowChange::created:
        break;
    }
  });
  // Writes "box open", then the tokenized caption and text, the buttons and any icon. The box
  // stays open until a script "box" line answers it.
  m_boxResponder.emplace([this](CqMessageBox& box) {
    std::string line = "box open " + fnDriverQuote(fnTokenize(fnUtf16ToUtf8(box.fnGetCaption()))) + " " +
                       fnDriverQuote(fnTokenize(fnUtf16ToUtf8(box.fnGetText()))) + " " + fnButtonsName(box.fnGetType());
    if (const char* icon = fnIconName(box.fnGetType())) line += std::string(" ") + icon;
    // An address is used again only once its box is gone.
    m_boxOrder[&box] = ++m_nOpened;
    fnWrite(line);
    // Answered later by the script's "box" line.
  });
  m_dialogResponder.emplace([this](CqDialog& dialog) {
    // Dialogs take their order from the same counter as boxes.
    m_dialogs.push_back({static_cast<uint64_t>(dialog.fnGetSafeHwnd()), fnWindowName(dialog), ++m_nOpened});
    fnWrite("dialog " + m_dialogs.back().m_strName + " open");
  });
  // For example: filedialog open "filter" ext="txt" name="..." folder={documents} multi. Each part
  // after the filter appears only when set.
  m_fileResponder.emplace([this](CqFileDialog& dialog) {
    std::string line = std::string("filedialog ") + (dialog.fnIsOpen() ? "open" : "save") + " " +
                       fnDriverQuote(dialog.fnGetFilter());
    if (!dialog.fnGetDefExt().empty()) line += " ext=" + fnDriverQuote(dialog.fnGetDefExt());
    if (!dialog.fnGetInitialName().empty())
      line += " name=" + fnDriverQuote(fnTokenize(fnUtf16ToUtf8(dialog.fnGetInitialName())));
    if (!dialog.fnGetInitialFolder().empty())
      line += " folder=" + fnDriverQuote(fnTokenize(dialog.fnGetInitialFolder().string()));
    if (dialog.fnGetFlags() & OFN_ALLOWMULTISELECT) line += " multi";
    fnWrite(line);
  });
}

// The responders and the trace go first, so none of them writes through this driver once it starts
// going away.
CqDriver::~CqDriver() {
  m_fileResponder.reset();
  m_dialogResponder.reset();
  m_boxResponder.reset();
  fnSetWindowTrace(nullptr);
  if (m_pClock) CqEventLoop::fnGet().fnSetWaitHandler(nullptr);
  std::lock_guard lock(g_activeMutex);
  // The pointer is cleared only if it still names this driver.
  if (g_pActive == this) g_pActive = nullptr;
}

CqDriver* CqDriver::fnGetActive() {
  std::lock_guard lock(g_activeMutex);
  return g_pActive;
}

// Dropped without an active driver.
void CqDriver::fnTrace(std::string_view line) {
  if (CqDriver* driver = fnGetActive()) driver->fnWrite(std::string(line));
}

// Empty without an active driver.
std::string CqDriver::fnFolderText(std::u16string_view text) {
  CqDriver* driver = fnGetActive();
  return driver ? driver->fnTokenize(fnUtf16ToUtf8(text)) : std::string();
}

// Trailing slashes are trimmed, but a lone "/" is kept. Setting a token again replaces its old
// path, and an empty path just removes it.
void CqDriver::fnSetFolder(const std::string& token, const std::filesystem::path& folder) {
  std::string path = folder.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::lock_guard lock(m_mutex);
  std::erase_if(m_folders, [&](const CqFolder& f) { return f.m_strToken == token; });
  if (path.empty()) return;
  m_folders.push_back({token, path});
  // The longest first, so a folder inside another keeps its own token.
  std::stable_sort(m_folders.begin(), m_folders.end(),
                   [](const CqFolder& a, const CqFolder& b) { return a.m_strPath.size() > b.m_strPath.size(); });
}

// Copies the folders under the lock, then scans without it. With temp=/tmp, "/tmp/x" becomes
// "{temp}/x", but "/tmpfile" stays as it is because a letter follows.
std::string CqDriver::fnTokenize(std::string_view text) const {
  std::vector<CqFolder> folders;
  {
    std::lock_guard lock(m_mutex);
    folders = m_folders;
  }
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const CqFolder& f : folders) {
      if (text.compare(i, f.m_strPath.size(), f.m_strPath) != 0) continue;
      // Only a whole folder: what follows is no further part of its name.
      const size_t end = i + f.m_strPath.size();
      // The end of the text counts as a boundary.
      const char next = end < text.size() ? text[end] : '/';
      if (std::isalnum(static_cast<unsigned char>(next)) || next == '.' || next == '_' || next == '-' || next == '~')
        continue;
      out += "{" + f.m_strToken + "}";
      i = end;
      replaced = true;
      break;
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Replaces every occurrence of each token, longest folder first as fnSetFolder sorts them. The
// search goes on after the inserted path.
std::string CqDriver::fnExpand(std::string_view text) const {
  std::vector<CqFolder> folders;
  {
    std::lock_guard lock(m_mutex);
    folders = m_folders;
  }
  std::string out(text);
  for (const CqFolder& f : folders) {
    const std::string token = "{" + f.m_strToken + "}";
    for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + f.m_strPath.size()))
      out.replace(at, token.size(), f.m_strPath);
  }
  return out;
}

// A child with a control id is named by its parent's name, a slash and the id, for example a
// top-level name followed by /1001. Any other window is named by its demangled class name without
// namespace qualifiers.
std::string CqDriver::fnWindowName(const CqWnd& wnd) {
  if ((wnd.fnGetStyle() & WS_CHILD) && wnd.fnGetDlgCtrlID() != 0) {
    const CqWnd* parent = wnd.fnGetParent();
    return (parent ? fnWindowName(*parent) : std::string("?")) + "/" + std::to_string(wnd.fnGetDlgCtrlID());
  }
  const char* mangled = typeid(wnd).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Classes inside an unnamed namespace or a function keep their own name.
  if (const size_t colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

// The transcript line is stored under the lock, but the output runs outside it.
void CqDriver::fnWrite(std::string line) {
  {
    std::lock_guard lock(m_mutex);
    m_transcript.push_back(line);
  }
  if (m_output) m_output(line);
}

std::vector<std::string> CqDriver::fnGetTranscript() const {
  std::lock_guard lock(m_mutex);
  return m_transcript;
}

std::vector<std::string> CqDriver::fnGetFailures() const {
  std::lock_guard lock(m_mutex);
  return m_failures;
}

// Used in failure messages to say where the script stood.
std::string CqDriver::fnGetPosition() const {
  std::lock_guard lock(m_mutex);
  if (m_current.first == 0) return "before the first script line";
  return "after script line " + std::to_string(m_current.first) + " (" + m_current.second + ")";
}

// Records the failure and writes it with a "!" prefix, which fnMatchSinceCheck skips. With
// stop-on-failure set, it also drops the rest of the script and asks the loop to quit with code 1.
void CqDriver::fnFail(const std::string& message) {
  {
    std::lock_guard lock(m_mutex);
    m_failures.push_back(message);
    if (m_bStopOnFailure) {
      m_bStopped = true;
      m_script.clear();
    }
  }
  fnWrite("! " + message);
  if (m_bStopOnFailure) CqEventLoop::fnGet().fnPostQuitMessage(1);
}

// Lines are numbered from 1 and the numbering carries on across calls, so positions stay right
// when script comes in pieces.
void CqDriver::fnAddScript(const std::vector<std::string>& lines) {
  std::lock_guard lock(m_mutex);
  for (const std::string& line : lines) {
    ++m_nNextLine;
    m_script.emplace_back(m_nNextLine, line);
  }
}

// Plays at most one line and returns true when it did. Blank and comment lines are skipped within
// the same call, so a wait is never spent on nothing. Returns false when held back, stopped or out
// of script.
bool CqDriver::fnOnWait() {
  if (fnHoldsBack()) return false;
  for (;;) {
    std::pair<int, std::string> next;
    {
      std::lock_guard lock(m_mutex);
      if (m_bStopped || m_script.empty()) return false;
      next = std::move(m_script.front());
      m_script.pop_front();
    }
    const std::string_view text = fnScriptText(next.second);
    if (text.empty()) continue;  // nothing played: take the next one
    {
      std::lock_guard lock(m_mutex);
      m_current = {next.first, std::string(text)};
    }
    fnPlay(std::string(text));
    return true;
  }
}

// Echoes the line as "> line". expect and wait take the rest of the line unsplit, so a pattern may
// hold quotes and backslashes, as in "expect window .* show .*".
void CqDriver::fnPlay(const std::string& raw) {
  const std::string_view text = fnScriptText(raw);
  if (text.empty()) return;
  const std::string line(text);
  fnWrite("> " + line);
  if (line.starts_with("expect ") || line == "expect") {
    // A bare "expect" gives an empty pattern, which matches only an empty line.
    fnExpect(line.size() > 7 ? line.substr(7) : std::string());
    return;
  }
  if (line.starts_with("wait ") || line == "wait") {
    fnWait(line.size() > 5 ? line.substr(5) : std::string());
    return;
  }
  std::string error;
  auto words = fnDriverSplit(line, &error);
  if (!words) {
    fnFail("cannot read the line: " + error);
    return;
  }
  if (words->empty()) return;  // blanks only (tabs, say)
  fnPlayWords(*words);
}

// Each folder token is escaped to \{name\}, so its braces are not read as a regex repeat. Returns
// nullopt for a pattern std::regex rejects.
std::optional<std::regex> CqDriver::fnPattern(const std::string& pattern) const {
  // Folder tokens stand for themselves in a pattern.
  std::string escaped = pattern;
  {
    std::lock_guard lock(m_mutex);
    for (const CqFolder& f : m_folders) {
      const std::string token = "{" + f.m_strToken + "}";
      for (size_t at = escaped.find(token); at != std::string::npos; at = escaped.find(token, at + token.size() + 2))
        escaped.replace(at, token.size(), "\\{" + f.m_strToken + "\\}");
    }
  }
  try {
    return std::regex(escaped);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

// Scans the lines written after the last check, skipping echoes (">") and failures ("!"), and
// needs the whole line to match. A match moves the check past that line, so no line can satisfy
// two checks. Lines passed over are no longer available to later checks. Without a match, the
// check point stays where it was.
bool CqDriver::fnMatchSinceCheck(const std::regex& re) {
  std::lock_guard lock(m_mutex);
  for (size_t i = m_nChecked; i < m_transcript.size(); ++i) {
    const std::string& line = m_transcript[i];
    if (line.starts_with(">") || line.starts_with("!")) continue;
    if (std::regex_match(line, re)) {
      m_nChecked = i + 1;
      return true;
    }
  }
  return false;
}

void CqDriver::fnExpect(const std::string& pattern) {
  const auto re = fnPattern(pattern);
  if (!re) return fnFail("expect: a bad pattern");
  // The expect line itself, just written, starts with ">" and is passed over.
  if (!fnMatchSinceCheck(*re)) fnFail("expected a line like " + pattern + " since the last check");
}

// A match already written ends the wait at once. Otherwise the CqPendingWork counts as pending
// work, so the loop keeps waiting for posts until the line comes or kWaitGuard runs out.
void CqDriver::fnWait(const std::string& pattern) {
  const auto re = fnPattern(pattern);
  if (!re) return fnFail("wait: a bad pattern");
  if (fnMatchSinceCheck(*re)) return;
  // Until the line comes, the script is held back and the loop waits for
  // what the program's workers post, as for work in flight.
  m_wait.emplace(CqWait{re, pattern, std::chrono::steady_clock::now() + kWaitGuard, std::make_unique<CqPendingWork>()});
}

// True means the next line must not play yet. A "settle" wait has no pattern and is done once no
// transfer is pending.
bool CqDriver::fnHoldsBack() {
  if (m_wait) {
    const bool done =
        m_wait->m_re ? fnMatchSinceCheck(*m_wait->m_re) : !CqEventLoop::fnGet().fnHasPendingTransfers();
    if (!done) {
      // Under the test clock only work in flight can still bring the line
      // (time moves by script lines only): with none but this wait's own,
      // it never comes.
      CqEventLoop& loop = CqEventLoop::fnGet();
      const bool inFlight = loop.fnHasPendingTransfers() || loop.fnCountPendingWork() > 1;
      // On the real clock a wait always lasts until its deadline. On the test clock it fails at
      // once when nothing but its own work is in flight.
      if ((inFlight || !m_pClock) && std::chrono::steady_clock::now() < m_wait->m_end) return true;
      const std::string what = m_wait->m_re ? "waited in vain for a line like " + m_wait->m_strPattern
                                            : std::string("the transfers in flight did not settle");
      // The wait, and with it its pending work, goes before fnFail runs.
      m_wait.reset();
      fnFail(what);
      return false;
    }
    m_wait.reset();
  }
  // Under the test clock a line plays once the work in flight has posted,
  // so that a transcript does not depend on speed.
  return m_pClock && CqEventLoop::fnGet().fnHasPendingWork();
}

// Built-in verbs are tried first, then the verbs the program added, so an added verb that shares a
// built-in's name never plays.
void CqDriver::fnPlayWords(const std::vector<std::string>& w) {
  const std::string& verb = w[0];
  // number(i) is null for a missing or non-numeric word. text(i) expands folder tokens and
  // converts to UTF-16, and is empty when the word is missing.
  auto number = [&](size_t i) -> std::optional<long> { return i < w.size() ? fnNumber(w[i]) : std::nullopt; };
  auto text = [&](size_t i) { return i < w.size() ? fnUtf8ToUtf16(fnExpand(w[i])) : std::u16string(); };

  if (verb == "fs" || verb == "flashcall") {
    const auto id = number(1);
    // fs takes three or four words, flashcall exactly three.
    if (!id || w.size() < 3 || (verb == "fs" && w.size() > 4) || (verb == "flashcall" && w.size() > 3))
      return fnFail(fnUsage(verb));
    CqMovieCtrl* ctrl = CqMovieCtrl::fnFind(static_cast<int>(*id));
    if (!ctrl) return fnFail("no movie control " + w[1]);
    if (verb == "fs")
      ctrl->fnFireFSCommand(text(2), text(3));
    else
      ctrl->fnFireFlashCall(text(2));
    return;
  }
  if (verb == "movie") {
    // movie [<id>] version <n> | movie <id> frames <n> | movie <id> var <name> <value>
    if (w.size() == 3 && w[1] == "version" && number(2)) {
      m_nMovieVersion = *number(2);
      return;
    }
    const auto id = number(1);
    CqMovieCtrl* ctrl = id ? CqMovieCtrl::fnFind(static_cast<int>(*id)) : nullptr;
    if (!id || w.size() < 4) return fnFail(fnUsage(verb));
    if (!ctrl) return fnFail("no movie control " + w[1]);
    // Only a recording backend can be fed; any other backend fails.
    auto* rec = dynamic_cast<CqRecordingMovieBackend*>(&ctrl->fnGetBackend());
    if (!rec) return fnFail("movie control " + w[1] + " has no recording backend");
    if (w[2] == "version" && w.size() == 4 && number(3))
      rec->fnSetVersion(*number(3));
    else if (w[2] == "frames" && w.size() == 4 && number(3))
      rec->fnSetTotalFrames(*number(3));
    else if (w[2] == "var" && w.size() == 5)
      rec->fnSetMovieVariable(text(3), text(4));
    else
      fnFail(fnUsage(verb));
    return;
  }
  if (verb == "box") return fnAnswerBox(w);
  if (verb == "filedialog") {
    CqFileDialog* dialog = CqFileDialog::fnGetOpen();
    if (w.size() < 2) return fnFail(fnUsage(verb));
    if (!dialog) return fnFail("no file dialog is open");
    if (w.size() == 2 && w[1] == "cancel") {
      dialog->fnCancel();
      return;
    }
    std::vector<std::filesystem::path> paths;
    // Each path has its folder tokens expanded.
    for (size_t i = 1; i < w.size(); ++i) paths.emplace_back(fnExpand(w[i]));
    if (paths.size() > 1 && !(dialog->fnGetFlags() & OFN_ALLOWMULTISELECT))
      return fnFail("the file dialog takes one file");
    dialog->fnChoose(std::move(paths));
    return;
  }
  if (verb == "click") {
    // click [<window>] <control id>
    if (w.size() < 2 || w.size() > 3 || !number(w.size() - 1)) return fnFail(fnUsage(verb));
    CqWnd* target = nullptr;
    if (w.size() == 3) {
      // A named window means the first visible top-level window in Z order whose name matches.
      for (CqWnd* top : CqWnd::fnGetZOrder(nullptr))
        if (top->fnIsWindowVisible() && fnWindowName(*top) == w[1]) {
          target = top;
          break;
        }
    } else {
      // Without a name: the foreground window, else the main window.
      target = CqWnd::fnGetForegroundWindow();
      if (!target) target = CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow());
    }
    if (!target) return fnFail("no window to click in");
    const int id = static_cast<int>(*number(w.size() - 1));
    CqWnd* item = target->fnGetDlgItem(id);
    // A button must be visible and enabled to be clicked. Any other control, or an id with no
    // control, gets WM_COMMAND with BN_CLICKED posted to the window, with the control's handle or
    // 0.
    if (auto* button = dynamic_cast<CqButton*>(item)) {
      if (!button->fnIsWindowVisible() || !button->fnIsWindowEnabled())
        return fnFail("button " + std::to_string(id) + " cannot be clicked");
      button->fnClick();
    } else {
      target->fnPostMessage(WM_COMMAND, fnMakeWParam(static_cast<uint16_t>(id), BN_CLICKED),
                            item ? static_cast<intptr_t>(item->fnGetSafeHwnd()) : 0);
    }
    return;
  }
  if (verb == "key") {
    if (w.size() != 2) return fnFail(fnUsage(verb));
    uint32_t vk = 0;
    if (w[1] == "esc")
      vk = VK_ESCAPE;
    else if (w[1] == "enter")
      vk = VK_RETURN;
    else if (w[1] == "tab")
      vk = 0x09;
    else if (auto n = number(1))
      vk = static_cast<uint32_t>(*n);
    else
      return fnFail("no such key: " + w[1]);
    CqWnd* target = CqWnd::fnGetFocus();
    if (!target) target = CqWnd::fnGetForegroundWindow();
    if (!target) return fnFail("no window has the keyboard");
    // The key-down lParam carries a repeat count of 1. The key-up lParam also sets the
    // previous-state and transition bits.
    target->fnPostMessage(WM_KEYDOWN, vk, 1);
    target->fnPostMessage(WM_KEYUP, vk, static_cast<intptr_t>(0xC0000001u));
    return;
  }
  if (verb == "mouse") {
    // mouse <x> <y>: the pointer moves over the active window (client
    // coordinates); its tooltips are asked.
    if (w.size() != 3 || !number(1) || !number(2)) return fnFail(fnUsage(verb));
    CqWnd* target = CqWnd::fnGetForegroundWindow();
    if (!target) target = CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow());
    if (!target) return fnFail("no window under the mouse");
    const CqPoint point{static_cast<int>(*number(1)), static_cast<int>(*number(2))};
    // The tooltips see the move before the window gets WM_MOUSEMOVE.
    if (CqToolTipCtrl* tips = fnGetToolTips(*target)) tips->fnRelayMouseMove(point);
    target->fnPostMessage(WM_MOUSEMOVE, 0, fnLParamFromPoint(point));
    return;
  }
  if (verb == "pointer") {
    // pointer move|down|up|back|forward <x> <y>: the mouse at a screen
    // point, to the window holding the capture or the one under it.
    const bool known = w.size() == 4 && (w[1] == "move" || w[1] == "down" || w[1] == "up" || w[1] == "back" ||
                                         w[1] == "forward");
    if (!known || !number(2) || !number(3)) return fnFail(fnUsage(verb));
    const CqPoint point{static_cast<int>(*number(2)), static_cast<int>(*number(3))};
    const bool taken = w[1] == "move"    ? fnMouseMove(point)
                       : w[1] == "down"  ? fnMouseDown(point)
                       : w[1] == "up"    ? fnMouseUp(point)
                       : w[1] == "back"  ? fnMouseAppCommand(point, APPCOMMAND_BROWSER_BACKWARD)
                                         : fnMouseAppCommand(point, APPCOMMAND_BROWSER_FORWARD);
    if (!taken) fnFail("no window takes the mouse at " + w[2] + "," + w[3]);
    return;
  }
  if (verb == "pixel") {
    // pixel <x> <y>: what the screen shows at that point, as RRGGBB.
    if (w.size() != 3 || !number(1) || !number(2)) return fnFail(fnUsage(verb));
    const uint32_t color = fnGetScreen().fnGetPixel(static_cast<int>(*number(1)), static_cast<int>(*number(2)));
    // The code reads 0xFFFFFFFF from fnGetPixel as no pixel at that point.
    if (color == 0xFFFFFFFF) return fnFail("no pixel at " + w[1] + "," + w[2] + " on the screen");
    char hex[8];
    // Written as uppercase RRGGBB: pure red gives FF0000.
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", fnGetRValue(color), fnGetGValue(color), fnGetBValue(color));
    fnWrite("pixel " + w[1] + "," + w[2] + " " + hex);
    return;
  }
  if (verb == "sys") {
    if (w.size() != 2 || !number(1)) return fnFail(fnUsage(verb));
    CqWnd* target = CqWnd::fnGetForegroundWindow();
    if (!target) target = CqWnd::fnFromHandle(CqEventLoop::fnGet().fnGetMainWindow());
    if (!target) return fnFail("no window for a system command");
    target->fnPostMessage(WM_SYSCOMMAND, static_cast<uintptr_t>(*number(1)), 0);
    return;
  }
  if (verb == "web") {
    if (w.size() == 2 && (w[1] == "play" || w[1] == "fetch")) {
      // Sets whether web pages come from the script or from the network.
      m_bPlayPages = w[1] == "play";
      return;
    }
    const auto id = number(1);
    if (!id || w.size() < 3) return fnFail(fnUsage(verb));
    CqWebCtrl* ctrl = CqWebCtrl::fnFind(static_cast<int>(*id));
    if (!ctrl) return fnFail("no web control " + w[1]);
    if (w[2] == "title" && w.size() == 4) {
      ctrl->fnPlayTitle(text(3));
    } else if (w[2] == "complete" && w.size() <= 4) {
      const std::u16string title = text(3);
      // With a title, the page completes with it; without one, null is passed.
      if (!ctrl->fnPlayComplete(w.size() == 4 ? &title : nullptr)) fnFail("web control " + w[1] + " has no page waiting");
    } else if (w[2] == "error" && w.size() == 4 && number(3)) {
      if (!ctrl->fnPlayError(static_cast<int>(*number(3)))) fnFail("web control " + w[1] + " has no page waiting");
    } else {
      fnFail(fnUsage(verb));
    }
    return;
  }
  if (verb == "advance") {
    const auto ms = number(1);
    // A negative count is refused.
    if (w.size() != 2 || !ms || *ms < 0) return fnFail(fnUsage(verb));
    if (!m_pClock) return fnFail("advance needs the test clock (Tamso --drive --test-clock); on the real clock time passes by itself");
    m_pClock->fnAdvance(static_cast<uint32_t>(*ms));
    return;
  }
  if (verb == "settle") {
    if (w.size() != 1) return fnFail(fnUsage(verb));
    // Held back (with the loop waiting for posts) until no transfer is in
    // flight.
    m_wait.emplace(CqWait{std::nullopt, {}, std::chrono::steady_clock::now() + kWaitGuard,
                          std::make_unique<CqPendingWork>()});
    return;
  }
  if (verb == "quit") {
    // The exit code defaults to 0. The script is cleared so that nothing plays after the quit.
    const auto code = w.size() == 2 ? number(1) : std::optional<long>(0);
    if (!code || w.size() > 2) return fnFail(fnUsage(verb));
    {
      std::lock_guard lock(m_mutex);
      m_script.clear();
    }
    CqEventLoop::fnGet().fnPostQuitMessage(static_cast<int>(*code));
    return;
  }
  if (verb == "help") {
    if (w.size() != 1) return fnFail(fnUsage(verb));
    return fnHelp();
  }
  // fnAddVerb keeps one entry per verb. A play that returns false reports the verb's usage.
  FnVerb play;
  {
    std::lock_guard lock(m_mutex);
    for (const CqVerb& own : m_verbs)
      if (own.m_strVerb == verb) play = own.m_fnPlay;
  }
  if (play) {
    if (!play(w)) fnFail(fnUsage(verb));
    return;
  }
  fnFail("no such script line: " + verb + " (type help for the script lines)");
}

// Answers whichever opened last: the open message box, or the newest open dialog that stands for a
// box (one with a box type). A box not in m_boxOrder counts as order 0.
void CqDriver::fnAnswerBox(const std::vector<std::string>& w) {
  if (w.size() != 2) return fnFail(fnUsage(w[0]));
  const auto answer = std::find_if(std::begin(kAnswers), std::end(kAnswers), [&](const auto& a) { return w[1] == a.first; });
  if (answer == std::end(kAnswers)) return fnFail("no such answer: " + w[1]);
  // The innermost of the open message boxes and the open dialogs that
  // stand for one: the one that opened last.
  CqMessageBox* box = fnGetOpenMessageBox();
  uint64_t boxOrder = 0;
  if (box)
    if (const auto it = m_boxOrder.find(box); it != m_boxOrder.end()) boxOrder = it->second;
  CqDialog* dialog = nullptr;
  uint64_t dialogOrder = 0;
  for (auto it = m_dialogs.rbegin(); it != m_dialogs.rend() && !dialog; ++it) {
    auto* open = dynamic_cast<CqDialog*>(CqWnd::fnFromHandle(static_cast<CqHwnd>(it->m_nHandle)));
    if (open && open->fnGetBoxType()) {
      dialog = open;
      dialogOrder = it->m_nOrder;
    }
  }
  if (dialog && (!box || dialogOrder > boxOrder)) {
    // The requested answer is mapped to a button the dialog's box type has, and that id is both
    // written and used to end the dialog.
    const int id = fnMessageBoxAnswer(*dialog->fnGetBoxType(), answer->second);
    fnWrite("box end " + fnAnswerName(id));
    dialog->EndDialog(id);
    return;
  }
  if (!box) return fnFail("no box is open");
  // The answer the box takes: a button it has not is its safe one.
  fnWrite("box end " + fnAnswerName(fnMessageBoxAnswer(box->fnGetType(), answer->second)));
  // The box gets the raw answer and maps it itself; the line above writes the mapped one.
  box->fnAnswer(answer->second);
}

// fnWrite takes m_mutex itself, so the verb and help lists are copied and the lock released before
// any line is written.
void CqDriver::fnHelp() {
  std::vector<CqVerb> verbs;
  std::vector<std::string> text;
  {
    std::lock_guard lock(m_mutex);
    verbs = m_verbs;
    text = m_helpText;
  }
  fnWrite("Script lines (one a line; a line plays once the program waits for input):");
  for (const CqScriptForm& form : kScriptForms) fnWrite(fnHelpLine(form.m_pForm, form.m_pWhat));
  for (const CqVerb& verb : verbs) fnWrite(fnHelpLine(verb.m_strForm, verb.m_strWhat));
  for (const std::string& line : text) fnWrite(line);
}

// Joins every form of the verb, built-in forms first, as "usage: a | b". The result is empty for
// an unknown verb.
std::string CqDriver::fnUsage(std::string_view verb) const {
  std::string usage;
  for (const CqScriptForm& form : kScriptForms)
    if (form.m_pVerb == verb) usage += (usage.empty() ? "usage: " : " | ") + std::string(form.m_pForm);
  std::lock_guard lock(m_mutex);
  for (const CqVerb& own : m_verbs)
    if (own.m_strVerb == verb) usage += (usage.empty() ? "usage: " : " | ") + own.m_strForm;
  return usage;
}

void CqDriver::fnNote(std::string_view message) {
  if (CqDriver* driver = fnGetActive()) driver->fnWrite("! " + std::string(message));
}

// Adding a verb again replaces its old entry.
void CqDriver::fnAddVerb(std::string verb, std::string form, std::string what, FnVerb play) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_verbs, [&](const CqVerb& v) { return v.m_strVerb == verb; });
  m_verbs.push_back({std::move(verb), std::move(form), std::move(what), std::move(play)});
}

void CqDriver::fnRemoveVerb(std::string_view verb) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_verbs, [&](const CqVerb& v) { return v.m_strVerb == verb; });
}

void CqDriver::fnSetHelpText(std::vector<std::string> lines) {
  std::lock_guard lock(m_mutex);
  m_helpText = std::move(lines);
}

// Binds to the driver active at construction; without one, the object does nothing.
CqScopedDriverLines::CqScopedDriverLines(std::vector<CqLine> lines, std::vector<std::string> help)
    : m_pDriver(CqDriver::fnGetActive()), m_bHelp(!help.empty()) {
  if (!m_pDriver) return;
  for (CqLine& line : lines) {
    m_verbs.push_back(line.m_strVerb);
    m_pDriver->fnAddVerb(std::move(line.m_strVerb), std::move(line.m_strForm), std::move(line.m_strWhat),
                         std::move(line.m_fnPlay));
  }
  if (m_bHelp) m_pDriver->fnSetHelpText(std::move(help));
}

// The help text is cleared only when this object set it.
CqScopedDriverLines::~CqScopedDriverLines() {
  // Only from the driver they went to, if it still runs.
  if (!m_pDriver || CqDriver::fnGetActive() != m_pDriver) return;
  for (const std::string& verb : m_verbs) m_pDriver->fnRemoveVerb(verb);
  if (m_bHelp) m_pDriver->fnSetHelpText({});
}

// --- the console front end ---

int fnRunDriveSession(int in, std::FILE* out, const std::function<int()>& program, bool testClock) {
  // The test clock exists only when asked for and lives as long as the session.
  std::optional<CqTestClock> clock;
  if (testClock) clock.emplace();
  CqDriver driver(
      [out](const std::string& line) {
        // One write a line, so lines from two threads never mix.
        const std::string text = line + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
      },
      clock ? &*clock : nullptr);
  // A failure is written, but the session goes on.
  driver.fnSetStopOnFailure(false);
  // The lines read so far and whether the input has ended; shared with the
  // reader thread.
  struct CqInput {
    std::mutex m_mutex;
    std::condition_variable m_cvLine;
    std::deque<std::string> m_lines;
    bool m_bEnded = false;
  };
  auto input = std::make_shared<CqInput>();
  CqEventLoop& loop = CqEventLoop::fnGet();
  // A line is played when the program waits for input (after any work in
  // flight has posted its result), as in the tests, so lines pasted or piped
  // at once play in turn. On the test clock nothing else can happen
  // meanwhile, so the wait is for the next line; on the real clock the loop
  // goes on waiting for timers and posts, and the reader wakes it.
  loop.fnSetWaitHandler([&driver, input, testClock] {
    // A "wait" line not yet answered (and, on the test clock, work in
    // flight) holds the next lines back; on the real clock nothing else
    // does: the session answers while downloads run.
    if (driver.fnHoldsBack()) return false;
    std::string line;
    {
      std::unique_lock lock(input->m_mutex);
      // A quit asked for from outside the script (the end of the session,
      // a signal) ends the wait for a line too; the reader looks for one.
      auto quitting = [] { return CqEventLoop::fnGet().fnGetQuit().has_value(); };
      // Only on the test clock does the handler block for a line. On the real clock it returns
      // false, and the loop waits on timers and posts until the reader wakes it.
      if (testClock)
        input->m_cvLine.wait(lock, [&] { return !input->m_lines.empty() || input->m_bEnded || quitting(); });
      // A quit with no line waiting returns true, as after a played line.
      if (input->m_lines.empty() && !input->m_bEnded && quitting()) return true;
      if (input->m_lines.empty()) {
        if (!input->m_bEnded) return false;
        // The end of the input asks the program to quit, in every loop
        // that waits from then on.
        lock.unlock();
        // The end of input posts quit 0.
        CqEventLoop::fnGet().fnPostQuitMessage(0);
        return true;
      }
      line = std::move(input->m_lines.front());
      input->m_lines.pop_front();
    }
    driver.fnPlay(line);
    return true;
  });
  std::atomic<bool> stop{false};
  // Polls every 100 ms so it can see stop. It splits the input on newlines; a trailing \r stays
  // and fnScriptText removes it. Empty lines are not queued.
  std::thread reader([&loop, &stop, in, input] {
    auto add = [&](std::string line, bool ended) {
      {
        std::lock_guard lock(input->m_mutex);
        if (!line.empty()) input->m_lines.push_back(std::move(line));
        input->m_bEnded = ended;
      }
      input->m_cvLine.notify_all();
      loop.fnPostTask([] {});  // wakes a loop that waits
    };
    std::string pending;
    char block[4096];
    for (;;) {
      pollfd fd{in, POLLIN, 0};
      const int ready = poll(&fd, 1, 100);
      if (stop.load()) return;
      if (ready <= 0) {
        // A handler waiting for a line on the test clock looks again: a
        // quit may have been asked for meanwhile.
        if (CqEventLoop::fnGet().fnGetQuit()) input->m_cvLine.notify_all();
        continue;
      }
      const ssize_t got = read(in, block, sizeof block);
      // End of file or a read error ends the input.
      if (got <= 0) break;
      pending.append(block, static_cast<size_t>(got));
      for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        add(pending.substr(0, nl), false);
        pending.erase(0, nl + 1);
      }
    }
    // Text after the last newline is queued with the end of input.
    add(std::move(pending), true);
  });
  // Stops and joins the reader, and removes the handler, which holds a reference to driver, before
  // driver is destroyed on return.
  auto end = [&] {
    stop.store(true);
    {
      // A handler still waiting for a line lets go.
      std::lock_guard lock(input->m_mutex);
      input->m_bEnded = true;
    }
    input->m_cvLine.notify_all();
    reader.join();
    loop.fnSetWaitHandler(nullptr);
  };
  int result = 0;
  try {
    // An exception still goes through end() before it is rethrown, because destroying a joinable
    // std::thread calls std::terminate.
    result = program();
  } catch (...) {
    end();
    throw;
  }
  end();
  return result;
}
