/*
 * Converts text between UTF-8, UTF-16 and numbered code pages, and folds ASCII case. UTF-8 and
 * UTF-16 are coded by hand, turning malformed input into U+FFFD. Every other code page goes
 * through iconv with UTF-16LE byte strings on the UTF-16 side, and fnCodePageName turns the number
 * into iconv's name. The lossy converters first try the whole text, then pieces of 256 units, then
 * single characters, putting a replacement for each character that fails. The legacy code page
 * comes from TAMSO_CODEPAGE or defaults to kCodePageWindows1252, and is kept in an atomic after
 * its first use.
 */
#include "platform/Text.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// U+FFFD, the Unicode replacement character, stands for each malformed UTF-8 sequence and each
// unpaired surrogate.
constexpr char16_t kReplacement = 0xFFFD;

// Chooses 1 to 4 bytes by range, with no check for surrogates; e.g. U+00E9 is below 0x800 and
// gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void fnAppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points from 0x10000 up become a pair; e.g. U+1F600 less 0x10000 is 0xF600, giving
// 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
void fnAppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// RAII for one iconv conversion descriptor.
class CqIconv {
 public:
  // iconv_open returns (iconv_t)-1 for a pair of names it cannot convert; fnValid tests for that,
  // and only a valid descriptor is closed.
  CqIconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~CqIconv() {
    if (fnValid()) iconv_close(m_cd);
  }
  CqIconv(const CqIconv&) = delete;
  CqIconv& operator=(const CqIconv&) = delete;
  bool fnValid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; false on an invalid or incomplete sequence. Each
  // call starts from the initial state, so one descriptor serves many.
  bool fnConvert(const char* in, size_t inLen, std::string& out) {
    out.clear();
    // Null arguments reset the descriptor's shift state, left over from an earlier call that may
    // have failed midway.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    // Four output bytes per input byte, plus slack, covers most conversions in one round; if it
    // does not, iconv stops with E2BIG, the round's output is appended, and the loop goes on with
    // the same buffer.
    std::vector<char> buf(inLen * 4 + 16);
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    while (true) {
      char* dst = buf.data();
      size_t room = buf.size();
      // Once no input is left, a null source makes the call only flush, and what each round wrote
      // is appended before its result is checked.
      size_t rc = iconv(m_cd, left ? &src : nullptr, &left, &dst, &room);
      out.append(buf.data(), dst);
      if (rc != static_cast<size_t>(-1)) {
        if (left == 0) {
          // Flush any shift state.
          dst = buf.data();
          room = buf.size();
          iconv(m_cd, nullptr, nullptr, &dst, &room);
          out.append(buf.data(), dst);
          return true;
        }
        continue;
      }
      // E2BIG only means the buffer is full. An invalid or incomplete sequence ends the conversion
      // with false, and out keeps the part converted before it.
      if (errno != E2BIG) return false;
    }
  }

 private:
  iconv_t m_cd;
};

// Zero means not chosen yet: fnLegacyCodePage fills it on first use, and fnSetLegacyCodePage
// replaces it.
std::atomic<unsigned> g_legacyCodePage{0};

}  // namespace

// Bytes below 0x80 pass through. A lead byte of the form 110xxxxx, 1110xxxx or 11110xxx takes 1, 2
// or 3 continuation bytes, and any other byte becomes one U+FFFD.
std::u16string fnUtf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, minimum = 0x10000;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      // Stops at the end of input or at a byte that is not a continuation; j then counts the lead
      // byte plus the continuations taken.
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    // Rejects truncated, overlong, above-U+10FFFF and surrogate values. For example C0 80 decodes
    // to 0, which is below 0x80, so it becomes one U+FFFD and both bytes are skipped. In E2 41 the
    // 0x41 breaks the sequence and is decoded next as 'A'.
    if (j <= static_cast<size_t>(extra) || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out += kReplacement;
      i += j;  // skip the lead byte and the continuation bytes we consumed
      continue;
    }
    fnAppendUtf16(out, cp);
    i += j;
  }
  return out;
}

// A high surrogate followed by a low one joins into one code point; any other surrogate becomes
// U+FFFD.
std::string fnUtf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kReplacement;
    }
    fnAppendUtf8(out, c);
  }
  return out;
}

// Returns nullptr for a number it does not list, which every converter below treats as failure;
// some numbers share one name, such as 20936 and 51936.
const char* fnCodePageName(unsigned cp) {
  switch (cp) {
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 37: return "IBM037";
    case 154: return "PT154";
    case 500: return "IBM500";
    case 737: return "CP737";
    case 775: return "CP775";
    case 852: return "CP852";
    case 855: return "CP855";
    case 857: return "CP857";
    case 858: return "CP858";
    case 860: return "CP860";
    case 861: return "CP861";
    case 862: return "CP862";
    case 863: return "CP863";
    case 864: return "CP864";
    case 865: return "CP865";
    case 869: return "CP869";
    case 875: return "IBM875";
    case 1026: return "IBM1026";
    case 1047: return "IBM1047";
    case 1125: return "CP1125";
    case 1133: return "CP1133";
    case 1361: return "JOHAB";
    case 10007: return "MAC-CYRILLIC";
    case 10017: return "MACUKRAINIAN";
    case 10029: return "MAC-CENTRALEUROPE";
    case 20273: return "IBM273";
    case 20277: return "IBM277";
    case 20278: return "IBM278";
    case 20280: return "IBM280";
    case 20284: return "IBM284";
    case 20285: return "IBM285";
    case 20290: return "IBM290";
    case 20297: return "IBM297";
    case 20420: return "IBM420";
    case 20423: return "IBM423";
    case 20424: return "IBM424";
    case 20871: return "IBM871";
    case 20880: return "IBM880";
    case 20905: return "IBM905";
    case 20936: return "EUC-CN";
    case 50225: return "ISO-2022-KR";
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 65000: return "UTF-7";
    case 437: return "CP437";
    case 850: return "CP850";
    case 866: return "CP866";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "GBK";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 10000: return "MACINTOSH";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 50220: return "ISO-2022-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 708: return "ASMO-708";
    case 10079: return "MAC-IS";
    case 20106: return "ISO646-DE";
    case 20107: return "ISO646-SE";
    case 20108: return "ISO646-NO";
    case 20261: return "T.61-8BIT";
    case 20269: return "ISO_6937";
    case 38598: return "ISO-8859-8";  // the logical order of ISO-8859-8-I: the same bytes
    case 50227: return "ISO-2022-CN";
    default: return nullptr;
  }
}

std::optional<std::u16string> fnCodePageToUtf16(std::string_view bytes, unsigned codePage) {
  // UTF-8 skips iconv and never fails: bad bytes become U+FFFD.
  if (codePage == kCodePageUtf8) return fnUtf8ToUtf16(bytes);
  const char* name = fnCodePageName(codePage);
  if (!name) return std::nullopt;
  CqIconv cd("UTF-16LE", name);
  std::string raw;
  if (!cd.fnValid() || !cd.fnConvert(bytes.data(), bytes.size(), raw)) return std::nullopt;
  // Each byte pair of iconv's UTF-16LE output is read low byte first; an odd trailing byte is
  // dropped.
  std::u16string out(raw.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) | (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  return out;
}

std::optional<std::string> fnUtf16ToCodePage(std::u16string_view text, unsigned codePage) {
  if (codePage == kCodePageUtf8) return fnUtf16ToUtf8(text);
  const char* name = fnCodePageName(codePage);
  if (!name) return std::nullopt;
  CqIconv cd(name, "UTF-16LE");
  // Lays the units out as UTF-16LE, low byte first, to match the name given to iconv whatever the
  // host's byte order.
  std::string raw(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    raw[2 * i] = static_cast<char>(text[i] & 0xFF);
    raw[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  std::string out;
  if (!cd.fnValid() || !cd.fnConvert(raw.data(), raw.size(), out)) return std::nullopt;
  return out;
}

// Returns the cached choice, or works it out once: a value of TAMSO_CODEPAGE is used only when it
// is wholly decimal and fnCodePageName knows it; otherwise kCodePageWindows1252 is used.
unsigned fnLegacyCodePage() {
  unsigned cp = g_legacyCodePage.load();
  if (cp != 0) return cp;
  cp = kCodePageWindows1252;
  if (const char* env = std::getenv("TAMSO_CODEPAGE")) {
    char* end = nullptr;
    unsigned long v = std::strtoul(env, &end, 10);
    if (end != env && *end == '\0' && fnCodePageName(static_cast<unsigned>(v))) cp = static_cast<unsigned>(v);
  }
  g_legacyCodePage.store(cp);
  return cp;
}

// Passing 0 makes the next fnLegacyCodePage read the environment again; a number fnCodePageName
// does not know makes the legacy converters return empty text.
void fnSetLegacyCodePage(unsigned codePage) { g_legacyCodePage.store(codePage); }

std::optional<std::u16string> fnCodePageToUtf16Lossy(std::string_view bytes, unsigned codePage, char16_t replacement,
                                                     bool* lossy) {
  // lossy stays false unless whole-text conversion fails.
  if (lossy) *lossy = false;
  if (codePage == kCodePageUtf8) return fnUtf8ToUtf16(bytes);
  const char* name = fnCodePageName(codePage);
  if (!name) return std::nullopt;
  // One descriptor for every piece: opening one costs far more than a
  // character's conversion, and a damaged text converts byte by byte.
  CqIconv cd("UTF-16LE", name);
  if (!cd.fnValid()) return std::nullopt;
  std::string raw;
  auto convert = [&](std::string_view piece, std::u16string& out) {
    if (!cd.fnConvert(piece.data(), piece.size(), raw)) return false;
    // convert appends only on success, since a failed fnConvert returns before this loop.
    for (size_t k = 0; k + 1 < raw.size(); k += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(raw[k]) | (static_cast<unsigned char>(raw[k + 1]) << 8));
    return true;
  };
  std::u16string out;
  if (convert(bytes, out)) return out;
  out.clear();
  // When even "a" does not convert, the code page cannot be read at all, so there is no result
  // rather than text made only of replacements.
  if (!convert("a", out)) return std::nullopt;
  out.clear();
  if (lossy) *lossy = true;
  // Convert in pieces; only a piece that fails goes character by character.
  constexpr size_t kPiece = 256;
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t len = std::min(kPiece, bytes.size() - i);
    if (convert(bytes.substr(i, len), out)) {
      i += len;
      continue;
    }
    const size_t end = i + len;
    while (i < end) {
      size_t got = 0;
      // A character of a multi-byte code page takes at most 4 bytes.
      for (size_t l = 1; l <= 4 && i + l <= bytes.size(); ++l) {
        if (convert(bytes.substr(i, l), out)) {
          got = l;
          break;
        }
      }
      // A byte that starts no convertible character becomes one replacement and moves the position
      // on by a single byte.
      if (!got) {
        out += replacement;
        got = 1;
      }
      i += got;
    }
  }
  return out;
}

std::optional<std::string> fnUtf16ToCodePageLossy(std::u16string_view text, unsigned codePage, char replacement,
                                                  bool* lossy) {
  if (lossy) *lossy = false;
  if (codePage == kCodePageUtf8) return fnUtf16ToUtf8(text);
  const char* name = fnCodePageName(codePage);
  if (!name) return std::nullopt;
  // One descriptor for every piece, as for reading.
  CqIconv cd(name, "UTF-16LE");
  if (!cd.fnValid()) return std::nullopt;
  std::string raw, converted;
  auto convert = [&](std::u16string_view piece, std::string& out) {
    raw.assign(piece.size() * 2, '\0');
    for (size_t k = 0; k < piece.size(); ++k) {
      raw[2 * k] = static_cast<char>(piece[k] & 0xFF);
      raw[2 * k + 1] = static_cast<char>(piece[k] >> 8);
    }
    if (!cd.fnConvert(raw.data(), raw.size(), converted)) return false;
    out += converted;
    return true;
  };
  std::string out;
  if (convert(text, out)) return out;
  out.clear();
  // As for reading: if "a" fails, the code page cannot be written at all.
  if (!convert(u"a", out)) return std::nullopt;
  out.clear();
  if (lossy) *lossy = true;
  auto isLead = [](char16_t c) { return c >= 0xD800 && c < 0xDC00; };
  constexpr size_t kPiece = 256;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = std::min(kPiece, text.size() - i);
    // Never split a surrogate pair between pieces.
    if (i + len < text.size() && isLead(text[i + len - 1]) && len > 1) --len;
    if (convert(text.substr(i, len), out)) {
      i += len;
      continue;
    }
    const size_t end = i + len;
    while (i < end) {
      // A surrogate pair is tried as one character, so an unmappable pair gives one replacement,
      // not two; a high surrogate at the very end goes alone.
      const size_t l = (isLead(text[i]) && i + 1 < text.size()) ? 2 : 1;
      if (!convert(text.substr(i, l), out)) out += replacement;
      i += l;
    }
  }
  return out;
}

// Decodes with U+FFFD for bytes that fail; a code page with no name gives empty text.
std::u16string fnLegacyToUtf16(std::string_view bytes) {
  return fnCodePageToUtf16Lossy(bytes, fnLegacyCodePage(), kReplacement).value_or(std::u16string());
}

// Characters the legacy code page cannot hold become '?'; a code page with no name gives an empty
// string.
std::string fnUtf16ToLegacy(std::u16string_view text) {
  return fnUtf16ToCodePageLossy(text, fnLegacyCodePage(), '?').value_or(std::string());
}

// Only 'A' to 'Z' move, 32 places down to 'a' to 'z'; every other unit is returned unchanged.
char16_t fnAsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

char fnAsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::u16string fnAsciiLowerText(std::u16string_view text) {
  std::u16string lower(text);
  for (auto& c : lower) c = fnAsciiLower(c);
  return lower;
}

// Sizes are compared first; non-ASCII units must match exactly.
bool fnEqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fnAsciiLower(a[i]) != fnAsciiLower(b[i])) return false;
  return true;
}

bool fnEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fnAsciiLower(a[i]) != fnAsciiLower(b[i])) return false;
  return true;
}
