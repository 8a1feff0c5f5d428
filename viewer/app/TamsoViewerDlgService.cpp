/*
 * Codes the texts exchanged with the service. A parameter's UTF-8 bytes are zero-padded to 16-byte
 * blocks, AES-enciphered with the key and IV from CqServiceSettings, then Base64-coded. Answers go
 * the reverse way, are cut at their first zero byte, and are split at "##" and "$$" markers.
 * fnLookupServiceAt asks AccessPointAsk2.aspx at the book's allowed bases and then at the built-in
 * base, stopping at the first non-empty answer. fnShowServiceError turns error codes found in an
 * answer into language strings.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/TamsoViewerDlg.h"
#include "net/Aes.h"
#include "net/Base64.h"
#include "net/DebugTrace.h"
#include "net/ServiceRequest.h"
#include "platform/Text.h"

namespace {

// Deciphers a coded answer into its plaintext bytes; empty without a key or
// for a text that decodes to nothing.
std::string fnDecipherAnswer(const std::u16string& coded) {
  const CqServiceSettings settings = CqServiceSettings::fnLoad();
  // The settings are loaded anew on every call, so a changed key takes effect on the next answer.
  if (coded.empty() || settings.m_strAesKey.empty() || settings.m_strAesIv.empty()) return {};
  std::vector<uint8_t> bytes;
  CqBase64().fnBase64Decode(bytes, fnUtf16ToUtf8(coded));
  if (bytes.empty()) return {};
  // The output buffer is sized to the ciphertext, and its tail is cut off below.
  std::vector<uint8_t> plain(bytes.size());
  if (!fnAESCrypt(settings.m_strAesKey, settings.m_strAesIv, bytes, plain, kAesDecipher)) return {};
  // The plaintext is a text: it ends at its first zero byte (the padding).
  const auto end = std::find(plain.begin(), plain.end(), uint8_t{0});
  // When no zero byte is present, the whole deciphered buffer is kept.
  return std::string(plain.begin(), end);
}

// The bytes of an ASCII text as UTF-16 (each byte one character).
std::u16string fnAsciiText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // Bytes are not decoded as UTF-8: a byte such as 0xE4 becomes the single character U+00E4.
  for (const char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

struct CqServiceErrorCode {
  std::u16string_view m_code;
  int m_nTextId;
};
// Searched in this order: the first code the answer holds selects the text.
constexpr CqServiceErrorCode kServiceErrors[] = {
    {u"0003", 297}, {u"0004", 300}, {u"0005", 303}, {u"0006", 306}, {u"0007", 324},
    {u"9000", 309}, {u"9001", 312}, {u"9002", 315}, {u"9003", 321}, {u"9900", 318},
};

}  // namespace

// An empty text or a missing key or IV gives an empty result without enciphering.
std::u16string CqTamsoViewerDlg::fnEncryptParam(const std::u16string& text) const {
  if (text.empty()) return {};
  const CqServiceSettings settings = CqServiceSettings::fnLoad();
  if (settings.m_strAesKey.empty() || settings.m_strAesIv.empty()) return {};
  const std::string bytes = fnUtf16ToUtf8(text);
  // Rounds up to whole 16-byte blocks: 5 bytes become 16, 16 stay 16, and 17 become 32. The extra
  // bytes are zero.
  std::vector<uint8_t> buffer((bytes.size() + 15) / 16 * 16, 0);
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  std::vector<uint8_t> cipher(buffer.size());
  if (!fnAESCrypt(settings.m_strAesKey, settings.m_strAesIv, buffer, cipher, kAesEncipher)) return {};
  return fnUtf8ToUtf16(CqBase64().fnBase64Encode(cipher));
}

// Form-style encoding: only ASCII letters and digits pass unchanged. A space and tab through
// carriage return become '+', and every other UTF-8 byte becomes %XX, so "a b/" gives "a+b%2F" and
// "é" gives "%C3%A9".
std::u16string CqTamsoViewerDlg::fnUrlEncode(const std::u16string& text) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  for (const char c : fnUtf16ToUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      out += static_cast<char16_t>(byte);
    } else if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
      out += u'+';
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[byte >> 4]);
      out += static_cast<char16_t>(kHex[byte & 15]);
    }
  }
  return out;
}

std::u16string CqTamsoViewerDlg::fnDecryptAnswer(const std::u16string& coded) const {
  const std::string plain = fnDecipherAnswer(coded);
  // Cuts at the last "##", so "tok##x##y" keeps "tok##x". Without a marker the whole plaintext is
  // kept.
  const size_t marker = plain.rfind("##");
  const std::u16string value = fnAsciiText(marker == std::string::npos ? plain : plain.substr(0, marker));
  // Values are tokens and addresses: the trace only notes the decoding.
  fnWriteDebugLog(std::u16string_view(u"Decoded an answer value"));
  return value;
}

std::u16string CqTamsoViewerDlg::fnDecryptAnswerPair(const std::u16string& coded, std::u16string& first,
                                                     std::u16string& second) const {
  std::string plain = fnDecipherAnswer(coded);
  // Drops everything from the last "$$" on, plus the run of '$' before it. For "ab##cd$$$", rfind
  // gives 7, keep backs up to 6, and "ab##cd" remains.
  const size_t end = plain.rfind("$$");
  if (end != std::string::npos) {
    size_t keep = end;
    while (keep > 0 && plain[keep - 1] == '$') --keep;
    plain.resize(keep);
  }
  // Splits at the first "##": "ab##cd" gives "ab" and "cd". Without a marker, second is cleared
  // and first takes the whole text.
  const size_t split = plain.find("##");
  if (split == std::string::npos) {
    first = fnAsciiText(plain);
    second.clear();
  } else {
    first = fnAsciiText(std::string_view(plain).substr(0, split));
    second = fnAsciiText(std::string_view(plain).substr(split + 2));
  }
  return first;
}

void CqTamsoViewerDlg::fnShowServiceError(const std::u16string& answer) {
  // Codes match anywhere in the answer, so an answer holding both "0003" and "9000" shows text
  // 297.
  for (const auto& error : kServiceErrors) {
    if (answer.find(error.m_code) != std::u16string::npos) {
      fnShowMessage(fnAppLoadLangString(error.m_nTextId));
      return;
    }
  }
  // An answer containing none of the codes is shown to the user as it stands.
  fnShowMessage(answer);
}

std::u16string CqTamsoViewerDlg::fnGetTimeStamp() const {
  std::u16string stamp = fnGetLocalTimeText();
  for (auto& c : stamp) {
    if (c == u'/' || c == u' ' || c == u':') c = u'_';
  }
  return stamp;
}

std::u16string CqTamsoViewerDlg::fnLookupService(std::u16string_view service, EqServiceBases bases,
                                                 bool withVersion, bool decode) {
  // Only bookAndBuiltIn passes the package URLs; any other value tries the built-in base alone.
  if (bases == EqServiceBases::bookAndBuiltIn)
    return fnLookupServiceAt(service, m_strPackageUrl1, m_strPackageUrl2, withVersion, decode);
  return fnLookupServiceAt(service, {}, {}, withVersion, decode);
}

std::u16string CqTamsoViewerDlg::fnLookupServiceAt(std::u16string_view service, const std::u16string& base1,
                                                   const std::u16string& base2, bool withVersion, bool decode) {
  const CqServiceSettings settings = CqServiceSettings::fnLoad();
  // The time goes URL-encoded, so the address stays valid with the same
  // meaning.
  std::u16string tail = u"&T=" + fnUrlEncode(fnGetLocalTimeText());
  if (withVersion) tail += u"&tvv=" + fnViewerVersionText();
  std::vector<std::u16string> tried;
  // A book's bases are used only when they lead to the service.
  for (const auto* base : {&base1, &base2}) {
    // A book's base is skipped when it is empty or when the settings do not allow its address.
    if (!base->empty() && settings.fnIsAllowedAddress(*base)) tried.push_back(*base);
  }
  // The built-in base is always tried last. If it is empty, the loop skips it.
  tried.push_back(settings.fnBuiltInBase());
  std::u16string answer;
  for (const auto& base : tried) {
    if (base.empty()) continue;
    // Every try shares the same m_pRequestDeadline.
    answer = fnServiceRequest(base + u"AccessPointAsk2.aspx?service=" + std::u16string(service) + tail,
                              m_pRequestDeadline);
    // With decode set, an answer that does not decipher counts as empty, and the next base is
    // tried.
    if (decode) answer = fnDecryptAnswer(answer);
    if (!answer.empty()) break;
  }
  // Holds the first non-empty answer, or an empty string when every base failed.
  return answer;
}
