/*
 * Reads the [Service] settings from the application profile, checks addresses against the
 * configured host and allowed hosts, and runs service requests as message downloads bound by those
 * rules and a deadline. fnServiceRequest loads the settings afresh on each call and turns them
 * into CqTransferRules. fnRequestAnswer traces the address without its query and only the answer's
 * length. The other functions compare viewer versions, format local time, read and decode a
 * response stream, and split a service answer.
 */
#include "net/ServiceRequest.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

#include "net/DebugTrace.h"
#include "net/DownloadThread.h"
#include "platform/Http.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

constexpr std::u16string_view kSection = u"Service";

// An absent key gives an empty text, which the callers treat as "not set".
std::u16string fnSetting(std::u16string_view key) {
  return fnGetPrivateProfileString(kSection, key, u"", fnGetAppProfilePath());
}

// Only ASCII letters are folded, so host comparisons don't depend on the locale.
std::u16string fnLowerAscii(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = fnAsciiLower(c);
  return out;
}

// Only blanks and tabs are removed; other whitespace stays.
std::u16string fnTrim(std::u16string_view text) {
  const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}

// The host and port of an https address (see fnAddressServer).
std::optional<std::pair<std::u16string, uint16_t>> fnHttpsServer(std::u16string_view address) {
  // A valid address with the http scheme also gives no server, so only https servers can ever
  // match.
  const auto server = fnAddressServer(address);
  if (!server || server->m_nService != EqInternetService::https) return std::nullopt;
  return std::pair{server->m_strHost, server->m_nPort};
}

// The server a host setting ("host" or "host:port") names.
std::optional<std::pair<std::u16string, uint16_t>> fnSettingServer(std::u16string_view host) {
  // A setting with a path, query or fragment is refused. A bare "host:8443" is wrapped as an https
  // address so that it goes through the same parser as the addresses it is compared with.
  if (host.empty() || host.find_first_of(u"/?#") != std::u16string_view::npos) return std::nullopt;
  return fnHttpsServer(u"https://" + std::u16string(host) + u"/");
}

// Values under 10 get a leading zero: 7 gives "07".
std::u16string fnTwoDigits(int value) {
  std::u16string out;
  if (value < 10) out += u'0';
  for (const char c : std::to_string(value)) out += static_cast<char16_t>(c);
  return out;
}

std::u16string fnNumber(long value) {
  std::u16string out;
  for (const char c : std::to_string(value)) out += static_cast<char16_t>(c);
  return out;
}

std::tm fnLocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

int fnHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number at the start of the text; 0 when there is none.
unsigned fnVersionNumber(std::u16string_view text) {
  unsigned value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  return value;
}

}  // namespace

std::optional<CqAddressServer> fnAddressServer(std::u16string_view address) {
  const size_t colon = address.find(u':');
  if (colon == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view scheme = address.substr(0, colon);
  EqInternetService service;
  if (fnEqualNoCase(scheme, u"https"))
    service = EqInternetService::https;
  else if (fnEqualNoCase(scheme, u"http"))
    service = EqInternetService::http;
  else
    return std::nullopt;
  std::u16string_view rest = address.substr(colon + 1);
  if (!rest.starts_with(u"//")) return std::nullopt;
  rest.remove_prefix(2);
  // The host part as written: user information would make the host the
  // parser finds differ from the one a reader sees.
  const std::u16string_view authority = rest.substr(0, rest.find_first_of(u"/?#"));
  if (authority.empty() || authority.find(u'@') != std::u16string_view::npos) return std::nullopt;
  for (const char16_t c : authority) {
    // Blanks, control characters and backslashes in the host part are refused, since a parser
    // could read such a host differently from a person.
    if (c <= u' ' || c == u'\\') return std::nullopt;
  }
  CqUrlParts parts;
  // The parser must agree on the scheme. The host is lower-cased so that it compares equal to the
  // lower-cased allowed hosts.
  if (!fnParseUrl(address, parts) || parts.m_nService != service) return std::nullopt;
  return CqAddressServer{service, fnLowerAscii(parts.m_strServer), parts.m_nPort};
}

CqServiceSettings CqServiceSettings::fnLoad() {
  CqServiceSettings settings;
  settings.m_strHost = fnTrim(fnSetting(u"Host"));
  settings.m_strAesKey = fnUtf16ToUtf8(fnTrim(fnSetting(u"AesKey")));
  settings.m_strAesIv = fnUtf16ToUtf8(fnTrim(fnSetting(u"AesIV")));
  settings.m_strPassPhrase = fnGetPrivateProfileString(kSection, u"RegistryPassPhrase", kDefaultRegistryPassPhrase,
                                                       fnGetAppProfilePath());
  const int timeout = fnGetPrivateProfileInt(kSection, u"RequestTimeout", 0, fnGetAppProfilePath());
  // Zero, negative or missing values keep the defaults of CqServiceSettings.
  if (timeout > 0) settings.m_nRequestTimeoutMs = static_cast<uint32_t>(timeout);
  const int pageTimeout = fnGetPrivateProfileInt(kSection, u"PageTimeout", 0, fnGetAppProfilePath());
  if (pageTimeout > 0) settings.m_nPageTimeoutMs = static_cast<uint32_t>(pageTimeout);
  // Read as text: a bound past 2 GB is a number too large for an int.
  const std::u16string pageMax = fnTrim(fnSetting(u"PageMaxBytes"));
  uint64_t bytes = 0;
  // At most 18 digits, so the value stays below 10^18 and fits in 64 bits. Any non-digit clears
  // digits and the value is ignored: "5000000000" gives 5000000000, and "5e9" keeps the default.
  bool digits = !pageMax.empty() && pageMax.size() <= 18;
  for (const char16_t c : pageMax) {
    if (c < u'0' || c > u'9') digits = false;
    if (digits) bytes = bytes * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (digits && bytes > 0) settings.m_nPageMaxBytes = bytes;
  const std::u16string hosts = fnSetting(u"AllowedHosts");
  size_t start = 0;
  // Looping while start <= size also reads the piece after the last comma. Empty pieces are
  // skipped: "A, b,,c" gives "a", "b" and "c".
  while (start <= hosts.size()) {
    size_t comma = hosts.find(u',', start);
    if (comma == std::u16string::npos) comma = hosts.size();
    std::u16string host = fnTrim(std::u16string_view(hosts).substr(start, comma - start));
    if (!host.empty()) settings.m_arrAllowedHosts.push_back(fnLowerAscii(host));
    start = comma + 1;
  }
  return settings;
}

std::u16string CqServiceSettings::fnBuiltInBase() const {
  // An empty host means no built-in base, and callers get an empty text.
  if (m_strHost.empty()) return {};
  return u"https://" + m_strHost + u"/GlobalAPIs/";
}

bool CqServiceSettings::fnIsAllowedAddress(std::u16string_view address) const {
  const auto server = fnHttpsServer(address);
  if (!server) return false;
  // Host and port must both match: an address on the host at another port is refused. A host
  // setting that doesn't parse matches nothing.
  if (server == fnSettingServer(m_strHost)) return true;
  for (const auto& allowed : m_arrAllowedHosts) {
    if (server == fnSettingServer(allowed)) return true;
  }
  return false;
}

std::u16string fnViewerVersionText() {
  return fnNumber(kViewerMajor) + u"." + fnNumber(kViewerMinor) + u"." + fnNumber(kViewerBuild);
}

bool fnIsNewerViewerVersion(std::u16string_view version) {
  const size_t dot1 = version.find(u'.');
  const std::u16string_view major = version.substr(0, dot1);
  // "2.5" has no second dot, so major is 2, minor is missing (0) and build is 5.
  const std::u16string_view rest = dot1 == std::u16string_view::npos ? std::u16string_view() : version.substr(dot1 + 1);
  const size_t dot2 = rest.find(u'.');
  // Without a second "." the minor number is missing (0) and the rest is
  // the build.
  const std::u16string_view minor = dot2 == std::u16string_view::npos ? std::u16string_view() : rest.substr(0, dot2);
  const std::u16string_view build = dot2 == std::u16string_view::npos ? rest : rest.substr(dot2 + 1);
  const unsigned numbers[] = {fnVersionNumber(major), fnVersionNumber(minor), fnVersionNumber(build)};
  const unsigned ours[] = {kViewerMajor, kViewerMinor, kViewerBuild};
  for (int i = 0; i < 3; ++i) {
    // The first differing number decides; equal versions are not newer.
    if (numbers[i] != ours[i]) return numbers[i] > ours[i];
  }
  return false;
}

std::u16string_view fnVersionQueryLanguage(int language) {
  // 1 and 2 pick the two Chinese codes; every other value gives "en-us".
  return language == 1 ? u"zh-tw" : language == 2 ? u"zh-ch" : u"en-us";
}

std::u16string fnAddressWithoutQuery(std::u16string_view address) {
  // Everything before the first '?', or the whole text when there is none.
  return std::u16string(address.substr(0, address.find(u'?')));
}

namespace {

std::u16string fnRequestAnswer(const std::u16string& address, CqTransferRules rules) {
  fnWriteDebugLog(u"Request URL:" + fnAddressWithoutQuery(address));
  std::u16string answer;
  {
    CqMessageDownload download(address, {}, {}, nullptr, nullptr, std::move(rules));
    // The answer is copied out inside the block, so it outlives the download object.
    answer = download.fnGetResponse();
  }
  // Answers carry tokens: the trace gets their length only.
  fnWriteDebugLog(u"Response:" + fnNumber(static_cast<long>(answer.size())) + u" characters");
  return answer;
}

}  // namespace

std::u16string fnServiceRequest(const std::u16string& address, const CqSharedDeadline* shared) {
  const CqServiceSettings settings = CqServiceSettings::fnLoad();
  CqTransferRules rules;
  rules.m_fnAllowAddress = settings.fnAllowedAddressCheck();
  rules.m_nDeadlineMs = settings.m_nRequestTimeoutMs;
  if (shared) {
    const uint32_t left = shared->fnLeftMs();
    // A shared deadline that has already passed sends nothing and gives an empty answer.
    if (left == 0) {
      fnWriteDebugLog(u"Request URL past its deadline:" + fnAddressWithoutQuery(address));
      return {};
    }
    // The tighter of the setting's timeout and the shared time left is used.
    rules.m_nDeadlineMs = std::min(rules.m_nDeadlineMs, left);
  }
  return fnRequestAnswer(address, std::move(rules));
}

uint32_t CqSharedDeadline::fnLeftMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
  // A deadline in the past gives 0, never a negative count.
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

CqAddressCheck CqServiceSettings::fnAllowedAddressCheck() const {
  // The settings are captured by value, so the check keeps the hosts as they were when it was
  // made.
  return [settings = *this](std::u16string_view address) { return settings.fnIsAllowedAddress(address); };
}

std::u16string fnGetLocalTimeText() {
  const std::tm tm = fnLocalNow();
  // The format is "YYYY/MM/DD hh:mm:ss": tm_year counts from 1900 and tm_mon from 0, hence the
  // additions.
  return fnNumber(tm.tm_year + 1900) + u"/" + fnTwoDigits(tm.tm_mon + 1) + u"/" + fnTwoDigits(tm.tm_mday) + u" " +
         fnTwoDigits(tm.tm_hour) + u":" + fnTwoDigits(tm.tm_min) + u":" + fnTwoDigits(tm.tm_sec);
}

std::u16string fnReadStreamText(CqHttpRequest& response, unsigned codePage, bool urlDecode) {
  std::string bytes;
  try {
    char chunk[4096];
    for (;;) {
      size_t read = 0;
      // Reading stops at a read error or a read of zero bytes, and whatever came before is kept.
      if (response.fnRead(chunk, sizeof chunk, read) != 0 || read == 0) break;
      bytes.append(chunk, read);
      // An answer longer than any service answer is none.
      if (bytes.size() > CHttpDownloader::kMaxResponseBytes) return {};
    }
  } catch (const std::exception&) {
    return {};
  }
  if (bytes.empty()) return {};
  if (urlDecode) {
    std::string decoded;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '+') {
        decoded += ' ';
      } else if (c == '%' && i + 2 < bytes.size() && fnHexValue(bytes[i + 1]) >= 0 &&
                 fnHexValue(bytes[i + 2]) >= 0) {
        decoded += static_cast<char>(fnHexValue(bytes[i + 1]) * 16 + fnHexValue(bytes[i + 2]));
        i += 2;
      } else {
        decoded += c;
      }
    }
    bytes = std::move(decoded);
  }
  // A failed code-page conversion gives an empty text, the same as no answer.
  return fnCodePageToUtf16(bytes, codePage).value_or(std::u16string());
}

// Success means the answer starts with exactly "220 OK", case included.
bool fnIsServiceSuccess(std::u16string_view answer) { return answer.starts_with(u"220 OK"); }

std::u16string fnServiceAnswerPayload(std::u16string_view answer) {
  const size_t first = answer.find(u' ');
  if (first == std::u16string_view::npos) return std::u16string(answer);
  const size_t second = answer.find(u' ', first + 1);
  if (second == std::u16string_view::npos) return std::u16string(answer);
  // Everything after the second blank: "220 OK a b" gives "a b". With fewer than two blanks the
  // whole answer comes back.
  return std::u16string(answer.substr(second + 1));
}
