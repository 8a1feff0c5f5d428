/*
 * Checks a registry-style store of keys and typed values (strings, 32-bit numbers, byte blobs)
 * kept in registry.dat under the state folder. Keys are opened or created under separate roots by
 * backslash paths, and every name matches without regard to case. Child processes made with fork
 * write to the same store, so it has to be re-read and updated under a lock rather than held per
 * process. A store that fails to parse is moved aside before a new one is written. A store that
 * cannot be opened at all is left untouched.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScratchFolder.h"
#include "platform/Folders.h"

namespace {

// Runs `body` in a child process; true when it reported success.
template <class F>
pid_t fnStartChild(F body) {
  // The child leaves through _exit, so atexit handlers and the test framework's teardown never run
  // in it. A failed fork returns -1, which fnChildSucceeded rejects.
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  return pid;
}

// Only a normal exit with status 0 counts. A killed child, or a waitpid that does not reap this
// pid, reads as failure.
bool fnChildSucceeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(Registry, KeysAndValuesReadBackAsWrittenWithNamesInAnyCase) {
  CqScratchFolder scratch;
  CqRegKey key;
  // fnOpen never creates, so the path is absent here. The fnCreate below makes every missing
  // component of the deeper path at once.
  EXPECT_FALSE(key.fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer"));
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\BHOFilePath"));
  ASSERT_TRUE(key.fnSetString(u"Path", u"/home/u/Books/a b.tmb"));
  // An empty name is an ordinary value name, read back below, not a missing one.
  ASSERT_TRUE(key.fnSetString(u"", u"default"));
  ASSERT_TRUE(key.fnSetDword(u"Count", 0xFFFFFFFF));
  ASSERT_TRUE(key.fnSetBinary(u"Blob", {0, 1, 0xFE, 0xFF}));
  // A blob of zero bytes is stored and later reads as an empty vector, not as missing.
  ASSERT_TRUE(key.fnSetBinary(u"Empty", {}));

  CqRegKey read;
  // Every component is spelled in a different case than at creation, yet the same key opens.
  ASSERT_TRUE(read.fnOpen(HKEY_CURRENT_USER, u"software\\VELLORA\\tamsoviewer\\bhofilepath"));
  EXPECT_EQ(read.fnQueryString(u"PATH"), u"/home/u/Books/a b.tmb");
  EXPECT_EQ(read.fnQueryString(u""), u"default");
  EXPECT_EQ(read.fnQueryDword(u"count"), 0xFFFFFFFFu);
  EXPECT_EQ(read.fnQueryBinary(u"Blob"), (std::vector<uint8_t>{0, 1, 0xFE, 0xFF}));
  EXPECT_EQ(read.fnQueryBinary(u"Empty"), std::vector<uint8_t>{});
  EXPECT_EQ(read.fnQueryType(u"Count"), REG_DWORD);
  // Missing values and values of another type read as missing.
  EXPECT_FALSE(read.fnQueryString(u"Missing"));
  // Reading a value through a getter of another type gives an empty result, just as a missing name
  // does.
  EXPECT_FALSE(read.fnQueryString(u"Count"));
  EXPECT_FALSE(read.fnQueryDword(u"Path"));
  EXPECT_FALSE(read.fnQueryType(u"Missing"));

  // Setting again replaces, whatever the type was, and keeps the first spelling.
  ASSERT_TRUE(read.fnSetDword(u"PATH", 7));
  EXPECT_EQ(key.fnQueryDword(u"Path"), 7u);
  // Values list in the order first written. Replacing Path with a number kept its original
  // spelling and place, and Empty is listed though it holds zero bytes.
  EXPECT_EQ(key.fnEnumValues(), (std::vector<std::u16string>{u"Path", u"", u"Count", u"Blob", u"Empty"}));
  // Deletion matches case-insensitively, and a second delete of the same name reports false.
  EXPECT_TRUE(key.fnDeleteValue(u"blob"));
  EXPECT_FALSE(key.fnDeleteValue(u"blob"));
  EXPECT_FALSE(key.fnQueryBinary(u"Blob"));

  // The roots are apart.
  CqRegKey other;
  // Nothing created under the current user exists under the local machine root, and the classes
  // root's key below is likewise absent from the current user.
  EXPECT_FALSE(other.fnOpen(HKEY_LOCAL_MACHINE, u"Software\\Vellora\\TamsoViewer"));
  ASSERT_TRUE(other.fnCreate(HKEY_CLASSES_ROOT, u"http\\shell\\open\\command"));
  ASSERT_TRUE(other.fnSetString(u"", u"\"/usr/bin/browser\" \"%1\""));
  EXPECT_FALSE(CqRegKey().fnOpen(HKEY_CURRENT_USER, u"http"));
  CqRegKey root;
  // An empty path opens the root itself. Only http shows under it, since the current user's
  // Software tree stays apart.
  ASSERT_TRUE(root.fnOpen(HKEY_CLASSES_ROOT, u""));
  EXPECT_EQ(root.fnEnumSubKeys(), std::vector<std::u16string>{u"http"});

  // The store holds the account records: no other user may read it.
  struct stat st {};
  // The mask keeps the group and other permission bits, and all of them must be clear.
  ASSERT_EQ(stat(fnGetStateFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(Registry, EveryTextSurvivesTheStore) {
  CqScratchFolder scratch;
  // Each text is both the value and part of the value's name. The length argument of 10 keeps the
  // NUL and what follows it, and the control characters, CJK and unpaired surrogate must all come
  // back unchanged.
  const std::u16string texts[] = {
      u"",
      u"plain",
      u"with space and %percent% and =equals",
      u"line\nbreak\ttab\r",
      u"\u8cc7\u6599\u8f49\u63db\u4e2d",  // CJK
      std::u16string(u"nul\0inside", 10),
      std::u16string(1, char16_t(0xD800)) + u"lone surrogate",
  };
  CqRegKey key;
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\IDInfo"));
  for (size_t i = 0; i < std::size(texts); ++i) {
    const std::u16string name = u"name " + texts[i];
    ASSERT_TRUE(key.fnSetString(name, texts[i])) << i;
    EXPECT_EQ(key.fnQueryString(name), texts[i]) << i;
  }
  // One value per text shows that no two names were merged, for example by cutting at the NUL.
  EXPECT_EQ(key.fnEnumValues().size(), std::size(texts));
}

TEST(Registry, SubkeysEnumerateAndDeleteWithEverythingBelow) {
  CqScratchFolder scratch;
  CqRegKey base;
  ASSERT_TRUE(base.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer"));
  // Creating MuteOTPInfo\Deep\Deeper also makes MuteOTPInfo and Deep, so it counts as a single
  // subkey of the base.
  for (auto sub : {u"OTPInfo", u"IDInfo", u"MuteOTPInfo\\Deep\\Deeper", u"Path"}) {
    CqRegKey k;
    ASSERT_TRUE(k.fnCreate(HKEY_CURRENT_USER, std::u16string(u"Software\\Vellora\\TamsoViewer\\") + sub));
    ASSERT_TRUE(k.fnSetString(u"v", u"x"));
  }
  // Subkeys come back sorted by name, not in creation order as values do.
  EXPECT_EQ(base.fnEnumSubKeys(), (std::vector<std::u16string>{u"IDInfo", u"MuteOTPInfo", u"OTPInfo", u"Path"}));
  CqRegKey deep;
  ASSERT_TRUE(deep.fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\MuteOTPInfo\\Deep"));
  // Deletion is case-insensitive and takes Deep and Deeper with it, so the second call finds
  // nothing.
  EXPECT_TRUE(base.fnDeleteSubKey(u"muteotpinfo"));
  EXPECT_FALSE(base.fnDeleteSubKey(u"MuteOTPInfo"));
  EXPECT_EQ(base.fnEnumSubKeys(), (std::vector<std::u16string>{u"IDInfo", u"OTPInfo", u"Path"}));
  // A handle on a key that was deleted fails from then on.
  EXPECT_FALSE(deep.fnSetString(u"v", u"y"));
  EXPECT_FALSE(deep.fnQueryString(u"v"));
  EXPECT_FALSE(CqRegKey().fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\MuteOTPInfo\\Deep\\Deeper"));
  // A component longer than a key name may be is refused.
  EXPECT_FALSE(CqRegKey().fnCreate(HKEY_CURRENT_USER, std::u16string(256, u'k')));
}

TEST(Registry, ASecondProcessSeesWhatTheFirstWroteAndConcurrentWritersLoseNothing) {
  CqScratchFolder scratch;
  // The child writes through its own handle and exits. The parent opens the key only afterwards,
  // so the value can only have come through the store file.
  const pid_t writer = fnStartChild([] {
    CqRegKey key;
    return key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\BHOFilePath") &&
           key.fnSetString(u"Path", u"/books/from child.tmb");
  });
  ASSERT_TRUE(fnChildSucceeded(writer));
  CqRegKey key;
  ASSERT_TRUE(key.fnOpen(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\BHOFilePath"));
  EXPECT_EQ(key.fnQueryString(u"Path"), u"/books/from child.tmb");

  constexpr int kEach = 40;
  // Returns a child body that writes kEach numbers named by tag and index: for example, tag b and
  // i = 39 give the name b39 with the value 39.
  auto writeMany = [](char16_t tag) {
    return [tag] {
      CqRegKey k;
      if (!k.fnCreate(HKEY_CURRENT_USER, u"Software\\Race")) return false;
      for (int i = 0; i < kEach; ++i) {
        std::u16string name(1, tag);
        for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
        if (!k.fnSetDword(name, static_cast<uint32_t>(i))) return false;
      }
      return true;
    };
  };
  // Both children run at the same time. Finding 2 × 40 = 80 values afterwards shows that neither
  // read-modify-write of the store dropped the other's entries.
  const pid_t a = fnStartChild(writeMany(u'a'));
  const pid_t b = fnStartChild(writeMany(u'b'));
  ASSERT_TRUE(fnChildSucceeded(a));
  ASSERT_TRUE(fnChildSucceeded(b));
  CqRegKey race;
  ASSERT_TRUE(race.fnOpen(HKEY_CURRENT_USER, u"Software\\Race"));
  EXPECT_EQ(race.fnEnumValues().size(), 2u * kEach);
  EXPECT_EQ(race.fnQueryDword(u"b39"), 39u);
}

TEST(Registry, ADamagedStoreIsSetAsideNotOverwritten) {
  CqScratchFolder scratch;
  const auto store = fnGetStateFolder() / "registry.dat";
  // A header line followed by lines that do not parse.
  const std::string junk = "TamsoRegistry 1\nkey HKCU =Software\nsz =Path not-a-field\ngarbage\n";
  fnWriteTestFile(store, junk);
  CqRegKey key;
  // The damaged store yields no keys, not even the Software key it names.
  EXPECT_FALSE(key.fnOpen(HKEY_CURRENT_USER, u"Software"));
  // The first write after the damage is found moves the old bytes, unchanged, to
  // registry.dat.damaged and starts a fresh store.
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora"));
  ASSERT_TRUE(key.fnSetString(u"Path", u"new"));
  EXPECT_EQ(fnReadTestFile(fnGetStateFolder() / "registry.dat.damaged"), junk);
  EXPECT_EQ(key.fnQueryString(u"Path"), u"new");
  // A store cut short (no final line break) is damaged too, and kept beside
  // the first one.
  std::string text = fnReadTestFile(store);
  fnWriteTestFile(store, text.substr(0, text.size() - 1));
  EXPECT_FALSE(key.fnQueryString(u"Path"));
  // The second damaged copy takes the suffix -2, so the first is not overwritten.
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora"));
  EXPECT_EQ(fnReadTestFile(fnGetStateFolder() / "registry.dat.damaged"), junk);
  EXPECT_EQ(fnReadTestFile(fnGetStateFolder() / "registry.dat.damaged-2"), text.substr(0, text.size() - 1));
}

TEST(Registry, AStoreThatCannotBeReadNowIsNeitherSetAsideNorOverwritten) {
  CqScratchFolder scratch;
  CqRegKey key;
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer\\OTPInfo"));
  ASSERT_TRUE(key.fnSetString(u"book", u"record"));
  const auto store = fnGetStateFolder() / "registry.dat";
  const std::string before = fnReadTestFile(store);
  // No descriptor left to open it with, for a moment: the limit is lowered
  // and every descriptor below it taken but one, for the lock file.
  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int probe = open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(probe) + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
  ASSERT_FALSE(held.empty());
  close(held.back());
  held.pop_back();
  // With a single descriptor free the store cannot be read, so the write fails.
  const bool written = key.fnSetString(u"other", u"x");
  // The limit and descriptors are restored before any check, so a failure below does not starve
  // the rest of the run.
  for (int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(written);
  // The store keeps its bytes, nothing is set aside as damaged, and the earlier value still reads.
  EXPECT_EQ(fnReadTestFile(store), before);
  EXPECT_FALSE(std::filesystem::exists(fnGetStateFolder() / "registry.dat.damaged"));
  EXPECT_EQ(key.fnQueryString(u"book"), u"record");
}
