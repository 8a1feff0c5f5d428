// What every request to the bookstore service shares: its settings, the
// synchronous request, the answer forms and the local-time texts.
//
// Requests are GETs whose answers are short texts: "220 OK <payload>" on
// success, a text holding "ERROR" and a four-digit code on failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpDownloader.h"

class CqHttpRequest;

// The service's settings, read from the program's profile file (section
// "Service") on every use, so a change takes effect at the next request:
//   Host=          the service host (and port) of the built-in base
//   AesKey=        the coding's 256-bit key as Base64 (the service's; no default)
//   AesIV=         the coding's 128-bit IV as Base64 (the service's; no default)
//   RegistryPassPhrase=  the pass phrase of the registry records
//   AllowedHosts=  further hosts (comma-separated) whose bases a book may
//                  name; an online book's pages need none (they come from
//                  the server of the page base the service names for it)
//   RequestTimeout=  the longest one service request may take, in
//                  milliseconds (60000 when missing or not above 0)
//   PageTimeout=   the longest one page of an online book may take to
//                  come, in milliseconds of the program's clock (60000)
//   PageMaxBytes=  the most bytes one page may have (64 MB)
struct CqServiceSettings {
  static constexpr uint32_t kDefaultRequestTimeoutMs = 60000;
  static constexpr uint32_t kDefaultPageTimeoutMs = 60000;
  // Far above a real page (a few hundred kilobytes), far below memory.
  static constexpr uint64_t kDefaultPageMaxBytes = 64u * 1024 * 1024;

  std::u16string m_strHost;
  std::string m_strAesKey;
  std::string m_strAesIv;
  std::u16string m_strPassPhrase;
  std::vector<std::u16string> m_arrAllowedHosts;
  uint32_t m_nRequestTimeoutMs = kDefaultRequestTimeoutMs;
  uint32_t m_nPageTimeoutMs = kDefaultPageTimeoutMs;
  uint64_t m_nPageMaxBytes = kDefaultPageMaxBytes;

  static CqServiceSettings fnLoad();
  // "https://" + host + "/GlobalAPIs/", empty without a host.
  std::u16string fnBuiltInBase() const;
  // Whether an address may be asked: https, and its server the service
  // host or one of the allowed hosts (compared without case; no port
  // written means 443).
  bool fnIsAllowedAddress(std::u16string_view address) const;
  // fnIsAllowedAddress as a check for every address a transfer goes to
  // (a copy of these settings).
  CqAddressCheck fnAllowedAddressCheck() const;
};

// The server an http or https address names: its scheme, its host in lower
// case and its port, the scheme's default when none is written (so "host"
// and "host:443" name one https server).
struct CqAddressServer {
  EqInternetService m_nService = EqInternetService::https;
  std::u16string m_strHost;
  uint16_t m_nPort = 0;
  bool operator==(const CqAddressServer&) const = default;
};
// Nothing for another scheme, an address without a host, or one whose host
// part carries user information, blanks or backslashes.
std::optional<CqAddressServer> fnAddressServer(std::u16string_view address);

// One deadline shared by the requests made while it lives: those of
// start-up on the way to the main dialog, which run one after another on
// the interface thread. Each ends by it (or by its own timeout, whichever
// comes first); one asked once it has passed is not sent.
class CqSharedDeadline {
 public:
  explicit CqSharedDeadline(uint32_t totalMs)
      : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs)) {}
  // What is left of it, in milliseconds (0 once it has passed).
  uint32_t fnLeftMs() const;

 private:
  std::chrono::steady_clock::time_point m_end;
};

// The pass phrase of the registry records when the setting is missing.
inline constexpr std::u16string_view kDefaultRegistryPassPhrase = u"Vl#Tms31";

// The viewer's version text and numbers.
inline constexpr unsigned kViewerMajor = 3, kViewerMinor = 1, kViewerBuild = 8;
std::u16string fnViewerVersionText();

// Whether "major.minor.build" names a newer version than 3.1.8: each part a
// decimal number (0 when it is none); with one "." only, the second part is
// the build and the minor number is 0.
bool fnIsNewerViewerVersion(std::u16string_view version);

// The language tag of the version query: "zh-tw" for 1, "zh-ch" for 2,
// "en-us" otherwise.
std::u16string_view fnVersionQueryLanguage(int language);

// Sends one GET to the service and returns the answer as it came, empty
// when the transfer failed or gave nothing (also past the request timeout
// or `shared`'s end, or over the downloader's bound on an answer). The
// address and every redirect it leads to must pass
// CqServiceSettings::fnIsAllowedAddress (service requests carry the
// session's tokens); a refused one fails the request like a network error.
// Tests nothing in the answer.
std::u16string fnServiceRequest(const std::u16string& address, const CqSharedDeadline* shared = nullptr);

// The local time as "2012/03/05 14:07:09" (year plain, other fields two digits).
std::u16string fnGetLocalTimeText();

// Reads a whole response body in 4096-byte chunks and converts it from the
// code page (URL-decoding the bytes first when asked). Empty when nothing was
// read, a step failed or the body is longer than
// CHttpDownloader::kMaxResponseBytes.
std::u16string fnReadStreamText(CqHttpRequest& response, unsigned codePage, bool urlDecode);

// Answers: whether it begins with "220 OK", and its payload (the text after
// its second blank; the whole text when it has none).
bool fnIsServiceSuccess(std::u16string_view answer);
std::u16string fnServiceAnswerPayload(std::u16string_view answer);
// The text with the query of an address dropped, for the trace: queries
// carry tokens.
std::u16string fnAddressWithoutQuery(std::u16string_view address);
