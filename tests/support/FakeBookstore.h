// The fake bookstore service (tests/support/bookstore/bookstore.py) as a
// peer: python3 over HTTPS with the test CA on 127.0.0.1, started in its own
// folder and stopped when the object goes. Its answers are coded with the
// test key and IV below; control.json in its folder switches its modes
// (error codes, slow and broken answers; see bookstore.py). Beside the
// service it runs two page servers of its own on other ports, one over
// HTTPS and one over plain HTTP, which serve the same page files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestPeers.h"

class CqFakeBookstore {
 public:
  // The coding's test key (bytes 0..31) and IV (bytes 0xA0..0xAF), Base64.
  static constexpr const char* kAesKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  static constexpr const char* kAesIv = "oKGio6SlpqeoqaqrrK2urw==";

  CqFakeBookstore();
  ~CqFakeBookstore();
  CqFakeBookstore(const CqFakeBookstore&) = delete;
  CqFakeBookstore& operator=(const CqFakeBookstore&) = delete;

  bool fnStart();
  // A started service, or null when it would not start (for a test
  // suite's set-up).
  static CqFakeBookstore* fnStartNew();
  void fnStop() { m_process.fnStop(); }
  // "127.0.0.1:<port>", the host setting of the program.
  std::string fnHost() const { return "127.0.0.1:" + std::to_string(m_nPort); }
  std::string fnUrl(const std::string& path) const { return "https://" + fnHost() + path; }
  const CqTestCertificates& fnCertificates() const { return m_certs; }
  // Replaces control.json (a JSON object); "{}" is the normal service.
  void fnSetControl(const std::string& json);
  // Lines of requests.log ("GET /path?query") and log.log ("status otp
  // record"), and emptying both.
  std::vector<std::string> fnRequests() const;
  std::vector<std::string> fnReceivedLogs() const;
  // Lines of another record: "keepalive" ("otp bookid user") or "dict"
  // (the words looked up).
  std::vector<std::string> fnRecords(const std::string& name) const;
  // Lines of search.log: "METHOD content-type body-in-hex" ("-" for none)
  // for each request of the library search page.
  std::vector<std::string> fnSearchRequests() const;
  // Empties the request, log and search records.
  void fnClearRecords();
  // Puts a page file of an online book on the page server; the book's page
  // address base is fnPageUrlBase(book).
  void fnAddPage(const std::string& book, const std::string& name, const std::string& bytes);
  std::string fnPageUrlBase(const std::string& book) const { return fnUrl("/pages/" + book + "/"); }
  // The book's page address base on a page server of its own, over HTTPS
  // or HTTP, named by `host` ("localhost" is another host than the
  // service's "127.0.0.1"; both reach every server).
  std::string fnPageServerBase(const std::string& book, bool https, const std::string& host = "localhost") const;
  // Lines of served.log: "METHOD scheme://host:port/path?query" for every
  // request of any of its servers, the host and port as the request named
  // them.
  std::vector<std::string> fnServed() const;
  // The store's packager (bookstore/packager.py): writes a package of the
  // header version with `pages` pages to `out`; for versions 0x40001 and
  // 0x50001 the pages go on the page server instead (P0001.tmb, ...). The
  // package's service bases are this service's built-in base. False when
  // the packager failed.
  bool fnMakePackage(uint32_t version, const std::string& bookId, int pages, const std::filesystem::path& out,
                     int pageSize = 3000) const;
  // The packager itself: pages of online versions go to `pagesDir`.
  static bool fnRunPackager(uint32_t version, const std::string& bookId, int pages, const std::filesystem::path& out,
                            int pageSize, const std::string& base, const std::filesystem::path& pagesDir);
  // The bytes of page `index` (0-based) as the packager makes them.
  static std::string fnPackagedPage(int index, int pageSize = 3000);
  // The profile lines that point the program at this service.
  std::string fnProfileSection() const;

  uint16_t m_nPort = 0;
  uint16_t m_nPagePort = 0;      // the HTTPS page server
  uint16_t m_nHttpPagePort = 0;  // the HTTP page server

 private:
  std::filesystem::path m_folder;
  CqTestCertificates m_certs;
  CqChildProcess m_process;
};
