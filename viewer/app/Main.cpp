#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "platform/Driver.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Window.h"

int main(int argc, char** argv) {
  CqEventLoop::fnGet().fnBindInterfaceThread();
  if (argc > 1 && std::string_view(argv[1]) == "--drive") {
    // Script lines from standard input, the transcript to standard output.
    // Until the main dialog is built, a plain dialog stands in for it.
    return fnRunDriveSession(STDIN_FILENO, stdout, [] {
      CqDialog dialog(nullptr, u"TamsoViewer", {0, 0, 1024, 730});
      dialog.DoModal();
      return 0;
    });
  }
  // The application object and its main dialog take over from here as they
  // are built; until then the program only prepares its folders.
  const auto documents = fnGetDocumentsFolder();
  std::printf("TamsoViewer 3.1.8\ndata under %s\n", documents.c_str());
  return 0;
}
