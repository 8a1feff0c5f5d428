#include "FakeBookstore.h"

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> fnReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

CqFakeBookstore::CqFakeBookstore() {
  std::string tmpl = (fs::temp_directory_path() / "tamso-bookstore-XXXXXX").string();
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
  fnSetControl("{}");
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_nPort = fnFreeLoopbackPort();
    const fs::path pidFile = m_folder / "bookstore.pid";
    fs::remove(pidFile);
    if (!m_process.fnStart({"python3", TAMSO_BOOKSTORE_DIR "/bookstore.py", "--port", std::to_string(m_nPort),
                            "--cert", m_certs.m_serverCert.string(), "--key", m_certs.m_serverKey.string(),
                            "--folder", m_folder.string(), "--aes-key", kAesKey, "--aes-iv", kAesIv},
                           m_folder / "bookstore.out")) {
      return false;
    }
    if (m_process.fnWaitForServer(pidFile, {m_nPort}, 20s)) return true;
    m_process.fnStop();
  }
  return false;
}

CqFakeBookstore* CqFakeBookstore::fnStartNew() {
  fnClearProxyEnvironment();
  auto store = std::make_unique<CqFakeBookstore>();
  return store->fnStart() ? store.release() : nullptr;
}

void CqFakeBookstore::fnSetControl(const std::string& json) {
  const fs::path temp = m_folder / "control.json.tmp";
  fnWriteTestFile(temp, json);
  fs::rename(temp, m_folder / "control.json");
}

void CqFakeBookstore::fnAddPage(const std::string& book, const std::string& name, const std::string& bytes) {
  fs::create_directories(m_folder / "pages" / book);
  const fs::path temp = m_folder / "pages" / book / (name + ".part");
  fnWriteTestFile(temp, bytes);
  fs::rename(temp, m_folder / "pages" / book / name);
}

std::vector<std::string> CqFakeBookstore::fnRequests() const { return fnReadLines(m_folder / "requests.log"); }

std::vector<std::string> CqFakeBookstore::fnReceivedLogs() const { return fnReadLines(m_folder / "log.log"); }

std::vector<std::string> CqFakeBookstore::fnSearchRequests() const { return fnReadLines(m_folder / "search.log"); }

void CqFakeBookstore::fnClearRecords() {
  std::error_code ec;
  fs::remove(m_folder / "requests.log", ec);
  fs::remove(m_folder / "log.log", ec);
  fs::remove(m_folder / "search.log", ec);
}

std::string CqFakeBookstore::fnProfileSection() const {
  return "[Service]\nHost=" + fnHost() + "\nAesKey=" + kAesKey + "\nAesIV=" + kAesIv + "\n";
}
