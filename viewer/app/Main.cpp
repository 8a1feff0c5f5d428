#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/App.h"
#include "platform/Driver.h"
#include "platform/EventLoop.h"
#include "platform/Text.h"

namespace {

void fnPrintHelp() {
  std::puts(
      "Usage: Tamso [--drive] [book | Service | BHOURL]\n"
      "\n"
      "  book       a book or exchange file to open (.tmb, .epub, .tme, .tmbn, .tmbv);\n"
      "             a copy that runs already is handed the file\n"
      "  Service    start hidden and wait for a browser hand-off\n"
      "  BHOURL     take the browser hand-off (BHOURL.dat in the program folder)\n"
      "  --drive    play the movies' and the user's side from standard input, one\n"
      "             line a call, and write what the program does to standard output\n"
      "  /nologo    start without the splash screen\n"
      "  --help     show this text\n"
      "  --version  show the version");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  bool drive = false;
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
    args.push_back(fnUtf8ToUtf16(arg));
  }
  CqEventLoop::fnGet().fnBindInterfaceThread();
  auto program = [&args] {
    theApp.InitInstance(args);
    return 0;
  };
  if (drive) return fnRunDriveSession(STDIN_FILENO, stdout, program);
  return program();
}
