// Errors and facts of the machine, as the program asks the system for them.
//
// The last error is the calling thread's own, with Windows'
// error numbers; the layer sets it where a call fails the way the Windows
// call would (a file error from its errno, an allocation that fails), and
// the program reads it back. fnFormatMessage gives the system's English
// text for a number, ending in "\r\n" as Windows' texts do; empty for a
// number it does not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t ERROR_CANCELLED = 1223;

// The calling thread's last error (0 until something sets it).
uint32_t fnGetLastError();
void fnSetLastError(uint32_t error);
// The error number a failed call reports for an errno value
// (ERROR_INVALID_FUNCTION for one without a closer match, 0 for 0).
uint32_t fnErrorFromErrno(int err);
// The system's English text for an error number, "\r\n" at its end; empty
// when the number is unknown.
std::u16string fnFormatMessage(uint32_t error);

// Language ids.
inline constexpr uint16_t LANG_ID_ENGLISH_US = 1033;
inline constexpr uint16_t LANG_ID_CHINESE_TRADITIONAL = 1028;
inline constexpr uint16_t LANG_ID_CHINESE_SIMPLIFIED = 2052;
// The user's default language from the locale (LC_ALL, then LC_MESSAGES,
// then LANG, the first one set): zh_TW and zh_HK are 1028, zh_CN and zh_SG
// 2052, anything else 1033.
uint16_t fnGetUserDefaultLangID();

// Total physical memory in bytes, from /proc/meminfo (the system's page
// count when that cannot be read). The setting TAMSO_MEMORY_MB (a whole
// number of megabytes) stands in for it, so tests can pick a machine.
uint64_t fnGetTotalPhysicalMemory();

// The memory policy for big blocks filled soon after they are made (a
// catalogue's records and texts, a download list's page lists, corekit's
// images): a block that can hold a whole large page (2 MB) takes whole
// large pages, starting on a large page's edge and advised large pages, so
// that it costs a few page faults instead of one per 4 KB; a smaller one is
// a plain allocation. Where the system offers no such pages they come as
// before. fnFreeLarge takes the same size back; throws std::bad_alloc.
void* fnAllocateLarge(size_t bytes);
void fnFreeLarge(void* memory, size_t bytes) noexcept;

// The same as a standard allocator, for the containers of such tables.
template <class T>
class CqLargePageAllocator {
 public:
  using value_type = T;
  CqLargePageAllocator() = default;
  template <class U>
  CqLargePageAllocator(const CqLargePageAllocator<U>&) noexcept {}
  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(fnAllocateLarge(count * sizeof(T)));
  }
  void deallocate(T* memory, size_t count) noexcept { fnFreeLarge(memory, count * sizeof(T)); }
  friend bool operator==(const CqLargePageAllocator&, const CqLargePageAllocator&) { return true; }
};
