// The shared set-up of the network tests: a scratch folder, nginx with a
// few files, the test CA added for HTTPS, no proxy from the environment.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "platform/Http.h"
#include "platform/Text.h"

class NetPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    fnClearProxyEnvironment();
    ASSERT_TRUE(m_nginx.fnStart()) << "nginx did not start";
    setenv("TAMSO_CA_BUNDLE", m_nginx.fnCertificates().m_caCert.c_str(), 1);
    m_body = fnPattern(300000);
    fnWriteTestFile(m_nginx.fnRoot() / "big.bin", m_body);
    m_small = fnPattern(96 * 1024);
    fnWriteTestFile(m_nginx.fnRoot() / "small.bin", m_small);
    fnWriteTestFile(m_nginx.fnRoot() / "a.txt", "hello");
    m_downloads = m_scratch / "downloads";
    std::filesystem::create_directories(m_downloads);
  }
  void TearDown() override { unsetenv("TAMSO_CA_BUNDLE"); }

  static std::string fnPattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
  }
  static std::u16string U(const std::string& s) { return fnUtf8ToUtf16(s); }
  // The HTTPS server under its other name, "localhost" (its certificate
  // names both): another host as far as an address check can tell.
  std::string fnOtherHttpsUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(m_nginx.m_nHttpsPort) + path;
  }
  // An address check that lets through the addresses beginning with one of
  // `starts` ("" lets through all).
  static CqAddressCheck fnBeginsWithAny(std::vector<std::string> starts) {
    return [starts = std::move(starts)](std::u16string_view url) {
      const std::string address = fnUtf16ToUtf8(url);
      for (const auto& start : starts)
        if (address.rfind(start, 0) == 0) return true;
      return false;
    };
  }

  // Waits until `done` holds (false only when the hang guard ran out).
  static bool fnWaitFor(const std::function<bool()>& done) { return fnWaitUntil(done); }

  CqScratchFolder m_scratch;
  CqNginxPeer m_nginx{m_scratch / "peer"};
  std::string m_body;
  std::string m_small;
  std::filesystem::path m_downloads;
};
