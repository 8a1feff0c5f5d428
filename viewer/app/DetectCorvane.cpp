/*
 * Finds the e-reader among the mounted drives and copies books onto it. fnStart registers the
 * notices, creates the drive watcher and scans once; OnDeviceChange scans again when a volume
 * arrives or goes, and each scan rebuilds m_bPresent and m_strDeviceFolder from fnProbeDrive.
 * fnSendBookToDevice does not use the detector's state: it takes the folder as an argument and
 * reports failures as the numbers fnErrorOf gives.
 */
#include "app/DetectCorvane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "library/BookId.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kErrorFileNotFound = 2, kErrorPathNotFound = 3, kErrorAccessDenied = 5, kErrorDiskFull = 112;
constexpr uint32_t kErrorWriteFault = 29;

// Maps an errno value to the error numbers the header names: a missing path is path-not-found,
// refusals and read-only media are access-denied, no space or quota is disk-full, and anything
// else is a write fault.
uint32_t fnErrorOf(int error) {
  switch (error) {
    case ENOENT: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    default: return kErrorWriteFault;
  }
}

// Closes a descriptor and removes the temporary file unless kept.
class CqPartialFile {
 public:
  explicit CqPartialFile(fs::path path) : m_path(std::move(path)) {}
  // Runs on every return of fnSendBookToDevice, so a failed send closes its descriptor and leaves
  // no part file; only a successful rename sets m_bKeep.
  ~CqPartialFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_bKeep) ::unlink(m_path.c_str());
  }
  fs::path m_path;
  int m_fd = -1;
  bool m_bKeep = false;
};

}  // namespace

CqDetectCorvane::CqDetectCorvane() : m_strMarkerFolder(u"b8cebd18-7b78-492b-9d86-f0b4c8697629") {}
CqDetectCorvane::~CqDetectCorvane() = default;

void CqDetectCorvane::fnStart(CqHwnd hWnd) {
  // USB devices, disks, HID devices, network adapters: the registrations are
  // a model that always succeeds, and nothing uses them.
  for (const char* guid : {"{A5DCBF10-6530-11D2-901F-00C04FB951ED}", "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
                           "{4D1E55B2-F16F-11CF-88CB-001111000030}", "{AD498944-762F-11D0-8DCB-00C04FC3358C}"})
    fnRegisterDeviceNotification(hWnd, guid);
  m_pWatcher = std::make_unique<CqDriveWatcher>(hWnd);
  fnScanDrives();
}

void CqDetectCorvane::fnScanDrives() {
  // Cleared first so that a drive that has gone leaves no stale folder behind.
  m_bPresent = false;
  m_strDeviceFolder.clear();
  for (const CqDrive& drive : fnGetDrives()) {
    if (!fnProbeDrive(drive.m_root)) continue;
    m_bPresent = true;
    m_strDeviceFolder = drive.m_root / fs::path(m_strMarkerFolder);
  }
}

bool CqDetectCorvane::fnProbeDrive(const fs::path& root) const {
  std::error_code error;
  const fs::path folder = root / fs::path(m_strMarkerFolder);
  // Both checks report through `error` instead of throwing, so an unreadable drive counts as no
  // device.
  return fs::is_directory(folder, error) && fs::exists(folder / "eBook.cfg", error);
}

intptr_t CqDetectCorvane::OnDeviceChange(uintptr_t eventType, intptr_t eventData) {
  // Only arrival and removal count, and then only with a non-null volume header.
  if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE) return 0;
  const auto* volume = reinterpret_cast<const CqDevBroadcastVolume*>(eventData);
  if (volume && volume->m_nDeviceType == DBT_DEVTYP_VOLUME) fnScanDrives();
  return 0;
}

uint32_t fnSendBookToDevice(const fs::path& source, const fs::path& deviceFolder, const std::u16string& bookId) {
  std::error_code error;
  // An empty folder, an invalid id or a folder gone since the scan all give path-not-found before
  // the source is opened.
  if (deviceFolder.empty() || !fnIsValidBookId(bookId) || !fs::is_directory(deviceFolder, error))
    return kErrorPathNotFound;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  // Checked before anything is created on the device; here ENOENT means the source itself, so it
  // is file-not-found rather than fnErrorOf's path-not-found.
  if (in < 0) return errno == ENOENT ? kErrorFileNotFound : fnErrorOf(errno);
  struct CqCloser {
    int fd;
    ~CqCloser() { ::close(fd); }
  } closer{in};
  const std::string name = fnUtf16ToUtf8(bookId) + ".epub";
  const fs::path target = deviceFolder / name;
  // For the id "abc" the target is "abc.epub" and the part file is "~abc.epub.part" in the same
  // folder, so the final rename stays on one device.
  CqPartialFile partial(deviceFolder / ("~" + name + ".part"));
  ::unlink(partial.m_path.c_str());  // a left-over of an interrupted send
  // After the unlink, O_EXCL makes the open fail rather than reuse a file that is already there,
  // and O_NOFOLLOW refuses a symbolic link at that name.
  partial.m_fd = ::open(partial.m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (partial.m_fd < 0) return fnErrorOf(errno);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fnErrorOf(errno);
    }
    if (n == 0) break;
    // A write may take fewer bytes than asked, so the loop resumes at `done` until the whole chunk
    // of up to 1 MiB is written; EINTR retries both the read and the write.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(partial.m_fd, buffer.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fnErrorOf(errno);
      }
      done += w;
    }
  }
  // The data must reach the device before the rename gives it the book's name; when both the flush
  // and the close fail, the flush's error is the one reported.
  const int syncError = ::fsync(partial.m_fd) == 0 ? 0 : errno;
  const int closeError = ::close(partial.m_fd) == 0 ? 0 : errno;
  partial.m_fd = -1;
  if (syncError || closeError) return fnErrorOf(syncError ? syncError : closeError);
  // The rename replaces an earlier copy in one step, so the folder holds either the old book or
  // the new one.
  if (::rename(partial.m_path.c_str(), target.c_str()) != 0) return fnErrorOf(errno);
  partial.m_bKeep = true;
  // The rename itself reaches the device.
  if (const int dir = ::open(deviceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // A folder that cannot be opened or flushed is not reported: the book is already in place under
  // its name.
  return 0;
}
