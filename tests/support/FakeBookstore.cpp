/*
 * Runs the fake bookstore as a python3 child in a private temporary folder, and reads and writes
 * the files through which tests talk to it. The constructor makes the folder. fnStart makes the
 * certificates, an empty control file and three distinct loopback ports, and tries the start up to
 * five times; the destructor stops the process and removes the folder. Control and page files are
 * written under a temporary name and renamed into place, and the record getters read the service's
 * log files line by line. The packager helpers run packager.py and rebuild the bytes it makes for
 * a page.
 */
#include "FakeBookstore.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "ScratchFolder.h"
#include "Waiting.h"

namespace fs = std::filesystem;

namespace {

// Unlike DriverTest's reader this keeps any '\r'; a log the service has not written yet gives an
// empty list, since the stream fails and the loop never runs.
std::vector<std::string> fnReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

CqFakeBookstore::CqFakeBookstore() {
  std::string tmpl = (fs::temp_directory_path() / "tamso-bookstore-XXXXXX").string();
  // mkdtemp replaces the X's in place inside the string's buffer, so tmpl then holds the folder
  // actually made.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_folder = tmpl;
}

CqFakeBookstore::~CqFakeBookstore() {
  m_process.fnStop();
  std::error_code ec;
  fs::remove_all(m_folder, ec);
}

bool CqFakeBookstore::fnStart() {
  if (!m_certs.fnMake(m_folder / "certs")) return false;
  // Written before the process starts, so the service has the normal mode from its first request.
  fnSetControl("{}");
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_nPort = fnFreeLoopbackPort();
    m_nPagePort = fnFreeLoopbackPort();
    m_nHttpPagePort = fnFreeLoopbackPort();
    // The three ports are drawn one by one and may coincide; any clash takes another attempt.
    if (m_nPagePort == m_nPort || m_nHttpPagePort == m_nPort || m_nHttpPagePort == m_nPagePort) continue;
    const fs::path pidFile = m_folder / "bookstore.pid";
    // A pid file left by an earlier attempt is removed so it cannot be taken for this attempt's.
    fs::remove(pidFile);
    if (!m_process.fnStart({"python3", TAMSO_BOOKSTORE_DIR "/bookstore.py", "--port", std::to_string(m_nPort),
                            "--cert", m_certs.m_serverCert.string(), "--key", m_certs.m_serverKey.string(),
                            "--folder", m_folder.string(), "--aes-key", kAesKey, "--aes-iv", kAesIv, "--page-port",
                            std::to_string(m_nPagePort), "--http-page-port", std::to_string(m_nHttpPagePort)},
                           m_folder / "bookstore.out")) {
      // A spawn failure ends the start at once; only a server that does not come up on its ports
      // gets another attempt.
      return false;
    }
    if (m_process.fnWaitForServer(pidFile, {m_nPort, m_nPagePort, m_nHttpPagePort}, kHangGuard)) return true;
    // The failed process is stopped before fresh ports are drawn.
    m_process.fnStop();
  }
  return false;
}

CqFakeBookstore* CqFakeBookstore::fnStartNew() {
  fnClearProxyEnvironment();
  auto store = std::make_unique<CqFakeBookstore>();
  // The caller owns the returned object; on failure the unique_ptr deletes it, whose destructor
  // stops the process and removes the folder.
  return store->fnStart() ? store.release() : nullptr;
}

void CqFakeBookstore::fnSetControl(const std::string& json) {
  const fs::path temp = m_folder / "control.json.tmp";
  fnWriteTestFile(temp, json);
  // A rename within one folder replaces control.json in a single step, so the service never reads
  // a half-written file.
  fs::rename(temp, m_folder / "control.json");
}

void CqFakeBookstore::fnAddPage(const std::string& book, const std::string& name, const std::string& bytes) {
  fs::create_directories(m_folder / "pages" / book);
  const fs::path temp = m_folder / "pages" / book / (name + ".part");
  fnWriteTestFile(temp, bytes);
  // The same write-then-rename as control.json: the page servers see a page whole or not at all.
  fs::rename(temp, m_folder / "pages" / book / name);
}

std::vector<std::string> CqFakeBookstore::fnRequests() const { return fnReadLines(m_folder / "requests.log"); }

std::vector<std::string> CqFakeBookstore::fnServed() const { return fnReadLines(m_folder / "served.log"); }

std::string CqFakeBookstore::fnPageServerBase(const std::string& book, bool https, const std::string& host) const {
  return (https ? "https://" : "http://") + host + ":" + std::to_string(https ? m_nPagePort : m_nHttpPagePort) +
         "/pages/" + book + "/";
}

std::vector<std::string> CqFakeBookstore::fnReceivedLogs() const { return fnReadLines(m_folder / "log.log"); }

std::vector<std::string> CqFakeBookstore::fnRecords(const std::string& name) const {
  return fnReadLines(m_folder / (name + ".log"));
}

std::vector<std::string> CqFakeBookstore::fnSearchRequests() const { return fnReadLines(m_folder / "search.log"); }

void CqFakeBookstore::fnClearRecords() {
  std::error_code ec;
  // Also the keepalive and dict records; a missing file is ignored through the error code.
  for (const char* name : {"requests.log", "served.log", "log.log", "search.log", "keepalive.log", "dict.log"})
    fs::remove(m_folder / name, ec);
}

std::string CqFakeBookstore::fnProfileSection() const {
  return "[Service]\nHost=" + fnHost() + "\nAesKey=" + kAesKey + "\nAesIV=" + kAesIv + "\n";
}

bool CqFakeBookstore::fnMakePackage(uint32_t version, const std::string& bookId, int pages, const fs::path& out,
                                    int pageSize) const {
  // The pages folder is the one fnAddPage fills, so the page servers serve what the packager puts
  // there.
  return fnRunPackager(version, bookId, pages, out, pageSize, fnUrl("/GlobalAPIs/"), m_folder / "pages" / bookId);
}

bool CqFakeBookstore::fnRunPackager(uint32_t version, const std::string& bookId, int pages, const fs::path& out,
                                    int pageSize, const std::string& base, const fs::path& pagesDir) {
  char hex[16];
  // Upper-case hex with "0x", e.g. 0x40001 gives "0x40001"; 16 chars hold "0x", 8 digits and the
  // terminator.
  std::snprintf(hex, sizeof hex, "0x%X", version);
  // Each argument is single-quoted for the shell that std::system runs.
  const std::string command = "python3 '" TAMSO_BOOKSTORE_DIR "/packager.py' --version " + std::string(hex) +
                              " --id '" + bookId + "' --pages " + std::to_string(pages) + " --page-size " +
                              std::to_string(pageSize) + " --base '" + base + "' --pages-dir '" + pagesDir.string() +
                              "' --out '" + out.string() + "'";
  // True only for a zero status from the shell.
  return std::system(command.c_str()) == 0;
}

std::string CqFakeBookstore::fnPackagedPage(int index, int pageSize) {
  // As packager.py's page_bytes: "FWS", version 10, the size, the page's
  // name, then filler.
  const int size = pageSize + 37 * index;
  std::string head = "FWS\x0a";
  // The size as 4 bytes, low byte first.
  for (int shift = 0; shift < 32; shift += 8) head.push_back(static_cast<char>(static_cast<uint32_t>(size) >> shift));
  head += "page " + std::to_string(index + 1) + " ";
  // Filler letter by index, cycling every 26 pages: index 2 uses 'c' and the name "page 3 ".
  std::string bytes = head + std::string(static_cast<size_t>(size), static_cast<char>('a' + index % 26));
  // The head plus `size` filler bytes is cut back to `size`, so the page is exactly `size` bytes
  // long unless the head alone is longer. E.g. a 15-byte head and size 3074: 3089 bytes cut to
  // 3074.
  bytes.resize(std::max(static_cast<size_t>(size), head.size()));
  return bytes;
}
