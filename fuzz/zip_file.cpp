// The zip reader over a file: every entry extracted to a relative path
// below a root folder (names that would leave it refused) and to a file
// descriptor. Nothing may appear outside the root folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "FuzzSupport.h"
#include "library/ZipReader.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fnFuzzClearScratch();
  const auto archive = fnFuzzWriteFile({data, size}, "archive.zip");
  const auto root = fnFuzzScratch() / "root";
  std::filesystem::create_directories(root);
  const std::string path = archive.string();
  CqZipHandlePtr zip(fnZipOpen(path.c_str(), 0, kZipKindFile));
  if (!zip) return 0;
  fnZipSetRootFolder(zip.get(), root);
  CqZipItem count;
  fnZipGetItem(zip.get(), -1, count);
  for (int32_t i = 0; i < count.m_nIndex && i < 64; ++i) {
    CqZipItem item;
    if (fnZipGetItem(zip.get(), i, item) != kZipOk) continue;
    if (item.m_nUncompressedSize > (16u << 20)) continue;  // keeps the disk small; the bound is the reader's CRC check
    std::string name = fnUtf16ToUtf8(item.m_strName);
    fnZipUnzipItem(zip.get(), i, name.data(), 0, kZipKindFile);
    const int fd = open((fnFuzzScratch() / "entry").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      int target = fd;
      fnZipUnzipItem(zip.get(), i, &target, 0, kZipKindHandle);
      close(fd);
    }
  }
  // Only the root folder and the two files of this target may exist.
  for (const auto& entry : std::filesystem::directory_iterator(fnFuzzScratch())) {
    const auto leaf = entry.path().filename();
    if (leaf != "root" && leaf != "archive.zip" && leaf != "entry") abort();
  }
  return 0;
}
