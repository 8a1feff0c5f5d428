#include <cstdio>

#include "platform/Folders.h"

int main() {
  // The application object and its main dialog take over from here as they
  // are built; until then the program only prepares its folders.
  const auto documents = fnGetDocumentsFolder();
  std::printf("TamsoViewer 3.1.8\ndata under %s\n", documents.c_str());
  return 0;
}
