/*
 * Entry point of the viewer. It reads the whole command line first, where --help, --version and
 * --folders print and end at once, and an unknown switch ends with exit code 2. Otherwise it binds
 * the event loop to this thread and runs the application's InitInstance with the remaining words,
 * in their order. With --drive, InitInstance runs inside a drive session fed from standard input,
 * optionally on the test clock. Without it, InitInstance runs directly.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/App.h"
#include "platform/Driver.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

// Declared ahead because the help text ends with the folder table.
void fnPrintFolders(std::FILE* out);

void fnPrintHelp() {
  std::puts(
      "Usage: Tamso [--drive [--test-clock]] [book | Service | BHOURL]\n"
      "\n"
      "  book          a book or exchange file to open (.tmb, .epub, .tme, .tmbn, .tmbv);\n"
      "                a copy that runs already is handed the file\n"
      "  Service       start hidden and wait for a browser hand-off\n"
      "  BHOURL        take the browser hand-off (BHOURL.dat in the program folder)\n"
      "  --drive       play the movies' and the user's side from standard input, one\n"
      "                line each, and write what the program does to standard output;\n"
      "                a line is played once the program waits for input. Type help\n"
      "                for the lines; fs 1040 MN_EXIT or the end of the input ends it\n"
      "  --test-clock  with --drive: time moves only by advance lines, as in the tests\n"
      "  /nologo       start without the splash screen\n"
      "  --folders     show where it keeps what, as below\n"
      "  --help        show this text\n"
      "  --version     show the version\n"
      "\n"
      "Without --drive its windows are models that nothing shows: it runs as the first\n"
      "copy, which other copies hand their books to, until Ctrl-C or kill ends it (its\n"
      "data saved, as at any exit).\n");
  fnPrintFolders(stdout);
}

// The folders as chosen now, with what each holds and the setting that moves
// it.
void fnPrintFolders(std::FILE* out) {
  std::fputs("Where it keeps what (the folders as chosen now; each setting moves its folder):\n", out);
  // What lies where, in the order of the choices.
  const CqFolderChoices folders = fnChooseFolders();
  // Each row refers to a path inside `folders`, which lives until the function ends, so the
  // references stay valid while the rows are printed.
  const struct {
    const char* setting;
    const std::filesystem::path& folder;
    const char* holds;
  } rows[] = {
      {"TAMSO_DOCUMENTS_DIR", folders.m_documents,
       "Tamso/User.dat (options, catalogue, calendar, downloads) and\n"
       "      Tamso/Bookshelf/ (the books, their annotations and shelves)"},
      {"TAMSO_PROGRAM_DIR", folders.m_program, "Tamso/ (the movies and the list files they read), BHOURL.dat"},
      {"TAMSO_WINDOWS_DIR", folders.m_windows, "Tamso.ini (the service's address and coding), Rmq.cfg, Fonts/"},
      {"TAMSO_TEMP_DIR", folders.m_temp, "the \"~qd\" work files of the books being read"},
      {"TAMSO_STATE_DIR", folders.m_state,
       "registry.dat (settings, enciphered account records), crypto/,\n"
       "      running/ (64 slot locks and a guard that count the running copies)"},
  };
  // "%-20s" pads the setting name to 20 columns, so the folders line up, and the description goes
  // on its own indented line.
  for (const auto& row : rows) std::fprintf(out, "  %-20s %s\n      %s\n", row.setting, row.folder.c_str(), row.holds);
  std::fputs("Set all five to folders of a scratch folder to run apart from your own data.\n", out);
}

// A word of the command line that asks for something this program has no
// option for: a switch is an argument that begins with "-" (a "/" begins a
// path here, but for the framework's /nologo).
bool fnIsUnknownOption(std::string_view arg) {
  // Words without a leading '-', and a lone "-", pass through as arguments. "/nologo" starts with
  // '/' and so always passes.
  if (arg.empty() || arg[0] != '-' || arg == "-") return false;
  // "-nologo" passes in any letter case. Any other dash word, "--Drive" for one, is unknown,
  // because the known options are matched exactly.
  return !fnEqualNoCase(arg, "-nologo");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  bool drive = false, testClock = false;
  // Nothing is made or written before the whole command line is read.
  auto usage = [](const std::string& problem) {
    std::fprintf(stderr, "Tamso: %s; Tamso --help lists the command line\n", problem.c_str());
    return 2;
  };
  // Options are taken in order. "Tamso -x --help" stops at "-x" with exit code 2 before --help is
  // seen, while "Tamso --help -x" prints the help and returns 0.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help" || arg == "-h") {
      fnPrintHelp();
      return 0;
    }
    if (arg == "--version") {
      std::puts("TamsoViewer 3.1.8");
      return 0;
    }
    if (arg == "--folders") {
      fnPrintFolders(stdout);
      return 0;
    }
    if (arg == "--drive") {
      drive = true;
      continue;
    }
    if (arg == "--test-clock") {
      testClock = true;
      continue;
    }
    if (fnIsUnknownOption(arg)) return usage("no option " + std::string(arg));
    args.push_back(fnUtf8ToUtf16(arg));
  }
  // Checked after the loop, so "--test-clock --drive" is accepted in either order.
  if (testClock && !drive) return usage("--test-clock goes with --drive");
  // Bound before InitInstance runs, in both the driven and the direct case.
  CqEventLoop::fnGet().fnBindInterfaceThread();
  // Every word that is not an option goes to InitInstance, and the exit code is 0 once it returns.
  auto program = [&args] {
    theApp.InitInstance(args);
    return 0;
  };
  // The session reads lines from the standard input descriptor, writes to stdout and runs the
  // program inside it.
  if (drive) return fnRunDriveSession(STDIN_FILENO, stdout, program, testClock);
  return program();
}
