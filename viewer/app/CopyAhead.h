// A copy of a file made on a helper thread while the interface thread goes
// on (adding a package copies it into the bookshelf folder while it is
// installed): into a new "~qd" file of the target's folder, flushed to the
// device (the helper waits for the disk, not the interface thread), renamed
// into place when the caller takes it, removed when it does not.
//
// The helper thread touches nothing but the two files; the object waits for
// it when it is taken or destroyed, so no copy outlives its caller.
#pragma once

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/Files.h"

class CqCopyAhead {
 public:
  // Opens `source` (here, so that what is copied is the file as it is now)
  // and starts copying it into a new file of `folder`.
  CqCopyAhead(const std::filesystem::path& source, std::filesystem::path folder);
  // Waits for the copy; a copy not taken is removed.
  ~CqCopyAhead();
  CqCopyAhead(const CqCopyAhead&) = delete;
  CqCopyAhead& operator=(const CqCopyAhead&) = delete;

  // Waits for the copy and renames it to `target` (in the folder given),
  // never over an existing file. Not moved when the copy or the rename
  // failed: the copy then goes with the object. Moved but not flushed when
  // the copy is at the target but its name may not be on the device.
  CqMoveResult fnMoveTo(const std::filesystem::path& target);

 private:
  void fnWait();

  CqReadOnlyFile m_source;
  std::filesystem::path m_folder;
  std::optional<std::filesystem::path> m_copy;  // the helper's result
  std::thread m_thread;
};
