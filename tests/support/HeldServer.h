// An HTTP server on 127.0.0.1 whose answers stay in flight for as long as
// the test wants: every request is answered 200 with the whole body's
// length, the first `sentAtOnce` bytes go at once and the rest only once the
// test lets them go (fnRelease). A transfer is thus "receiving" or "done"
// when the test says so, never after a while.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CqHeldServer {
 public:
  CqHeldServer(std::string body, size_t sentAtOnce);
  // Lets every answer go, then closes the server.
  ~CqHeldServer();
  CqHeldServer(const CqHeldServer&) = delete;
  CqHeldServer& operator=(const CqHeldServer&) = delete;

  // The rest of every answer, the one in flight and those to come, goes.
  void fnRelease();
  // "http://127.0.0.1:<port><path>" (any path gets the body).
  std::string fnUrl(const std::string& path) const;
  // Requests whose head was read so far.
  int fnRequests() const;
  // Connections accepted so far (in the order they came).
  int fnConnections() const;

  uint16_t m_nPort = 0;  // 0 when the socket could not be set up

 private:
  void fnServe();
  void fnAnswer(int fd);

  const std::string m_strBody;
  const size_t m_nSentAtOnce;
  int m_fdListen = -1;
  int m_fdWake[2] = {-1, -1};
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bReleased = false;
  bool m_bStop = false;
  int m_nRequests = 0;
  int m_nConnections = 0;
  std::thread m_thread;
  std::vector<std::thread> m_answers;  // the serving thread's own
};
