// Addresses a service answer or a redirect names, held to the service's
// list: whatever the text, the test neither fails nor reads past it, and an
// address it lets through is https on a server of the list.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "net/ServiceRequest.h"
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
