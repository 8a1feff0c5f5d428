// Addresses a service answer or a redirect names, held to the service's
// list: whatever the text, the test neither fails nor reads past it, and an
// address it lets through is https on a server of the list. A page's
// address may also be on the server of its book's page base (the input's
// first line, when the first byte's second bit is set): one let through
// beside the list is on that server.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "net/ServiceRequest.h"
#include "net/SinglePageDownloadBookData.h"
#include "platform/Http.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  const std::u16string address =
      fnUtf8ToUtf16({reinterpret_cast<const char*>(input.m_bytes.data()), input.m_bytes.size()});
  CqServiceSettings settings;
  settings.m_strHost = u"127.0.0.1:8443";
  settings.m_arrAllowedHosts = {u"books.example", u"[::1]:9443"};
  // The first byte's low bit: the host setting itself comes from the input.
  if (input.m_nChoice & 1) settings.m_strHost = address.substr(0, address.find(u'/'));
  if (input.m_nChoice & 2) {
    const size_t line = address.find(u'\n');
    const bool lines = line != std::u16string::npos;
    const std::u16string base = lines ? address.substr(0, line) : u"http://pages.example:8080/b/";
    const std::u16string page = lines ? address.substr(line + 1) : address;
    const CqAddressCheck check = fnPageAddressCheck(settings.fnAllowedAddressCheck(), base);
    if (!check || !check(page) || settings.fnIsAllowedAddress(page)) return 0;
    CqUrlParts pageParts, baseParts;
    if (!fnParseUrl(page, pageParts) || !fnParseUrl(base, baseParts)) abort();
    if (pageParts.m_nService != baseParts.m_nService || pageParts.m_nPort != baseParts.m_nPort ||
        !fnEqualNoCase(pageParts.m_strServer, baseParts.m_strServer))
      abort();
    return 0;
  }
  if (!settings.fnIsAllowedAddress(address)) return 0;
  CqUrlParts parts;
  if (!fnParseUrl(address, parts) || parts.m_nService != EqInternetService::https) abort();
  if (input.m_nChoice & 1) return 0;
  const std::u16string& server = parts.m_strServer;
  const bool listed = (server == u"127.0.0.1" && parts.m_nPort == 8443) ||
                      (fnEqualNoCase(server, u"books.example") && parts.m_nPort == 443) ||
                      (server == u"::1" && parts.m_nPort == 9443);
  if (!listed) abort();
  return 0;
}
