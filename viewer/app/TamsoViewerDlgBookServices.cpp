// The services of the open book: the keep-alive of its session, the page
// list of an online book, the dictionary, and the institution's library.
// Each is one or two synchronous requests on the interface thread; they
// fail silently unless the entry point answers an error.
#include <string_view>

#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "net/ServiceRequest.h"
#include "net/SinglePageDownloadBookData.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

bool fnHasError(std::u16string_view text) { return text.find(u"ERROR") != std::u16string_view::npos; }

void fnReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A window size from the results: the decimal value, `fallback` when the
// element is missing or holds no positive size.
int fnDictSize(const std::u16string& results, std::u16string_view tag, int fallback) {
  std::u16string value;
  if (!CqTamsoViewerDlg::fnGetTagValue(results, value, tag)) return fallback;
  long long size = 0;
  size_t i = 0;
  while (i < value.size() && value[i] == u' ') ++i;
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9' && size < 100000; ++i) size = size * 10 + (value[i] - u'0');
  return size > 0 && size < 100000 ? static_cast<int>(size) : fallback;
}

}  // namespace

bool CqTamsoViewerDlg::fnKeepAlive() {
  const std::u16string address = fnLookupService(u"KEEPALIVE", EqServiceBases::bookAndBuiltIn, true, true);
  if (address.empty()) return false;
  const std::u16string answer =
      fnServiceRequest(address + u"?otp=" + fnUrlEncode(m_strSessionToken) + u"&bookid=" + fnUrlEncode(m_strBookId) +
                       u"&mid=" + fnUrlEncode(fnEncryptParam(m_strUserId)));
  return fnIsServiceSuccess(answer);
}

bool CqTamsoViewerDlg::fnGetPage() {
  if (!m_pPageStore) return false;
  const std::u16string address = fnLookupServiceAt(u"GETPAGE", m_pPageStore->fnGetServiceUrl(),
                                                   m_pPageStore->fnGetServiceUrl2(), true, true);
  if (address.empty()) return false;
  if (fnHasError(address)) {
    fnShowServiceError(address);
    return false;
  }
  fnReadOTPInfo(m_strBookId);
  const std::u16string answer = fnServiceRequest(address + u"?otp=" + fnUrlEncode(m_strSessionToken) + u"&bookid=" +
                                                 fnUrlEncode(m_pPageStore->fnGetBookId()));
  if (!fnIsServiceSuccess(answer)) return false;
  fnDecryptAnswerPair(fnServiceAnswerPayload(answer), m_strGetPageAnswer, m_strGetPageAnswer2);
  return true;
}

bool CqTamsoViewerDlg::fnGetDict(const std::u16string& bookId, const std::u16string& word) {
  const std::u16string address = fnLookupService(u"GETDICT", EqServiceBases::bookAndBuiltIn, true, true);
  if (address.empty()) return false;
  if (fnHasError(address)) {
    fnShowServiceError(address);
    return false;
  }
  const std::u16string answer = fnServiceRequest(address + u"?bookid=" + fnUrlEncode(bookId));
  if (!fnIsServiceSuccess(answer)) return false;
  const std::u16string list = fnDecryptAnswer(fnServiceAnswerPayload(answer));
  if (list.find(u"<AskResults />") != std::u16string::npos) return false;
  std::u16string search;
  if (!fnGetTagValue(list, search, u"Url>")) return false;
  // The word goes into the query encoded, so that it stays one value.
  fnReplaceAll(search, u"{searchTerms}", fnUrlEncode(word));
  const std::u16string results = fnServiceRequest(search);
  // A search that could not be made is no empty result: the reader keeps
  // what it shows.
  if (results.empty()) return false;
  m_nDictWidth = fnDictSize(results, u"Width>", 350);
  m_nDictHeight = fnDictSize(results, u"Height>", 360);

  if (m_strTempPath.empty()) return false;
  fs::path path = fnGetTempFileName(fs::path(m_strTempPath), "~qd");
  if (path.empty()) return false;
  fnDeleteFile(path);
  path += ".xml";
  const std::u16string text = u"\uFEFF" + fnBuildDictionaryXml(results);
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (!fnWriteFileAtomic(path, bytes)) return false;
  m_strDictFile = path.u16string();
  fnWriteCommandFile(m_strDictFile);
  fnPlayReaderClip(u"DictLoader");
  return true;
}

void CqTamsoViewerDlg::fnOpenInstitutionLibrary() {
  const std::u16string base = CqServiceSettings::fnLoad().fnBuiltInBase();
  const std::u16string answer =
      base.empty() ? std::u16string() : fnServiceRequest(base + u"InstitutionLibraryAsk.aspx?id=2");
  const size_t first = answer.find(u' ');
  if (answer.substr(0, first) != u"220") {
    fnShowMessage(fnAppLoadLangString(246) + answer);
    return;
  }
  const size_t second = answer.find(u' ', first + 1);
  if (second == std::u16string::npos) return;
  std::u16string address = answer.substr(second + 1);
  const size_t aspx = address.find(u".aspx");
  if (aspx != std::u16string::npos) address.resize(aspx + 5);
  // Only a web page goes to the browser.
  if (fnIsWebAddress(address)) fnShellExecute(address, false);
}

size_t CqTamsoViewerDlg::fnGetTagValue(const std::u16string& text, std::u16string& value, std::u16string_view tag) {
  if (tag.empty()) return 0;
  const size_t first = text.find(tag);
  if (first == std::u16string::npos) return 0;
  const size_t start = first + tag.size();
  const size_t second = text.find(tag, start);
  if (second == std::u16string::npos) return 0;
  // The value ends before the closing tag's "</"; tags closer than that
  // give an empty value.
  value = text.substr(start, second >= start + 2 ? second - 2 - start : 0);
  return second + tag.size();
}

std::u16string CqTamsoViewerDlg::fnBuildDictionaryXml(const std::u16string& results) {
  if (results.find(u"<DictionaryResults />") != std::u16string::npos) return {};
  const size_t open = results.find(u"<Dictionary>");
  const size_t close = results.find(u"</Dictionary>");
  if (open == std::u16string::npos || close == std::u16string::npos) return {};
  std::u16string text = results;
  // The dictionary's own name goes; a closing tag before the opening one
  // removes nothing.
  if (close >= open) text.erase(open, close + 13 - open);
  static constexpr std::u16string_view kReplacements[][2] = {
      {u"<DictionaryResults>", u""}, {u"</DictionaryResults>", u""}, {u"<Item>", u"<Item "},
      {u"<Entry>", u" label='"},      {u"<Description>", u" - "},    {u"<Url>", u" Url='"},
      {u"</Item>", u"></Item>"},     {u"</Entry>", u" "},           {u"</Description>", u"'"},
      {u"</Url>", u"'"},
  };
  for (const auto& [from, to] : kReplacements) fnReplaceAll(text, from, to);
  return text;
}
