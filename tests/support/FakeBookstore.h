// The fake bookstore service (tests/support/bookstore/bookstore.py) as a
// peer: python3 over HTTPS with the test CA on 127.0.0.1, started in its own
// folder and stopped when the object goes. Its answers are coded with the
// test key and IV below; control.json in its folder switches its modes
// (error codes, slow and broken answers; see bookstore.py).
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
  // Lines of search.log: "METHOD content-type body-in-hex" ("-" for none)
  // for each request of the library search page.
  std::vector<std::string> fnSearchRequests() const;
  // Empties the request, log and search records.
  void fnClearRecords();
  // Puts a page file of an online book on the page server; the book's page
  // address base is fnPageUrlBase(book).
  void fnAddPage(const std::string& book, const std::string& name, const std::string& bytes);
  std::string fnPageUrlBase(const std::string& book) const { return fnUrl("/pages/" + book + "/"); }
  // The profile lines that point the program at this service.
  std::string fnProfileSection() const;

  uint16_t m_nPort = 0;

 private:
  std::filesystem::path m_folder;
  CqTestCertificates m_certs;
  CqChildProcess m_process;
};
