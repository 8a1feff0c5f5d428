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
      "  --help        show this text\n"
      "  --version     show the version\n"
      "\n"
      "Where it keeps what (the folders as chosen now; each setting moves its folder):");
  // What lies where, in the order of the choices.
  const CqFolderChoices folders = fnChooseFolders();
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
  for (const auto& row : rows) std::printf("  %-20s %s\n      %s\n", row.setting, row.folder.c_str(), row.holds);
  std::puts("Set all five to folders of a scratch folder to run apart from your own data.");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  bool drive = false, testClock = false;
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
    if (arg == "--drive") {
      drive = true;
      continue;
    }
    if (arg == "--test-clock") {
      testClock = true;
      continue;
    }
    args.push_back(fnUtf8ToUtf16(arg));
  }
  CqEventLoop::fnGet().fnBindInterfaceThread();
  auto program = [&args] {
    theApp.InitInstance(args);
    return 0;
  };
  if (drive) return fnRunDriveSession(STDIN_FILENO, stdout, program, testClock);
  return program();
}
