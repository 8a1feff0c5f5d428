/*
 * Lists mounted drives by parsing a mount table, which is the kernel's per-process table unless an
 * environment variable names another file. Only entries whose source is under /dev/ or whose mount
 * point lies under a media folder are kept. CqDriveWatcher reads the table once when built, then
 * runs a thread that waits for a change and diffs the new list against the stored one by mount
 * point. Each difference is posted to the window as WM_DEVICECHANGE with a volume payload. The
 * destructor wakes the thread through an eventfd and joins it before closing descriptors.
 */
#include "platform/Drives.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/EventLoop.h"

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give the fallback.
std::string fnSetting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

fs::path fnTablePath() { return fnSetting("TAMSO_MOUNT_TABLE", "/proc/self/mounts"); }

// A field of the table: octal escapes ("\040" for a space) decoded.
std::string fnUnescape(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The check i + 3 < size ensures all three digits exist. For example, in "a\040b" the escape
    // at index 1 gives 0*64 + 4*8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // "\000" and values above 255, such as "\777" = 511, are copied literally, so a decoded
      // field never gains a NUL.
      if (value > 0 && value < 256) {
        out.push_back(char(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// This is a textual prefix test on an already normalised path. For example, the folder "/media/"
// trims to "/media": "/media/usb" counts as under it, but "/media" itself and "/mediax" do not. A
// folder of "/" accepts every path except "/".
bool fnIsUnder(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string();
  std::string f = folder.lexically_normal().string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f == "/") return p.size() > 1;
  return p.size() > f.size() + 1 && p.starts_with(f) && p[f.size()] == '/';
}

std::vector<fs::path> fnMediaFolders() {
  std::vector<fs::path> folders;
  // The list is colon-separated, and entries that are not absolute paths are dropped.
  std::stringstream list(fnSetting("TAMSO_MEDIA_FOLDERS", "/media:/run/media:/mnt"));
  for (std::string folder; std::getline(list, folder, ':');)
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  return folders;
}

std::vector<CqDrive> fnReadDrives(const fs::path& table) {
  std::ifstream in(table, std::ios::binary);
  // An unreadable table yields no drives rather than an error.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return fnParseMountTable(text.str());
}

}  // namespace

std::vector<CqDrive> fnParseMountTable(std::string_view text) {
  const std::vector<fs::path> media = fnMediaFolders();
  std::vector<CqDrive> drives;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::vector<std::string_view> fields;
    // Only the first three whitespace-separated fields are split out. Fields beyond those are
    // never examined.
    for (size_t i = 0; i < line.size() && fields.size() < 3;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 3 || fields[0].starts_with('#')) continue;
    // The second field is the mount point, which becomes m_root; the first field is the source.
    CqDrive drive{fnUnescape(fields[1]), fnUnescape(fields[0]), fnUnescape(fields[2])};
    const std::string root = drive.m_root.string();
    // Relative, empty or NUL-bearing mount points are skipped.
    if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos) continue;
    drive.m_root = drive.m_root.lexically_normal();
    const bool device = drive.m_strSource.starts_with("/dev/");
    const bool removable =
        std::any_of(media.begin(), media.end(), [&](const fs::path& f) { return fnIsUnder(drive.m_root, f); });
    if (!device && !removable) continue;
    // When a mount point appears again, the later line replaces the earlier one, so the last entry
    // for a point wins.
    std::erase_if(drives, [&](const CqDrive& d) { return d.m_root == drive.m_root; });
    drives.push_back(std::move(drive));
  }
  return drives;
}

std::vector<CqDrive> fnGetDrives() { return fnReadDrives(fnTablePath()); }

CqDriveWatcher::CqDriveWatcher(CqHwnd hWnd) : m_hWnd(hWnd), m_table(fnTablePath()) {
  // The kernel's table signals a change as an exceptional condition; a
  // file in its place is watched through its folder (tests replace it).
  // Both watch before the first reading, so no change slips between.
  if (m_table.string().starts_with("/proc/")) {
    m_nTableFd = ::open(m_table.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    m_nWatchFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_nWatchFd >= 0 &&
        ::inotify_add_watch(m_nWatchFd, m_table.parent_path().c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MODIFY) < 0) {
      ::close(m_nWatchFd);
      m_nWatchFd = -1;
    }
  }
  // The watch is set up before this read, so a change between the two still wakes the thread.
  m_drives = fnReadDrives(m_table);
  m_nStopFd = ::eventfd(0, EFD_CLOEXEC);
  m_thread = std::thread([this] { fnRun(); });
}

CqDriveWatcher::~CqDriveWatcher() {
  const uint64_t one = 1;
  // Writing 1 makes the eventfd readable, which ends the thread's poll; the result is discarded.
  if (m_nStopFd >= 0) (void)!::write(m_nStopFd, &one, sizeof one);
  // The join comes before the closes, so the thread never polls a closed descriptor.
  m_thread.join();
  for (int fd : {m_nStopFd, m_nWatchFd, m_nTableFd})
    if (fd >= 0) ::close(fd);
}

// The table is read before the lock is taken. Drives are matched only by m_root, so a remount at
// the same point with a different source posts nothing. Removals are posted before arrivals.
void CqDriveWatcher::fnCheckNow() {
  std::vector<CqDrive> now = fnReadDrives(m_table);
  std::lock_guard lock(m_mutex);
  const auto post = [&](const CqDrive& drive, uint32_t event) {
    auto volume = std::make_shared<CqDevBroadcastVolume>();
    volume->m_root = drive.m_root;
    CqEventLoop::fnGet().fnPostPayload(m_hWnd, WM_DEVICECHANGE, event, std::move(volume));
  };
  const auto has = [](const std::vector<CqDrive>& list, const CqDrive& drive) {
    return std::any_of(list.begin(), list.end(), [&](const CqDrive& d) { return d.m_root == drive.m_root; });
  };
  for (const CqDrive& drive : m_drives)
    if (!has(now, drive)) post(drive, DBT_DEVICEREMOVECOMPLETE);
  for (const CqDrive& drive : now)
    if (!has(m_drives, drive)) post(drive, DBT_DEVICEARRIVAL);
  m_drives = std::move(now);
}

void CqDriveWatcher::fnRun() {
  // The table descriptor is preferred; the result is -1 when neither watch could be made.
  const int fd = m_nTableFd >= 0 ? m_nTableFd : m_nWatchFd;
  for (;;) {
    pollfd fds[2] = {{m_nStopFd, POLLIN, 0}, {fd, short(m_nTableFd >= 0 ? POLLPRI : POLLIN), 0}};
    // Without a watch the table is looked at once a second.
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, fd >= 0 ? -1 : 1000);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (m_nWatchFd >= 0 && (fds[1].revents & POLLIN)) {
      char buffer[4096];
      // Draining the nonblocking inotify queue lets the next poll block until new events arrive.
      // The event contents are ignored, since any change triggers a full reread.
      while (::read(m_nWatchFd, buffer, sizeof buffer) > 0) {
      }
    }
    fnCheckNow();
  }
}

uintptr_t fnRegisterDeviceNotification(CqHwnd, std::string_view) {
  // Ids start at 1 and rise across calls in the process; the window and the name are ignored.
  static std::atomic<uintptr_t> next{1};
  return next++;
}
