// The Corvane e-reader: a drive whose root holds the marker folder
// "b8cebd18-7b78-492b-9d86-f0b4c8697629" with "eBook.cfg" in it. The
// detector scans the drives at start and again at every volume notice, and
// sends books into the marker folder whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Drives.h"

class CqDetectCorvane {
 public:
  CqDetectCorvane();
  ~CqDetectCorvane();

  // Registers the device notices (a model), starts following the drives
  // with notices to `hWnd`, and scans them.
  void fnStart(CqHwnd hWnd);
  // Sets the state from all drives; when several hold the marker, the last
  // in the mount table wins.
  void fnScanDrives();
  // True when the root holds the marker folder and its "eBook.cfg".
  bool fnProbeDrive(const std::filesystem::path& root) const;
  // A volume's arrival or removal: every drive is scanned again (what one
  // drive holds says nothing of the others). Always 0.
  intptr_t OnDeviceChange(uintptr_t eventType, intptr_t eventData);

  bool m_bPresent = false;
  std::filesystem::path m_strDeviceFolder;  // the marker folder on the drive, empty when none
  std::u16string m_strMarkerFolder;

 private:
  std::unique_ptr<CqDriveWatcher> m_pWatcher;
};

// Copies `source` into `deviceFolder` as `bookId` + ".epub": written under a
// temporary name, flushed, then renamed over any earlier copy, so the
// device holds the whole book or its earlier copy, never part of one.
// 0 on success, else the system error number (ERROR_PATH_NOT_FOUND for no
// device folder or an id that is no book id, ERROR_FILE_NOT_FOUND for no
// source, ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ...).
uint32_t fnSendBookToDevice(const std::filesystem::path& source, const std::filesystem::path& deviceFolder,
                            const std::u16string& bookId);
