// Running copies of the program: how many run, and reaching the window of
// another copy.
//
// "All copies" means all copies of this user: the slots lie in the folder
// "running" of the layer's state folder, the sockets in the folder "running"
// of the temporary folder, which is private to the user (mode 0700).
//
// Counting: each copy holds an advisory lock (flock) on one slot file for as
// long as it runs; the kernel drops the lock when the process ends, however
// it ends, so a crashed copy never stays counted. A copy takes its slot and
// counts the others while holding one guard lock, so two copies starting at
// once cannot both see that no other copy runs.
//
// Reaching another copy: a copy that lets others reach its windows
// (CqCopyListener) listens on the socket "<pid>.sock" of that folder. Another
// copy finds a top-level window by its caption there (CqRemoteWindow) and
// sends it WM_COMMAND; the listening copy posts the request into its event
// loop, so the window gets the command on its interface thread like any
// other message, and the answer travels back. Only processes of the same
// user are answered, and only WM_COMMAND without a control handle (lParam 0)
// is delivered: a handle or pointer of another process means nothing here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/FileLock.h"

// This process's place among the running copies.
class CqRunningCopy {
 public:
  CqRunningCopy() = default;
  ~CqRunningCopy() { fnLeave(); }
  CqRunningCopy(const CqRunningCopy&) = delete;
  CqRunningCopy& operator=(const CqRunningCopy&) = delete;

  // Counts this copy as running. Returns how many other copies were running
  // at that moment (0: this is the first), or nothing when it could not be
  // counted (the folder is unusable, or 64 copies run already); callers treat
  // that as "not the first".
  std::optional<int> fnEnter();
  // Stops counting this copy (also when it ends).
  void fnLeave();
  bool fnIsEntered() const { return m_slot.fnHeld(); }

  // How many copies run now.
  static int fnCountRunning();

 private:
  CqFileLock m_slot;
};

// Lets other copies reach this copy's top-level windows. Start it once the
// windows exist; it stops when destroyed.
class CqCopyListener {
 public:
  CqCopyListener() = default;
  ~CqCopyListener() { fnStop(); }
  CqCopyListener(const CqCopyListener&) = delete;
  CqCopyListener& operator=(const CqCopyListener&) = delete;

  // Creates the socket and the thread that serves it. False when the folder
  // is not private or the socket cannot be made.
  bool fnStart();
  void fnStop();

 private:
  void fnServe();
  void fnAnswer(int fd);

  int m_fdListen = -1;
  int m_fdWake[2] = {-1, -1};
  std::atomic<bool> m_bStop{false};
  std::filesystem::path m_socket;
  std::thread m_thread;
};

// A top-level window of another running copy.
class CqRemoteWindow {
 public:
  // The first other copy that has a top-level window with this caption
  // (ASCII case-insensitive); nothing when none answers within `timeout`.
  // Sockets of copies that are gone are removed on the way.
  static std::optional<CqRemoteWindow> fnFind(std::u16string_view caption,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Sends the message and waits until the other copy's window has handled it;
  // returns its answer. Nothing when the copy or the window is gone, the
  // message was refused (anything but WM_COMMAND with lParam 0) or no answer
  // came within `timeout`.
  std::optional<intptr_t> fnSendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  const std::filesystem::path& fnGetSocket() const { return m_socket; }

 private:
  std::filesystem::path m_socket;
  std::u16string m_strCaption;
};
