/*
 * Tests a memory policy that keeps a byte budget for blocks held in RAM, counts the bytes in use,
 * and places any block that would exceed the budget in a swap file on an enabled scratch disk.
 * Settings come from a "Rmq.cfg" text file that fnSerialize(true) loads and fnSerialize(false)
 * writes; the budget is recomputed from the percentage only at a load. Blocks come either from
 * CqVMBlock, which frees itself, or from the fnAllocVMBuf/fnFreeVMBuf pair, which report the file
 * descriptor, mapping and path through out-parameters. Each test opens a CqScratchFolder before
 * any policy, and the checks that count entries in fnGetTempFolder() assume that folder holds only
 * what the test made.
 */
#include "corekit/VMPolicy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../corekit/VMBuf.h"
#include "ScratchFolder.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

// A policy whose budget a test can set directly.
class CqTestPolicy : public CqVMPolicy {
 public:
  // Writes the budget field directly, without the percentage recompute a load does, so a test can
  // set an exact threshold such as 1 MiB or zero.
  void fnSetBudget(uint32_t bytes) { m_nMemBudget = bytes; }
};

// Disk paths are held as text ending in a slash, so disk 0's expected value is the temp folder's
// path plus "/".
std::string fnTempText() { return fnGetTempFolder().string() + "/"; }

int fnCountFiles(const fs::path& folder) {
  int n = 0;
  std::error_code ec;
  // The error_code overload means a missing or unreadable folder counts as 0 instead of throwing;
  // iteration stops at the first error.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

void fnWriteConfig(const CqScratchFolder& scratch, std::string_view text) {
  // The policy's load reads the file at this place under the scratch folder, inside a "windows"
  // subfolder.
  fnWriteTestFile(scratch / "windows" / "Rmq.cfg", text);
}

// A fresh policy has only disk 0 (the temp folder) set and enabled, a 100 percent usage that is
// not enabled, nothing in use, and the whole physical memory as its budget.
TEST(VMPolicy, DefaultsOfAFreshPolicy) {
  CqScratchFolder scratch;
  CqVMPolicy policy;
  EXPECT_EQ(policy.fnGetDisk(0), fnTempText());
  EXPECT_TRUE(policy.fnIsDiskEnabled(0));
  for (unsigned i = 1; i < 4; ++i) {
    EXPECT_EQ(policy.fnGetDisk(i), "");
    EXPECT_FALSE(policy.fnIsDiskEnabled(i));
  }
  EXPECT_EQ(policy.fnGetMemUsage(), 100u);
  EXPECT_FALSE(policy.fnIsMemEnabled());
  EXPECT_EQ(policy.fnGetMemUsed(), 0u);
  // The budget is the physical memory, saturated rather than wrapped.
  const uint64_t phys = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  // For example, 16 GiB of physical memory exceeds UINT32_MAX, so the budget expected is
  // 4294967295 and not the wrapped low 32 bits.
  EXPECT_EQ(policy.fnGetMemBudget(), phys > UINT32_MAX ? UINT32_MAX : phys);
  EXPECT_NE(policy.fnGetMemBudget(), 0u);
  // Indexes beyond the four disks are ignored.
  EXPECT_EQ(policy.fnGetDisk(4), "");
  // Out-of-range indexes, 4 and 7 here, give an empty path and false instead of failing.
  EXPECT_FALSE(policy.fnIsDiskEnabled(7));
}

TEST(VMPolicy, MovesToASwapFileWhenTheBudgetIsSpentAndBack) {
  CqScratchFolder scratch;
  CqTestPolicy policy;
  // With a 1048576-byte budget, one 614400-byte block fits, but a second would bring the total to
  // 1228800, so it goes to disk.
  policy.fnSetBudget(1 << 20);
  const unsigned long size = 600 * 1024;

  CqVMBlock first(policy, size);
  EXPECT_FALSE(first.fnIsSwapped());
  EXPECT_TRUE(first.fnGetPath().empty());
  EXPECT_EQ(policy.fnGetMemUsed(), size);

  CqVMBlock second(policy, size);
  ASSERT_TRUE(second.fnIsSwapped());
  const fs::path swap = second.fnGetPath();
  EXPECT_EQ(swap.parent_path(), fnGetTempFolder());
  // Swap files are named "~qd…" with a ".tmp" extension in the first enabled disk's folder;
  // fnDeleteVMFiles relies on that pattern.
  EXPECT_EQ(swap.filename().string().rfind("~qd", 0), 0u);
  EXPECT_EQ(swap.extension(), ".tmp");
  struct stat st;
  // lstat rather than stat, so a symlink in place of the file would fail the S_ISREG check.
  ASSERT_EQ(lstat(swap.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<unsigned long>(st.st_size), size);
  // The count stays at 614400 because a block sent to a file does not count against RAM.
  EXPECT_EQ(policy.fnGetMemUsed(), size);  // swap blocks do not count

  // Both blocks are usable memory.
  std::memset(first.fnGetData(), 0xAB, size);
  std::memset(second.fnGetData(), 0xCD, size);
  EXPECT_EQ(static_cast<uint8_t*>(second.fnGetData())[size - 1], 0xCD);

  first.fnFree();
  EXPECT_EQ(policy.fnGetMemUsed(), 0u);
  // After first is freed the count is back to 0, so 614400 fits the budget again and the block
  // stays in memory.
  CqVMBlock third(policy, size);
  EXPECT_FALSE(third.fnIsSwapped());  // back in memory

  second.fnFree();
  // Freeing a swapped block removes its file and clears the path that the block reports.
  EXPECT_FALSE(fs::exists(swap));
  EXPECT_TRUE(second.fnGetPath().empty());
}

TEST(VMPolicy, UsedMemoryIsCountedAcrossThreads) {
  CqScratchFolder scratch;
  CqTestPolicy policy;
  // Four threads each make and drop 200 one-page blocks against an eight-page budget. A zero count
  // and an empty temp folder afterwards show that every consume is matched by a release and that
  // every swap file that was made was also removed.
  policy.fnSetBudget(8 * 4096);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&policy] {
      for (int i = 0; i < 200; ++i) {
        CqVMBlock block(policy, 4096);
        static_cast<char*>(block.fnGetData())[0] = 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(policy.fnGetMemUsed(), 0u);
  EXPECT_EQ(fnCountFiles(fnGetTempFolder()), 0);
  // The counter saturates instead of wrapping.
  policy.fnConsumeRAM(UINT32_MAX - 10);
  // UINT32_MAX - 10 plus 100 would wrap to 89; the counter stops at UINT32_MAX instead.
  policy.fnConsumeRAM(100);
  EXPECT_EQ(policy.fnGetMemUsed(), UINT32_MAX);
  // Releasing more than is in use floors the count at 0 instead of wrapping below it.
  policy.fnReleaseRAM(~0ul);
  EXPECT_EQ(policy.fnGetMemUsed(), 0u);
}

TEST(VMPolicy, ZeroPercentSendsEveryBlockToDisk) {
  CqScratchFolder scratch;
  // MemPercent=0 together with MemEnabled=1 makes the budget 0 at the load, so every block has to
  // go to a file.
  fnWriteConfig(scratch, "[VMPolicy]\nMemEnabled=1\nMemPercent=0\n");
  CqVMPolicy policy;
  policy.fnSerialize(true);
  EXPECT_EQ(policy.fnGetMemBudget(), 0u);
  int file = -1;
  void* mapping = nullptr;
  std::string path;
  void* block = fnAllocVMBuf(policy, 4096, file, mapping, path);
  EXPECT_NE(file, -1);
  EXPECT_NE(mapping, nullptr);
  EXPECT_EQ(fs::path(path).parent_path(), fnGetTempFolder());
  EXPECT_EQ(fnCountFiles(fnGetTempFolder()), 1);
  // Freeing resets all three out-parameters to their empty values (-1, nullptr, empty text) and
  // deletes the file.
  fnFreeVMBuf(policy, block, 4096, file, mapping, path);
  EXPECT_EQ(file, -1);
  EXPECT_EQ(mapping, nullptr);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(fnCountFiles(fnGetTempFolder()), 0);
}

TEST(VMPolicy, CreatesAMissingScratchFolderWhenFirstChosen) {
  CqScratchFolder scratch;
  const fs::path folder = scratch / "scratch2";
  // Config keys number disks from 1, while the API numbers them from 0. ScratchFlag1=0 disables
  // disk 0, so disk 1 (ScratchPath2) is the only place left.
  fnWriteConfig(scratch, "[VMPolicy]\nScratchFlag1=0\nScratchFlag2=1\nScratchPath2=" + folder.string() +
                             "\nMemEnabled=1\nMemPercent=0\n");
  CqVMPolicy policy;
  policy.fnSerialize(true);
  EXPECT_FALSE(policy.fnIsDiskEnabled(0));
  EXPECT_EQ(policy.fnGetDisk(1), folder.string() + "/");
  // Loading the path does not create the folder; it is created only when a block first needs it,
  // with mode 0700.
  EXPECT_FALSE(fs::exists(folder));
  CqVMBlock block(policy, 1000);
  EXPECT_EQ(fs::path(block.fnGetPath()).parent_path(), folder);
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(VMPolicy, NoPlaceThrowsAndLeavesNothingOnDisk) {
  CqScratchFolder scratch;
  CqTestPolicy policy;
  policy.fnSetBudget(100);
  // With a 100-byte budget and the only disk disabled, a 101-byte block has nowhere to go.
  policy.fnEnableDisk(0, false);
  int file = 5;
  void* mapping = &file;
  std::string path = "stale";
  // Even after a throw, the stale out-parameters (5, a pointer, "stale") are reset and no file is
  // left behind.
  EXPECT_THROW(fnAllocVMBuf(policy, 101, file, mapping, path), CqMemoryException);
  EXPECT_EQ(file, -1);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(fnCountFiles(fnGetTempFolder()), 0);
  EXPECT_EQ(policy.fnGetMemUsed(), 0u);

  // A block larger than the free space of every disk also has no place.
  policy.fnEnableDisk(0, true);
  // ~0ul >> 2 is larger than the free space of any disk, so enabling the temp disk again still
  // gives no place.
  EXPECT_THROW(fnAllocVMBuf(policy, ~0ul >> 2, file, mapping, path), CqMemoryException);
  EXPECT_EQ(fnCountFiles(fnGetTempFolder()), 0);
}

TEST(VMPolicy, PercentageTakesEffectAtTheNextLoad) {
  CqScratchFolder scratch;
  CqVMPolicy policy;
  const uint32_t before = policy.fnGetMemBudget();
  policy.fnSetMemUsage(0);
  // Setting the percentage and the enable flag alone does not recompute the budget, so a 4096-byte
  // block still fits in memory.
  policy.fnEnableMemUsage(true);
  EXPECT_EQ(policy.fnGetMemBudget(), before);
  {
    CqVMBlock block(policy, 4096);
    EXPECT_FALSE(block.fnIsSwapped());
  }
  // The load keeps what the (missing) file does not say and recomputes.
  policy.fnSerialize(true);
  EXPECT_EQ(policy.fnGetMemBudget(), 0u);
  CqVMBlock block(policy, 4096);
  EXPECT_TRUE(block.fnIsSwapped());
}

TEST(VMPolicy, LoadsMissingPartialAndMalformedFiles) {
  struct Case {
    const char* name;
    std::string text;
    bool disk1;
    const char* path2;
    bool disk2, disk3;
    uint32_t percent;
    bool memEnabled;
  };
  // A flag counts as enabled only when it is 1: ScratchFlag1=2 and ScratchFlag1=x both disable
  // disk 0. A flag of 1 with an empty path (ScratchPath3=) leaves the disk disabled. Text where a
  // number is expected reads as 0, and MemPercent=-5 also gives 0. The "garbage" text is built
  // with an explicit length of 33, so its embedded NUL and the bytes after it reach the file.
  // Paths that are relative or 301 characters long are refused and leave that disk empty.
  const Case cases[] = {
      {"missing", "", true, "", false, false, 100, false},
      {"partial", "[VMPolicy]\nMemPercent=50\n", true, "", false, false, 50, false},
      {"other sections only", "[DispProp]\nGammaVal=90\n", true, "", false, false, 100, false},
      {"flags", "[VMPolicy]\nScratchFlag1=2\nScratchFlag2=1\nScratchPath2=/srv/swap\nScratchFlag3=1\nScratchPath3=\n",
       false, "/srv/swap/", true, false, 100, false},
      {"relative path refused", "[VMPolicy]\nScratchFlag2=1\nScratchPath2=swap\n", true, "", false, false, 100, false},
      {"not numbers", "[VMPolicy]\nMemPercent=abc\nMemEnabled=yes\nScratchFlag1=x\n", false, "", false, false, 0, false},
      {"garbage", std::string("\xff\xfe\x00[VMP\n==\n[VMPolicy\nMemEnabled\n\x01\x02=3\n", 33), true, "", false, false,
       100, false},
      {"long path", "[VMPolicy]\nScratchFlag2=1\nScratchPath2=/" + std::string(300, 'a') + "\n", true, "", false, false,
       100, false},
      {"negative", "[VMPolicy]\nMemPercent=-5\nMemEnabled=1\n", true, "", false, false, 0, true},
  };
  for (const auto& c : cases) {
    CqScratchFolder scratch;
    if (!c.text.empty()) fnWriteConfig(scratch, c.text);
    CqVMPolicy policy;
    // A load reports success even when the file is missing, holds only other sections, or cannot
    // be parsed.
    EXPECT_TRUE(policy.fnSerialize(true)) << c.name;
    EXPECT_EQ(policy.fnIsDiskEnabled(0), c.disk1) << c.name;
    // Disk 0's path stays the temp folder whatever the file says.
    EXPECT_EQ(policy.fnGetDisk(0), fnTempText()) << c.name;
    EXPECT_EQ(policy.fnGetDisk(1), c.path2) << c.name;
    EXPECT_EQ(policy.fnIsDiskEnabled(1), c.disk2) << c.name;
    EXPECT_EQ(policy.fnIsDiskEnabled(2), c.disk3) << c.name;
    EXPECT_EQ(policy.fnGetMemUsage(), c.percent) << c.name;
    EXPECT_EQ(policy.fnIsMemEnabled(), c.memEnabled) << c.name;
  }
}

TEST(VMPolicy, SavesAndLoadsBack) {
  CqScratchFolder scratch;
  CqVMPolicy policy;
  EXPECT_TRUE(policy.fnSetDisk(2, (scratch / "d3").c_str()));
  policy.fnEnableDisk(2, true);
  EXPECT_FALSE(policy.fnSetDisk(3, "relative"));
  // fnSetDisk refuses relative paths and a 256-character path, returns false, and leaves the disk
  // unset.
  EXPECT_FALSE(policy.fnSetDisk(3, ("/" + std::string(255, 'x')).c_str()));
  policy.fnSetMemUsage(40);
  policy.fnEnableMemUsage(true);
  // fnSerialize(false) writes the settings; a second policy then reads them back.
  ASSERT_TRUE(policy.fnSerialize(false));

  CqVMPolicy again;
  again.fnSerialize(true);
  EXPECT_EQ(again.fnGetDisk(2), (scratch / "d3").string() + "/");
  EXPECT_TRUE(again.fnIsDiskEnabled(2));
  EXPECT_FALSE(again.fnIsDiskEnabled(3));
  EXPECT_EQ(again.fnGetMemUsage(), 40u);
  EXPECT_TRUE(again.fnIsMemEnabled());
  const uint64_t phys = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  // The reloaded budget is 40 percent of physical memory, capped at UINT32_MAX; for 8 GiB that is
  // 3435973836 bytes.
  EXPECT_EQ(again.fnGetMemBudget(), std::min<uint64_t>(phys * 40 / 100, UINT32_MAX));

  // Clearing a disk disables it.
  again.fnSetDisk(2, "");
  EXPECT_FALSE(again.fnIsDiskEnabled(2));
  EXPECT_EQ(again.fnGetDisk(2), "");
}

TEST(VMPolicy, DeleteVMFilesRemovesOnlyLeftoverSwapFiles) {
  CqScratchFolder scratch;
  CqTestPolicy policy;
  policy.fnSetBudget(0);
  const fs::path temp = fnGetTempFolder();
  const fs::path other = scratch / "disk2";
  // Disk 1 is given a path but never enabled, and fnDeleteVMFiles still cleans its folder.
  policy.fnSetDisk(1, other.c_str());  // set but disabled: still cleaned
  fnWriteTestFile(temp / "~qd1A2B.tmp", "left");
  fnWriteTestFile(other / "~qdBEEF.tmp", "left");
  fnWriteTestFile(temp / "~qdnotes.tmp", "user");
  fnWriteTestFile(temp / "~qd12.txt", "user");
  fnWriteTestFile(temp / "other.tmp", "user");
  fnWriteTestFile(scratch / "outside" / "target", "precious");
  // A symlink and a directory with swap-like names, plus names with other extensions or non-hex
  // middles, must all survive cleaning, and so must the symlink's target outside the folder.
  fs::create_symlink(scratch / "outside" / "target", temp / "~qdCAFE.tmp");
  fs::create_directory(temp / "~qd0001.tmp");
  // A budget of 0 sends this block to a swap file that is live during the cleanup.
  CqVMBlock live(policy, 100);
  ASSERT_TRUE(live.fnIsSwapped());

  policy.fnDeleteVMFiles();
  EXPECT_FALSE(fs::exists(temp / "~qd1A2B.tmp"));
  EXPECT_FALSE(fs::exists(other / "~qdBEEF.tmp"));
  EXPECT_TRUE(fs::exists(temp / "~qdnotes.tmp"));
  EXPECT_TRUE(fs::exists(temp / "~qd12.txt"));
  EXPECT_TRUE(fs::exists(temp / "other.tmp"));
  EXPECT_TRUE(fs::is_symlink(temp / "~qdCAFE.tmp"));
  EXPECT_EQ(fnReadTestFile(scratch / "outside" / "target"), "precious");
  EXPECT_TRUE(fs::is_directory(temp / "~qd0001.tmp"));
  EXPECT_TRUE(fs::exists(live.fnGetPath()));  // held by this process
}

TEST(VMPolicyDeathTest, SwapFilesAreRemovedAtExit) {
  CqScratchFolder scratch;
  // The fast style runs the statement in a forked child. The static policy is destroyed at
  // std::exit, while the _Exit(3) path skips exit handlers and shows up as a wrong exit code.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path temp = fnGetTempFolder();
  EXPECT_EXIT(
      {
        static CqTestPolicy policy;
        policy.fnSetBudget(0);
        int file = -1;
        void* mapping = nullptr;
        std::string path;
        fnAllocVMBuf(policy, 8192, file, mapping, path);
        if (fnCountFiles(temp) != 1) std::_Exit(3);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The parent sees an empty temp folder after the child exits, even though the child never freed
  // its block.
  EXPECT_EQ(fnCountFiles(temp), 0);
}

TEST(VMPolicy, ProcessWidePolicyIsLoadedOnce) {
  CqScratchFolder scratch;
  CqVMPolicy* policy = q32GetVMPolicy();
  ASSERT_NE(policy, nullptr);
  // Repeated calls return the same process-wide policy object.
  EXPECT_EQ(q32GetVMPolicy(), policy);
  // This CqVMBlock constructor takes no policy argument; writing over fnGetSize() bytes checks
  // that the whole block is usable.
  CqVMBlock block(64 * 1024);
  std::memset(block.fnGetData(), 1, block.fnGetSize());
}

}  // namespace
