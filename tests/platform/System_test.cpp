/*
 * Tests the platform layer's error codes, message texts, default language, memory size and
 * large-page allocation. The last error is checked as per-thread state that file and memory
 * exceptions set from an errno mapping. The default language id is checked against LC_ALL, then
 * LC_MESSAGES, then LANG. Total memory comes from /proc/meminfo unless TAMSO_MEMORY_MB holds a
 * number. Blocks of at least one 2 MiB large page must start on a large page's edge and be
 * advised, as read back from /proc/self/smaps. CqEnvVar puts each variable back when its scope
 * ends, so no case sees another's environment.
 */
#include "platform/System.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"

namespace {

// Sets (or, with null, removes) an environment variable for one scope.
class CqEnvVar {
 public:
  // The old value is copied into m_old before setenv or unsetenv runs, because the pointer getenv
  // returns may not stay valid once the environment changes.
  CqEnvVar(const char* name, const char* value) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // An empty m_old means the variable was absent and is removed again. An old empty string is
  // still a value and is set back as empty.
  ~CqEnvVar() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace

TEST(System, TheLastErrorBelongsToEachThreadAndFailuresSetItWithTheOriginalNumbers) {
  // Clearing this thread's value first lets the check after join show per-thread storage rather
  // than a leftover error.
  fnSetLastError(0);
  std::thread worker([] {
    // A new thread starts at 0 whatever the main thread holds, and its 5 must not reach the main
    // thread.
    EXPECT_EQ(fnGetLastError(), 0u);
    fnSetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(fnGetLastError(), 5u);
  });
  worker.join();
  EXPECT_EQ(fnGetLastError(), 0u) << "another thread's error is not this one's";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, 2u);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, 3u);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, 183u);
  EXPECT_EQ(ERROR_NO_MORE_FILES, 18u);

  // The constructor sets the last error from the errno argument, not from the cause: EEXIST with
  // accessDenied still gives ERROR_ALREADY_EXISTS.
  CqFileException missing(CqFileException::fileNotFound, "x", ENOENT);
  EXPECT_EQ(fnGetLastError(), ERROR_FILE_NOT_FOUND);
  CqFileException exists(CqFileException::accessDenied, "x", EEXIST);
  EXPECT_EQ(fnGetLastError(), ERROR_ALREADY_EXISTS);
  CqMemoryException memory;
  EXPECT_EQ(fnGetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  const struct {
    int err;
    uint32_t error;
  } table[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {ENOSPC, 112}, {EEXIST, 183}, {ENAMETOOLONG, 206}, {EXDEV, 1}};
  // Each row's errno is streamed on failure so the failing row can be told apart.
  for (const auto& c : table) EXPECT_EQ(fnErrorFromErrno(c.err), c.error) << c.err;
}

TEST(System, FormatMessageGivesTheEnglishSystemTexts) {
  // Each text ends in CR LF. An unknown code such as 999999 gives an empty string, not an error.
  EXPECT_EQ(fnFormatMessage(ERROR_FILE_NOT_FOUND), u"The system cannot find the file specified.\r\n");
  EXPECT_EQ(fnFormatMessage(ERROR_ACCESS_DENIED), u"Access is denied.\r\n");
  EXPECT_EQ(fnFormatMessage(ERROR_NOT_ENOUGH_MEMORY), u"Not enough memory resources are available to process this command.\r\n");
  EXPECT_EQ(fnFormatMessage(ERROR_ALREADY_EXISTS), u"Cannot create a file when that file already exists.\r\n");
  EXPECT_EQ(fnFormatMessage(999999), u"");
}

// The rows show LC_ALL winning over LC_MESSAGES, which wins over LANG, with empty values skipped.
// An unset LANG, "C" or a near miss such as zh_TWX gives 1033.
TEST(System, TheDefaultLanguageComesFromTheLocale) {
  const struct {
    const char* all;
    const char* messages;
    const char* lang;
    uint16_t id;
  } cases[] = {
      {nullptr, nullptr, "zh_TW.UTF-8", 1028},
      {nullptr, nullptr, "zh_HK.UTF-8", 1028},
      {nullptr, nullptr, "zh_CN.UTF-8", 2052},
      {nullptr, nullptr, "zh_SG", 2052},
      {nullptr, nullptr, "en_GB.UTF-8", 1033},
      {nullptr, nullptr, "C", 1033},
      {nullptr, nullptr, nullptr, 1033},
      {nullptr, "zh_CN.UTF-8", "zh_TW.UTF-8", 2052},  // LC_MESSAGES before LANG
      {"zh_TW@euro", "zh_CN.UTF-8", "en_US", 1028},   // LC_ALL before both
      {"", "", "zh_TW", 1028},                         // empty ones do not count
      {nullptr, nullptr, "zh_TWX", 1033},
  };
  for (const auto& c : cases) {
    // Null entries remove the variable. All three are restored when the iteration ends.
    CqEnvVar all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
    EXPECT_EQ(fnGetUserDefaultLangID(), c.id) << (c.all ? c.all : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(System, MemorySizeComesFromMeminfoOrTheSetting) {
  {
    CqEnvVar unset("TAMSO_MEMORY_MB", nullptr);
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    // Only the first key and number are read. The value is in kibibytes, hence the multiply by
    // 1024.
    meminfo >> key >> kb;
    ASSERT_EQ(key, "MemTotal:");
    EXPECT_EQ(fnGetTotalPhysicalMemory(), kb * 1024);
  }
  {
    CqEnvVar set("TAMSO_MEMORY_MB", "512");
    // 512 << 20 = 536870912 bytes.
    EXPECT_EQ(fnGetTotalPhysicalMemory(), 512ull << 20);
  }
  CqEnvVar bad("TAMSO_MEMORY_MB", "lots");
  // With a non-numeric setting, the only requirement is a nonzero size.
  EXPECT_GT(fnGetTotalPhysicalMemory(), 0u);
  EXPECT_NE(fnGetTotalPhysicalMemory(), 0ull);
}

TEST(System, LargeTablesStartOnALargePagesEdge) {
  // 2 << 20 = 2097152 bytes, one 2 MiB large page.
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  // From one large page on, on a large page's edge; smaller, plain.
  for (size_t bytes : {size_t{1}, size_t{4096}, kLargePage / 4, kLargePage - 1, kLargePage, 5 * kLargePage + 3}) {
    auto* memory = static_cast<unsigned char*>(fnAllocateLarge(bytes));
    // Only blocks of a large page or more need the 2 MiB edge, but every block must meet
    // max_align_t alignment.
    if (bytes >= kLargePage) EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % kLargePage, 0u) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignof(std::max_align_t), 0u) << bytes;
    // Writing the first and last byte checks that the whole requested length is usable.
    memory[0] = 1;
    memory[bytes - 1] = 2;
    fnFreeLarge(memory, bytes);
  }
  // A table that grows across the size keeps what it held.
  std::vector<uint64_t, CqLargePageAllocator<uint64_t>> table;
  // 2 × 262144 values of 8 bytes make 4 MiB, so the vector reallocates across the 2 MiB size. The
  // final buffer must be aligned and the sampled elements kept.
  for (uint64_t i = 0; i < (kLargePage / 8) * 2; ++i) table.push_back(i);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % kLargePage, 0u);
  for (uint64_t i = 0; i < table.size(); i += 4099) ASSERT_EQ(table[i], i);
  // SIZE_MAX / 4 elements of 8 bytes overflow size_t, so allocate must throw rather than request a
  // wrapped size.
  EXPECT_THROW(CqLargePageAllocator<uint64_t>().allocate(SIZE_MAX / 4), std::bad_array_new_length);
}

namespace {

// Whether the mapping that holds `address` is advised large pages (the
// "hg" flag of its entry in /proc/self/smaps).
bool fnAdvisedLargePages(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long from = 0, to = 0;
    // A mapping's header starts with "start-end " in hex. Requiring the '-' before the first space
    // keeps field lines that sscanf might still parse from counting as headers.
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find('-') < line.find(' ')) {
      // Each header resets inside, so only the VmFlags line of the mapping that holds the address
      // is read.
      inside = at >= from && at < to;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.find(" hg") != std::string::npos;
    }
  }
  // An address in no mapping, or an unreadable smaps, gives false.
  return false;
}

}  // namespace

// The one policy for big blocks: whole large pages, advised, from one large
// page on (the first byte and the last of the rounded block alike); a
// smaller block is a plain allocation, never advised.
TEST(System, ABlockTakesWholeLargePagesOnlyWhenItCanHoldOne) {
  // Without transparent huge page support the advice could not show, so the test is skipped.
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no large pages here";
  constexpr size_t kLargePage = size_t{2} << 20;
  for (const size_t bytes : {kLargePage, 2 * kLargePage + 4096}) {
    auto* memory = static_cast<unsigned char*>(fnAllocateLarge(bytes));
    // The block is rounded up to whole pages: 2 × 2 MiB + 4096 becomes 3 pages, 6 MiB. The last
    // byte checked therefore lies past the requested length.
    const size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    EXPECT_TRUE(fnAdvisedLargePages(memory)) << bytes;
    EXPECT_TRUE(fnAdvisedLargePages(memory + whole - 1)) << bytes;
    fnFreeLarge(memory, bytes);
  }
  const size_t small = kLargePage - 1;
  auto* memory = static_cast<unsigned char*>(fnAllocateLarge(small));
  // One byte under a large page is a plain allocation, so its mapping must lack hg.
  EXPECT_FALSE(fnAdvisedLargePages(memory));
  fnFreeLarge(memory, small);
}
