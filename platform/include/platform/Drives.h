// Drives: the volumes mounted on the machine, read from the mount table and
// followed as it changes (no udev).
//
// Settings:
//   TAMSO_MOUNT_TABLE    the mount table (default /proc/self/mounts); a test
//                        writes a file of the same format in its place
//   TAMSO_MEDIA_FOLDERS  folders removable media are mounted under,
//                        separated by ":" (default "/media:/run/media:/mnt")
// A mount is a drive when its source is a device ("/dev/...") or its mount
// point lies under one of the media folders; the mount point is its root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Window.h"

// WM_DEVICECHANGE events and device types.
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVTYP_VOLUME = 2;
inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

// The lParam of a volume notice.
struct CqDevBroadcastVolume {
  uint32_t m_nDeviceType = DBT_DEVTYP_VOLUME;
  std::filesystem::path m_root;  // the drive's mount point
};

struct CqDrive {
  std::filesystem::path m_root;
  std::string m_strSource;
  std::string m_strType;
  bool operator==(const CqDrive&) const = default;
};

// The drives a mount table's text names, in its order (a mount point
// mounted again counts once, at its last place). Lines that are no mount
// are skipped.
std::vector<CqDrive> fnParseMountTable(std::string_view text);
// The drives mounted now (the table the setting names; none when unreadable).
std::vector<CqDrive> fnGetDrives();

// Watches the mount table and posts WM_DEVICECHANGE to a window for every
// drive that comes (DBT_DEVICEARRIVAL) or goes (DBT_DEVICEREMOVECOMPLETE),
// lParam a CqDevBroadcastVolume the queue owns. The drives present when it
// starts are no news.
class CqDriveWatcher {
 public:
  explicit CqDriveWatcher(CqHwnd hWnd);
  ~CqDriveWatcher();
  CqDriveWatcher(const CqDriveWatcher&) = delete;
  CqDriveWatcher& operator=(const CqDriveWatcher&) = delete;

  // Reads the table now and posts what changed (the watch thread does it
  // too; a change is posted once).
  void fnCheckNow();

 private:
  void fnRun();

  CqHwnd m_hWnd;
  std::filesystem::path m_table;
  std::mutex m_mutex;
  std::vector<CqDrive> m_drives;
  int m_nStopFd = -1;
  int m_nWatchFd = -1;  // inotify on the folder of a table file
  int m_nTableFd = -1;  // the kernel's table
  std::thread m_thread;
};

// Device-interface notices: registration is a model only (nothing sends
// them); it succeeds and returns a handle.
uintptr_t fnRegisterDeviceNotification(CqHwnd hWnd, std::string_view interfaceClass);
