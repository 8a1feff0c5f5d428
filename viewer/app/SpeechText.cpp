#include "app/SpeechText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "library/TinyXmlText.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

bool fnIsChinese(char16_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0xD800 && c <= 0xDFFF);  // the supplementary ideographs
}

bool fnIsBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// The first `needle` at or after `from` among `size` code units read by
// `unit` (Horspool: a full text is searched in strides of the marker's
// length, not character by character).
template <class Unit>
size_t fnFindUnits(size_t size, Unit unit, std::u16string_view needle, size_t from) {
  const size_t m = needle.size();
  if (m == 0 || from > size || size - from < m) return std::u16string_view::npos;
  size_t shift[256];
  std::fill(std::begin(shift), std::end(shift), m);
  for (size_t k = 0; k + 1 < m; ++k) shift[needle[k] & 0xFF] = m - 1 - k;
  for (size_t i = from; i + m <= size;) {
    const char16_t last = unit(i + m - 1);
    if (last == needle[m - 1]) {
      size_t k = 0;
      while (k + 1 < m && unit(i + k) == needle[k]) ++k;
      if (k + 1 == m) return i;
    }
    i += shift[last & 0xFF];
  }
  return std::u16string_view::npos;
}

size_t fnFind(std::u16string_view text, std::u16string_view needle, size_t from) {
  return fnFindUnits(text.size(), [&](size_t i) { return text[i]; }, needle, from);
}

std::u16string fnMarker(long long page) { return u"Number=\"" + fnUtf8ToUtf16(std::to_string(page)) + u"\""; }

}  // namespace

std::u16string fnPrepareSpeechText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (!fnIsBreak(text[i])) {
      out.push_back(text[i] == u' ' ? u')' : text[i]);
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && fnIsBreak(text[i])) ++i;
    if (start == 0 || i == text.size()) continue;
    const char16_t before = text[start - 1], after = text[i];
    if (before == u' ' || after == u' ') continue;
    if (fnIsChinese(before) && fnIsChinese(after)) continue;
    out.push_back(u')');
  }
  return out;
}

std::u16string fnFindPageSegmentText(std::u16string_view fullText, int page) {
  const size_t begin = fnFind(fullText, fnMarker(page), 0);
  if (begin == std::u16string_view::npos) return {};
  const size_t end = fnFind(fullText, fnMarker(static_cast<long long>(page) + 1), begin);
  const std::u16string_view segment =
      fullText.substr(begin, end == std::u16string_view::npos ? std::u16string_view::npos : end - begin);
  constexpr std::u16string_view open = u"<![CDATA[", close = u"]]>";
  const size_t from = segment.find(open);
  if (from == std::u16string_view::npos) return {};
  const size_t to = segment.find(close, from + open.size());
  if (to == std::u16string_view::npos) return {};
  return std::u16string(segment.substr(from + open.size(), to - from - open.size()));
}

std::optional<std::u16string> fnFindPageSegmentTextUtf16(std::string_view bytes, int page) {
  bool big = false;
  if (bytes.starts_with("\xFF\xFE"))
    big = false;
  else if (bytes.starts_with("\xFE\xFF"))
    big = true;
  else
    return std::nullopt;
  // Whole code units after the mark; a last odd byte is no character.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 2;
  const size_t units = (bytes.size() - 2) / 2;
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(big ? (p[2 * i] << 8) | p[2 * i + 1] : p[2 * i] | (p[2 * i + 1] << 8));
  };
  // Decoding drops U+0000, which would move the markers. Four units at a
  // time: a word has a zero unit exactly when this expression is not zero.
  bool nul = false;
  size_t i = 0;
  for (; i + 4 <= units; i += 4) {
    uint64_t w;
    std::memcpy(&w, p + 2 * i, 8);
    nul |= ((w - 0x0001000100010001u) & ~w & 0x8000800080008000u) != 0;
  }
  for (; i < units; ++i) nul |= unit(i) == 0;
  if (nul) return std::nullopt;
  const size_t begin = fnFindUnits(units, unit, fnMarker(page), 0);
  if (begin == std::u16string_view::npos) return std::u16string();
  const size_t end = fnFindUnits(units, unit, fnMarker(static_cast<long long>(page) + 1), begin);
  std::u16string segment;
  for (size_t k = begin; k < (end == std::u16string_view::npos ? units : end); ++k) segment.push_back(unit(k));
  // The segment holds its page's marker first and no marker of the next page.
  return fnFindPageSegmentText(segment, page);
}

bool fnIsUtf8EncodingName(std::u16string_view encoding) {
  return encoding.size() >= 5 && fnEqualNoCase(encoding.substr(0, 5), u"utf-8");
}

namespace {

// The text of `<Page Number="page">` among the children of `fullText`.
std::optional<std::u16string> fnPageText(const TiXmlElement* fullText, const std::string& number) {
  for (const TiXmlElement* element = fullText->FirstChildElement("Page"); element;
       element = element->NextSiblingElement("Page")) {
    const char* value = element->Attribute("Number");
    if (value && number == value) {
      const char* text = element->GetText();
      return fnUtf8ToUtf16(text ? text : "");
    }
  }
  return std::nullopt;
}



// The "<FullText>" element of the root element, after a declaration or
// comments before the root.
const TiXmlElement* fnFullTextElement(const TiXmlDocument& document) {
  const TiXmlElement* root = document.RootElement();
  return root ? root->FirstChildElement("FullText") : nullptr;
}

std::optional<std::u16string> fnParsePageText(std::string_view text, const std::string& number) {
  TiXmlDocument document;
  if (!fnParseTinyXml(document, text)) return std::nullopt;
  const TiXmlElement* fullText = fnFullTextElement(document);
  return fullText ? fnPageText(fullText, number) : std::nullopt;
}

// Pages that TinyXML is known to read without fault are left out of its
// parse: a full text of thousands of pages then parses as a few elements.
// A page qualifies when its markup keeps to a plain form whose reading this
// scanner follows step for step: the name "Page", quoted attributes of
// printable ASCII without "&" and no name twice, then text, white space and
// CDATA sections up to "</Page>". Anything else stays in the parse.
class CqPageScanner {
 public:
  explicit CqPageScanner(std::string_view text) : m_text(text) {}

  struct Page {
    size_t m_nEnd = 0;  // after its last ">"; 0 when it is not plain
    bool m_bNumbered = false;
    std::string_view m_strNumber;
  };

  static bool fnIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
  size_t fnSkipSpace(size_t i) const {
    while (i < m_text.size() && fnIsSpace(m_text[i])) ++i;
    return i;
  }
  bool fnAt(size_t i, std::string_view what) const { return m_text.substr(i, what.size()) == what; }

  // The page whose "<Page" starts at `i`.
  Page fnScanPage(size_t i) const {
    Page page;
    i += 5;
    if (i >= m_text.size() || !(fnIsSpace(m_text[i]) || m_text[i] == '>' || m_text[i] == '/')) return page;
    std::string_view names[8];
    size_t count = 0;
    while (true) {
      i = fnSkipSpace(i);
      if (i >= m_text.size()) return page;
      if (m_text[i] == '/') {
        if (!fnAt(i, "/>") || i + 2 >= m_text.size()) return page;
        page.m_nEnd = i + 2;
        return page;
      }
      if (m_text[i] == '>') {
        ++i;
        break;
      }
      const size_t name = i;
      if (!fnIsNameStart(m_text[i])) return page;
      while (i < m_text.size() && fnIsNameChar(m_text[i])) ++i;
      if (i >= m_text.size() || static_cast<unsigned char>(m_text[i]) >= 0x7F) return page;
      const std::string_view attribute = m_text.substr(name, i - name);
      i = fnSkipSpace(i);
      if (i >= m_text.size() || m_text[i] != '=') return page;
      i = fnSkipSpace(i + 1);
      if (i >= m_text.size() || (m_text[i] != '"' && m_text[i] != '\'')) return page;
      const char quote = m_text[i++];
      const size_t value = i;
      while (i < m_text.size() && m_text[i] != quote) {
        if (m_text[i] < 0x20 || m_text[i] > 0x7E || m_text[i] == '&') return page;
        ++i;
      }
      if (i + 1 >= m_text.size()) return page;
      if (count == std::size(names) || std::find(names, names + count, attribute) != names + count) return page;
      names[count++] = attribute;
      if (attribute == "Number") {
        page.m_bNumbered = true;
        page.m_strNumber = m_text.substr(value, i - value);
      }
      ++i;
    }
    // The content.
    while (i < m_text.size()) {
      const auto c = static_cast<unsigned char>(m_text[i]);
      if (c == '<') {
        if (fnAt(i, "<![CDATA[")) {
          const size_t close = m_text.find("]]>", i + 9);
          if (close == std::string_view::npos) return page;
          i = close + 3;
        } else if (fnAt(i, "</Page")) {
          i = fnSkipSpace(i + 6);
          if (i >= m_text.size() || m_text[i] != '>') return page;
          page.m_nEnd = i + 1;
          return page;
        } else {
          return page;
        }
      } else if (c < 0x80) {
        if (c == '&' && fnAt(i, "&#")) return page;  // a character reference can fail
        ++i;
      } else {
        // A whole UTF-8 sequence, as TinyXML steps over it.
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > m_text.size()) return page;
        for (size_t k = 1; k < length; ++k)
          if ((static_cast<unsigned char>(m_text[i + k]) & 0xC0) != 0x80) return page;
        i += length;
      }
    }
    return page;
  }

 private:
  static bool fnIsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool fnIsNameChar(char c) {
    return fnIsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
  }

  std::string_view m_text;
};

// The name of the element that stands for a run of pages left out.
constexpr std::string_view kSkipName = "_tamso_skip";

// The page's text through a parse without the pages that cannot be it.
// False when that shortened parse cannot show the whole document's result:
// the caller then parses the whole document.
bool fnParseWithoutOtherPages(std::string_view text, const std::string& number, std::optional<std::u16string>& out) {
  if (text.find(kSkipName) != std::string_view::npos) return false;
  const size_t tag = text.find("<FullText");
  if (tag == std::string_view::npos) return false;
  const size_t open = text.find('>', tag);
  if (open == std::string_view::npos) return false;
  const CqPageScanner scanner(text);
  std::string shortened;
  shortened.append(text.substr(0, open + 1));
  size_t at = open + 1, run = std::string_view::npos;
  int runs = 0;
  auto closeRun = [&] {
    if (run == std::string_view::npos) return;
    shortened.append("<").append(kSkipName).append(std::to_string(runs++)).append("/>");
    run = std::string_view::npos;
  };
  while (true) {
    const size_t next = scanner.fnSkipSpace(at);
    if (!scanner.fnAt(next, "<Page")) break;
    const CqPageScanner::Page page = scanner.fnScanPage(next);
    if (page.m_nEnd == 0) break;
    if (page.m_bNumbered && page.m_strNumber == number) {
      closeRun();
      shortened.append(text.substr(at, page.m_nEnd - at));
    } else if (run == std::string_view::npos) {
      shortened.append(text.substr(at, next - at));
      run = next;
    }
    at = page.m_nEnd;
  }
  closeRun();
  if (runs == 0) return false;
  shortened.append(text.substr(at));

  TiXmlDocument document;
  if (!fnParseTinyXml(document, shortened)) return false;
  // Every run's stand-in must be a child of the element searched, in order:
  // then the pages it stands for were read there, and read whole.
  const TiXmlElement* fullText = fnFullTextElement(document);
  if (!fullText) return false;
  int seen = 0;
  for (const TiXmlElement* e = fullText->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string_view name = e->Value();
    if (name.starts_with(kSkipName)) {
      if (name.substr(kSkipName.size()) != std::to_string(seen)) return false;
      ++seen;
    }
  }
  if (seen != runs) return false;
  out = fnPageText(fullText, number);
  return true;
}

}  // namespace

std::optional<std::u16string> fnFindUtf8PageText(std::string_view bytes, int page) {
  // TinyXML reads up to the first NUL character.
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  const std::string number = std::to_string(page);
  std::optional<std::u16string> result;
  if (fnParseWithoutOtherPages(text, number, result)) return result;
  return fnParsePageText(text, number);
}

std::optional<std::u16string> fnParseUtf8PageText(std::string_view bytes, int page) {
  return fnParsePageText(bytes.substr(0, bytes.find('\0')), std::to_string(page));
}

std::optional<std::u16string> fnReadUtf8PageText(const std::filesystem::path& path, int page) {
  const auto bytes = fnReadWholeFileText(path);
  if (!bytes) return std::nullopt;
  return fnFindUtf8PageText(*bytes, page);
}
