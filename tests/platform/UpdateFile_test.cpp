#include "platform/UpdateFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> fnPattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
  return bytes;
}

ino_t fnInode(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

size_t fnEntries(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

// Each case: what the target held (nothing when absent), what is written, in
// pieces of `piece` bytes, and whether the target is then left as it was.
TEST(UpdateFile, ReplacesTheTargetOnlyWhenItsBytesDiffer) {
  const size_t big = (size_t{1} << 18) * 3 + 1000;  // several compare blocks
  std::vector<uint8_t> middle = fnPattern(big, 1);
  middle[big / 2] ^= 0x5A;
  std::vector<uint8_t> longer = fnPattern(big, 1);
  longer.push_back(7);
  std::vector<uint8_t> shorter = fnPattern(big, 1);
  shorter.resize(300000);
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> old;
    std::vector<uint8_t> written;
    size_t piece;
    bool leftAlone;
  } cases[] = {
      {"the same bytes", fnPattern(big, 1), fnPattern(big, 1), 4096, true},
      {"the same bytes in one piece", fnPattern(big, 1), fnPattern(big, 1), big, true},
      {"one byte changed in the middle", fnPattern(big, 1), middle, 65536, false},
      {"bytes added at the end", fnPattern(big, 1), longer, 65536, false},
      {"bytes cut from the end", fnPattern(big, 1), shorter, 4096, false},
      {"everything different", fnPattern(big, 1), fnPattern(5000, 9), 777, false},
      {"no target yet", std::nullopt, fnPattern(5000, 3), 1000, false},
      {"nothing written over a file", fnPattern(100, 2), {}, 1, false},
      {"nothing written over nothing", std::vector<uint8_t>{}, {}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CqScratchFolder scratch;
    const fs::path folder = scratch / "store";
    fs::create_directories(folder);
    const fs::path target = folder / "User.dat";
    if (c.old) ASSERT_TRUE(fnWriteFileAtomic(target, *c.old));
    const ino_t before = fnInode(target);
    {
      CqUpdateFile file(target);
      for (size_t at = 0; at < c.written.size(); at += c.piece)
        file.fnWrite(c.written.data() + at, std::min(c.piece, c.written.size() - at));
      EXPECT_EQ(file.fnGetLength(), c.written.size());
      ASSERT_TRUE(file.fnCommit());
    }
    EXPECT_EQ(fnReadWholeFile(target), c.written);
    if (c.leftAlone) EXPECT_EQ(fnInode(target), before);
    else if (c.old) EXPECT_NE(fnInode(target), before);
    EXPECT_EQ(fnEntries(folder), 1u);  // no new file left beside it
  }
}

TEST(UpdateFile, AnUncommittedFileLeavesTheTargetAndNothingElse) {
  CqScratchFolder scratch;
  const fs::path folder = scratch / "store";
  fs::create_directories(folder);
  const fs::path target = folder / "Bookshelf.dat";
  const std::vector<uint8_t> old = fnPattern(400000, 4);
  ASSERT_TRUE(fnWriteFileAtomic(target, old));
  {
    CqUpdateFile file(target);
    const std::vector<uint8_t> other = fnPattern(300000, 5);
    file.fnWrite(other.data(), other.size());
    EXPECT_TRUE(file.fnDiffers());
    // Written in order only: no going back, no reading.
    EXPECT_THROW(file.fnSeek(0, CqFile::begin), CqFileException);
    uint8_t byte = 0;
    EXPECT_THROW(file.fnRead(&byte, 1), CqFileException);
  }
  EXPECT_EQ(fnReadWholeFile(target), old);
  EXPECT_EQ(fnEntries(folder), 1u);
}

// The target compared against is the file opened at the start: when the
// path names another file at commit (replaced or removed meanwhile), the
// caller's bytes are written all the same; when that file was written in
// place meanwhile, the bytes compared are gone and the save says so.
TEST(UpdateFile, TheTargetMustStillBeTheFileComparedAgainst) {
  const std::vector<uint8_t> bytes = fnPattern(300000, 6);
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> meanwhile;
    std::optional<std::vector<uint8_t>> expected;  // nothing: the save fails
  } cases[] = {
      {"replaced by another file", [](const fs::path& t) { ASSERT_TRUE(fnWriteFileAtomic(t, fnPattern(1000, 8))); },
       bytes},
      {"removed", [](const fs::path& t) { fs::remove(t); }, bytes},
      {"written in place", [](const fs::path& t) {
         std::vector<uint8_t> edited = fnPattern(300000, 6);
         edited[10] ^= 1;
         CqFile file(t, CqFile::modeWrite);
         file.fnWrite(edited.data(), edited.size());
       }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CqScratchFolder scratch;
    const fs::path target = scratch / "User.dat";
    ASSERT_TRUE(fnWriteFileAtomic(target, bytes));
    // Written long ago: a write in place shows in its time, whatever the
    // clock's step.
    fnBackdateTestFile(target);
    CqUpdateFile file(target);
    file.fnWrite(bytes.data(), bytes.size());
    EXPECT_FALSE(file.fnDiffers());
    c.meanwhile(target);
    const auto before = fnReadWholeFile(target);
    if (c.expected) {
      ASSERT_TRUE(file.fnCommit());
      EXPECT_EQ(fnReadWholeFile(target), *c.expected);
    } else {
      EXPECT_FALSE(file.fnCommit());
      EXPECT_EQ(file.fnGetError(), EBUSY);
      EXPECT_EQ(fnReadWholeFile(target), before);  // the other writer's bytes stay
    }
  }
}

// A failure is reported as what it is, not as a full disk.
TEST(UpdateFile, FailuresCarryTheirOwnCause) {
  CqScratchFolder scratch;
  const fs::path target = scratch / "User.dat";
  const std::vector<uint8_t> bytes = fnPattern(200000, 9);
  {
    // The file size limit: writes past it fail with EFBIG.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<CqFileException> error;
    try {
      CqUpdateFile file(target);
      file.fnWrite(bytes.data(), bytes.size());
    } catch (const CqFileException& e) {
      error = e;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->m_lOsError, EFBIG);
    EXPECT_NE(error->m_cause, CqFileException::diskFull);
    EXPECT_FALSE(fs::exists(target));
  }
  // A folder where the file belongs: the rename is refused as such.
  fs::create_directory(target);
  CqUpdateFile file(target);
  file.fnWrite(bytes.data(), bytes.size());
  try {
    file.fnCommitOrThrow();
    ADD_FAILURE() << "committed over a folder";
  } catch (const CqFileException& e) {
    EXPECT_EQ(e.m_lOsError, EISDIR);
    EXPECT_EQ(e.m_cause, CqFileException::accessDenied);
  }
  EXPECT_TRUE(fs::is_directory(target));
}
