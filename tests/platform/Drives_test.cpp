// Drives read from a mount table the test writes in the kernel's place, and
// the notices the watcher posts as that table changes.
#include "platform/Drives.h"

#include <gtest/gtest.h>

#include "AudioPeers.h"
#include "ScratchFolder.h"
#include "Waiting.h"
#include "platform/EventLoop.h"

namespace fs = std::filesystem;

namespace {

// Collects the volume notices a window gets.
class CqNoticeWnd : public CqWnd {
 public:
  // Each notice in the order it came: the wParam, which is the event kind compared with
  // DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE below, and the volume's root.
  std::vector<std::pair<uint32_t, fs::path>> m_notices;

 protected:
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == WM_DEVICECHANGE) {
      // lParam carries a pointer to the volume broadcast; a null one is kept as an empty path, so
      // such a notice still shows up in the list.
      const auto* volume = reinterpret_cast<const CqDevBroadcastVolume*>(lParam);
      m_notices.emplace_back(uint32_t(wParam), volume ? volume->m_root : fs::path());
      // Returning 1 ends the message here instead of passing it on to the base window procedure.
      return 1;
    }
    return CqWnd::WindowProc(message, wParam, lParam);
  }
};

// Replaces the table as a mounting program would: a new file renamed over.
void fnWriteTable(const fs::path& table, std::string_view text) {
  // The rename makes the new table appear in one step, so a reader sees the old text or the whole
  // new one, never a half-written file.
  fnWriteTestFile(table.string() + ".new", text);
  fs::rename(table.string() + ".new", table);
}

}  // namespace

TEST(Drives, MountTableLinesThatAreDrives) {
  CqScopedSetting media("TAMSO_MEDIA_FOLDERS", "/media:/run/media/");
  // The root and a media folder's subfolders are drives; proc, a media folder itself, a name that
  // only starts like one, a relative path, a short line and a comment are not; \040 becomes a
  // space, .. is folded away, \000 stays as written.
  struct Case {
    const char* line;
    const char* root;  // nullptr: no drive
  } cases[] = {
      {"/dev/sdb1 /media/user/READER vfat rw,nosuid 0 0", "/media/user/READER"},
      {"/dev/sda2 / ext4 rw 0 0", "/"},
      {"proc /proc proc rw 0 0", nullptr},
      {"tmpfs /run/media/u/STICK tmpfs rw 0 0", "/run/media/u/STICK"},
      {"tmpfs /run/media tmpfs rw 0 0", nullptr},        // the folder itself
      {"tmpfs /mediafiles tmpfs rw 0 0", nullptr},       // only a prefix of the name
      {"/dev/sdc1 /media/My\\040Reader vfat rw 0 0", "/media/My Reader"},
      {"/dev/sdc1 relative vfat rw 0 0", nullptr},
      {"/dev/sdc1", nullptr},
      {"# /dev/sdd1 /media/x vfat", nullptr},
      {"/dev/sdc1 /media/a/../b vfat rw 0 0", "/media/b"},
      {"/dev/sdc1 /media/bad\\000name vfat rw 0 0", "/media/bad\\000name"},
  };
  for (const Case& c : cases) {
    const auto drives = fnParseMountTable(c.line);
    if (!c.root) {
      EXPECT_TRUE(drives.empty()) << c.line;
    } else {
      // ASSERT rather than EXPECT, so drives[0] is never read from a list of the wrong size.
      ASSERT_EQ(drives.size(), 1u) << c.line;
      EXPECT_EQ(drives[0].m_root, fs::path(c.root)) << c.line;
    }
  }
  // A mount point mounted again counts once, at its last place.
  const auto drives = fnParseMountTable(
      "/dev/sdb1 /media/a vfat rw 0 0\n/dev/sdc1 /media/b vfat rw 0 0\n/dev/sdd1 /media/a ext4 rw 0 0");
  // /media/a is on the first and third lines: it counts once, after /media/b, with the third
  // line's source.
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].m_root, "/media/b");
  EXPECT_EQ(drives[1].m_strSource, "/dev/sdd1");
}

TEST(Drives, TheWatcherPostsArrivalsAndRemovals) {
  CqScratchFolder scratch;
  const fs::path table = scratch / "mounts";
  const fs::path media = scratch / "media";
  CqScopedSetting tableSetting("TAMSO_MOUNT_TABLE", table.string());
  CqScopedSetting mediaSetting("TAMSO_MEDIA_FOLDERS", media.string());
  const std::string base = "proc /proc proc rw 0 0\n";
  const std::string stick = "tmpfs " + (media / "STICK").string() + " vfat rw 0 0\n";
  const std::string reader = "/dev/sdb1 " + (media / "READER").string() + " vfat rw 0 0\n";
  // STICK is in the table before the watcher is made, so it is the starting state and brings no
  // arrival.
  fnWriteTable(table, base + stick);

  CqNoticeWnd wnd;
  ASSERT_TRUE(wnd.fnCreate(u"notices", 0, CqRect{0, 0, 10, 10}));
  CqDriveWatcher watcher(wnd.fnGetSafeHwnd());
  ASSERT_EQ(fnGetDrives().size(), 1u);

  // Pumps until count notices have come, then pumps whatever is still waiting, so a notice beyond
  // the count would also reach the final comparison.
  const auto waitFor = [&](size_t count) {
    EXPECT_TRUE(fnPumpUntil([&] { return wnd.m_notices.size() >= count; }));
    CqEventLoop::fnGet().fnPumpWaiting();
  };
  // READER joins while STICK stays: one arrival.
  fnWriteTable(table, base + stick + reader);
  waitFor(1);
  // STICK leaves while READER stays: one removal.
  fnWriteTable(table, base + reader);
  waitFor(2);
  watcher.fnCheckNow();  // nothing new: no notice
  CqEventLoop::fnGet().fnPumpWaiting();
  const std::vector<std::pair<uint32_t, fs::path>> expected{{DBT_DEVICEARRIVAL, media / "READER"},
                                                           {DBT_DEVICEREMOVECOMPLETE, media / "STICK"}};
  EXPECT_EQ(wnd.m_notices, expected);
}
