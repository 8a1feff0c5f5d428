#include "platform/System.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <fstream>
#include <string>
#include <string_view>

namespace {

thread_local uint32_t t_nLastError = 0;

struct CqErrorText {
  uint32_t m_nError;
  const char16_t* m_szText;
};

constexpr CqErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_WRITE_PROTECT, u"The media is write protected."},
    {ERROR_NOT_READY, u"The device is not ready."},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     u"The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, u"The disk is full."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
    {WAIT_TIMEOUT, u"The wait operation timed out."},
    {ERROR_CANCELLED, u"The operation was canceled by the user."},
};

// The first of the locale settings that is set and not empty.
std::string_view fnLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

}  // namespace

uint32_t fnGetLastError() { return t_nLastError; }

void fnSetLastError(uint32_t error) { t_nLastError = error; }

uint32_t fnErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EDEADLK:
    case ENOLCK: return ERROR_LOCK_VIOLATION;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return WAIT_TIMEOUT;
    case ECANCELED: return ERROR_CANCELLED;
    default: return ERROR_INVALID_FUNCTION;
  }
}

std::u16string fnFormatMessage(uint32_t error) {
  for (const CqErrorText& e : kErrorTexts)
    if (e.m_nError == error) return std::u16string(e.m_szText) + u"\r\n";
  return {};
}

uint16_t fnGetUserDefaultLangID() {
  const std::string_view locale = fnLocale();
  // "zh_TW.UTF-8", "zh_HK@...": the language and territory before any
  // code set or modifier.
  const std::string_view tag = locale.substr(0, locale.find_first_of(".@"));
  if (tag == "zh_TW" || tag == "zh_HK") return LANG_ID_CHINESE_TRADITIONAL;
  if (tag == "zh_CN" || tag == "zh_SG") return LANG_ID_CHINESE_SIMPLIFIED;
  return LANG_ID_ENGLISH_US;
}

uint64_t fnGetTotalPhysicalMemory() {
  if (const char* mb = std::getenv("TAMSO_MEMORY_MB"); mb && *mb) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(mb, &end, 10);
    if (errno == 0 && *end == '\0' && mb[0] != '-' && value <= (UINT64_MAX >> 20)) return uint64_t(value) << 20;
  }
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kilobytes = 0;
  while (meminfo >> key) {
    if (key == "MemTotal:" && meminfo >> kilobytes) return kilobytes * 1024;
    meminfo.ignore(256, '\n');
  }
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

namespace {

constexpr size_t kLargePageBytes = size_t{2} << 20;

// A block takes large pages when it can hold a whole one; smaller, it is a
// plain allocation: a table rounded up to one large page cost a cleared
// 2 MB page for little, and the start at 5,000 books gained nothing
// measurable by it, while at 50,000 books whole large pages took the start
// from 169 ms to 76-103 ms (bench/viewer_startup.cpp, docs/DESIGN.md).
bool fnTakesLargePages(size_t bytes) { return bytes >= kLargePageBytes; }

}  // namespace

void* fnAllocateLarge(size_t bytes) {
  if (!fnTakesLargePages(bytes)) return ::operator new(bytes);
  // Whole large pages from a large page's edge, so that the advice covers
  // all of the block: a tail of 4 KB pages cost hundreds of faults more.
  if (bytes > SIZE_MAX - kLargePageBytes) throw std::bad_alloc();
  const size_t whole = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  void* memory = ::operator new(whole, std::align_val_t{kLargePageBytes});
  // Only advice: where it is refused the pages come as before.
  madvise(memory, whole, MADV_HUGEPAGE);
  return memory;
}

void fnFreeLarge(void* memory, size_t bytes) noexcept {
  if (fnTakesLargePages(bytes)) ::operator delete(memory, std::align_val_t{kLargePageBytes});
  else ::operator delete(memory);
}
