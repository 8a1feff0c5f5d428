/*
 * Holds an XML document as UTF-16 text with an index of element records kept in segments of 65536,
 * where record 0 stands for the document itself. fnParse runs CqNodeScanner over the text, links
 * each start tag under the innermost open element, matches end tags by name through an ordered
 * map, and closes the elements an end tag skips over as empty. Every fault is written as a small
 * XML element into m_strResult. Navigation moves three positions (parent, current and child);
 * edits splice the text and then shift the start offsets of every later record and lengthen the
 * ancestors, so text and index stay in step. File input and output decode and encode by byte-order
 * mark, by a declared or given encoding, or by a lenient UTF-8 test.
 */
#include "library/XmlDoc.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// Rows of the code-page name table. fnGetCodePage lower-cases a name and finds it with
// lower_bound, so the table must be sorted in std::string order and hold lower-case names.
struct CqCodePageName {
  const char* m_szName;
  int m_nCodePage;
};
// Rows of the entity table, which fnUnescapeText searches with lower_bound and an exact,
// case-sensitive compare, so it too must be sorted in std::string order.
struct CqEntityName {
  const char* m_szName;
  char32_t m_cCode;
};
#include "library/XmlDocTables.inc"

// Index limits: offsets are 32-bit, a start tag has 22 bits, an end tag 10,
// the nesting level 16.
constexpr size_t kMaxDocLength = 0x7FFFFFF0;
// 0x3FFFFF allows a start tag of 4,194,303 characters and 0x3FF an end tag of 1023; a longer tag
// makes parsing refuse the document and makes an edit fail.
constexpr int32_t kMaxStartTag = 0x3FFFFF;
constexpr int32_t kMaxEndTag = 0x3FF;
constexpr uint32_t kMaxLevel = 0xFFFF;

// Flag bits above the 16-bit level: the first child of its parent; an element without content
// (written "/>", added as a start tag only, or closed unended); a fault somewhere inside the
// element; and, on record 0, a fault anywhere in the document.
constexpr uint32_t kFlagFirstChild = 0x10000;
constexpr uint32_t kFlagEmpty = 0x20000;
constexpr uint32_t kFlagIllFormedInside = 0x40000;
constexpr uint32_t kFlagIllFormed = 0x80000;

// fnAppendResult adds nothing once the result text is past this many characters; the result that
// crosses the limit is still added whole.
constexpr size_t kMaxResultLength = 999;
constexpr unsigned kCodePageUtf32LE = 12000;
constexpr unsigned kCodePageUtf32BE = 12001;
// fnNewPos picks the segment as position >> 16, so each segment holds exactly this many
// consecutive positions, and the two must change together.
constexpr size_t kSegmentSize = 65536;

// What fnNext returns: kNodeEnd once the text is used up, and kNodeError after a fault has been
// reported and skipped.
enum ENode {
  kNodeEnd = -2,
  kNodeError = -1,
  kNodeEndTag = 0,
  kNodeStartTag = 1,
  kNodeText = 2,
  kNodeWhitespace = 4,
  kNodeCdata = 8,
  kNodePi = 16,
  kNodeComment = 32,
  kNodeDoctype = 64,
};

// The four XML white-space characters only.
bool fnIsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Where a tag name that begins at `from` ends: at white space, "/" or ">".
size_t fnTagNameEnd(std::u16string_view s, size_t from, size_t to) {
  while (from < to && !fnIsSpace(s[from]) && s[from] != u'/' && s[from] != u'>') ++from;
  return from;
}

// ASCII letters, ':' and '_', plus every unit from 'a' upward, which takes in all non-ASCII
// characters. Digits, '-' and '.' cannot start a name, so "<1>" is a syntax fault.
bool fnIsNameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || c == u':' || c == u'_' || c >= u'a'; }

// A plain tag or attribute name that keeps the markup intact.
bool fnIsPlainName(std::u16string_view name) {
  if (name.empty() || !fnIsNameStart(name[0])) return false;
  // Rejects every character that would end a name early or change the markup around it; "a b" and
  // "x=1" are refused.
  for (char16_t c : name)
    if (fnIsSpace(c) || c < 0x20 || c == u'<' || c == u'>' || c == u'/' || c == u'=' || c == u'&' || c == u'"' || c == u'\'' ||
        c == u'?' || c == u'!')
      return false;
  return true;
}

// Widens each byte to one UTF-16 unit, so it is right only for ASCII text such as the digits from
// std::to_string.
std::u16string fnAscii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::u16string fnNumberText(long long v) { return fnAscii(std::to_string(v).c_str()); }

// Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD800
// + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void fnAppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

}  // namespace

// One result: a name, at most one text attribute and two numbers, built as
// Result{name}.fnText(...).fnNumber(...).
struct CqXmlDoc::Result {
  // Not explicit, so a bare name such as {u"no_root_element"} converts to a result.
  Result(const char16_t* name) : m_szName(name) {}  // NOLINT: results are built from their names
  Result& fnText(const char16_t* name, std::u16string value) {
    m_szTextName = name;
    m_strText = std::move(value);
    return *this;
  }
  // The first call sets the first number, the second call the second.
  Result& fnNumber(const char16_t* name, long long value) {
    // A third call overwrites the second number.
    if (!m_szNumber1) {
      m_szNumber1 = name;
      m_n1 = value;
    } else {
      m_szNumber2 = name;
      m_n2 = value;
    }
    return *this;
  }
  const char16_t* m_szName;
  const char16_t* m_szTextName = nullptr;
  std::u16string m_strText;
  const char16_t* m_szNumber1 = nullptr;
  long long m_n1 = 0;
  const char16_t* m_szNumber2 = nullptr;
  long long m_n2 = 0;
};

void CqXmlDoc::fnAppendResult(std::u16string* out, const Result& r) {
  // A null sink drops results, so a scanner without one can report freely. The length is tested
  // before appending, so the text may end past the limit by one result, after which nothing more
  // is added.
  if (!out || out->size() > kMaxResultLength) return;
  *out += u'<';
  *out += r.m_szName;
  // Writes <name text="..." n1="..." n2="..."/>; only the text value is escaped, because the names
  // are fixed literals.
  if (r.m_szTextName) {
    *out += u' ';
    *out += r.m_szTextName;
    *out += u"=\"";
    *out += fnEscapeText(r.m_strText, kEscapeAttribute);
    *out += u'"';
  }
  // The two number slots in order; an unset slot is skipped.
  for (auto [name, value] : {std::pair{r.m_szNumber1, r.m_n1}, std::pair{r.m_szNumber2, r.m_n2}}) {
    if (!name) continue;
    *out += u' ';
    *out += name;
    *out += u"=\"";
    *out += fnNumberText(value);
    *out += u'"';
  }
  *out += u"/>";
}

void CqXmlDoc::fnAddResult(const Result& result) { fnAppendResult(&m_strResult, result); }

// Splits a text into nodes. Syntax faults are reported to `results` (when
// given) and come out as error nodes after skipping to the next ">".
class CqXmlDoc::CqNodeScanner {
 public:
  // Keeps a pointer into the text, which must outlive the scanner, and int offsets, which fit
  // because fnLoadText refuses texts over kMaxDocLength.
  CqNodeScanner(std::u16string_view text, std::u16string* results) : m_p(text.data()), m_n(static_cast<int>(text.size())), m_pResults(results) {}

  int m_nNext = 0;    // where the next node begins
  int m_nStart = 0;   // the node
  int m_nLength = 0;
  int m_nName = 0;    // tag name of a start or end tag
  int m_nNameLength = 0;
  bool m_bEmpty = false;  // a start tag ending in "/>"

  std::u16string_view fnName() const { return {m_p + m_nName, static_cast<size_t>(m_nNameLength)}; }

  // -1 when `what` does not occur from `from` on.
  int fnFind(int from, std::u16string_view what) const {
    const std::u16string_view text(m_p, static_cast<size_t>(m_n));
    const size_t at = text.find(what, static_cast<size_t>(from));
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
  }

  // Each call sets m_nStart and m_nLength for one node and moves m_nNext behind it. Character data
  // runs to the next '<' or to the end, and counts as white space only when every unit is white
  // space; tags are told apart by the character after '<'.
  int fnNext() {
    m_nStart = m_nNext;
    m_bEmpty = false;
    const int pos = m_nNext;
    if (pos >= m_n) {
      m_nLength = 0;
      return kNodeEnd;
    }
    if (m_p[pos] != u'<') {
      bool space = true;
      int i = pos;
      for (; i < m_n && m_p[i] != u'<'; ++i)
        if (space && !fnIsSpace(m_p[i])) space = false;
      return fnEnd(i, space ? kNodeWhitespace : kNodeText);
    }
    // A '<' as the last character of the text.
    if (pos + 1 >= m_n) return fnUnterminated(u"tag");
    const char16_t c1 = m_p[pos + 1];
    if (c1 == u'/') {
      // An end tag ends at its first '>'; its name stops at white space, '/' or '>', so "</a b>"
      // closes "a".
      const int gt = fnFind(pos + 2, u">");
      if (gt < 0) return fnUnterminated(u"end_tag");
      fnScanName(pos + 2);
      return fnEnd(gt + 1, kNodeEndTag);
    }
    if (c1 == u'?') {
      // A processing instruction ends at "?>", not at the first '>'.
      const int end = fnFind(pos + 2, u"?>");
      if (end < 0) return fnUnterminated(u"processing_instruction");
      return fnEnd(end + 2, kNodePi);
    }
    if (c1 == u'!') {
      if (pos + 2 >= m_n) return fnUnterminated(u"tag");
      const char16_t c2 = m_p[pos + 2];
      if (c2 == u'-') {
        if (pos + 3 >= m_n) return fnUnterminated(u"comment");
        // Only "<!--" opens a comment; "<!-x" is a syntax fault.
        if (m_p[pos + 3] != u'-') return fnSyntax(u"comment_tag_syntax");
        const int end = fnFind(pos + 4, u"-->");
        if (end < 0) return fnUnterminated(u"comment");
        return fnEnd(end + 3, kNodeComment);
      }
      if (c2 == u'[') {
        if (pos + 3 >= m_n) return fnUnterminated(u"cdata_section");
        // Only the 'C' after "<![" is checked; the section then runs to the first "]]>".
        if (m_p[pos + 3] != u'C') return fnSyntax(u"cdata_section_syntax");
        const int end = fnFind(pos + 4, u"]]>");
        if (end < 0) return fnUnterminated(u"cdata_section");
        return fnEnd(end + 3, kNodeCdata);
      }
      // Any "<!D" is read as a document type declaration.
      if (c2 == u'D') return fnDoctype(pos + 3);
      return fnSyntax(u"exclamation_tag_syntax");
    }
    if (!fnIsNameStart(c1)) return fnSyntax(u"first_tag_syntax");
    return fnStartTag(pos);
  }

 private:
  int fnEnd(int end, int type) {
    // Every return path runs through here or sets both fields itself, so the next call starts
    // right behind this node.
    m_nLength = end - m_nStart;
    m_nNext = end;
    return type;
  }

  void fnScanName(int from) {
    int i = from;
    while (i < m_n && !fnIsSpace(m_p[i]) && m_p[i] != u'/' && m_p[i] != u'>') ++i;
    m_nName = from;
    m_nNameLength = i - from;
  }

  // The node takes the rest of the text, so the next call returns kNodeEnd.
  int fnUnterminated(const char16_t* type) {
    fnAppendResult(m_pResults, Result{u"unterminated_tag_syntax"}.fnText(u"type", type).fnNumber(u"offset", m_nStart));
    m_nLength = m_n - m_nStart;
    m_nNext = m_n;
    return kNodeError;
  }

  // Resumes after the next '>' (or at the end), so one bad tag costs only itself.
  int fnSyntax(const char16_t* name) {
    fnAppendResult(m_pResults, Result{name}.fnNumber(u"offset", m_nStart));
    const int gt = fnFind(m_nStart + 1, u">");
    return fnEnd(gt < 0 ? m_n : gt + 1, kNodeError);
  }

  // Quotes pair from the left wherever they stand, and a quoted value may hold '>'. In "<a/>" the
  // '/' follows the name, so the element is empty. In "<a x=y/>" it follows an unquoted value, so
  // the '/' is part of the value and the element is not empty. "<a x='y'/>" is empty again,
  // because the '/' follows a quote.
  int fnStartTag(int pos) {
    fnScanName(pos + 1);
    int i = m_nName + m_nNameLength;
    // What the character before a "/" was: the name, white space or a
    // closing quote make "/>" an empty-element end; after an unquoted value
    // the "/" belongs to the value.
    bool slashCloses = false;
    bool afterCloser = true;  // directly after the name
    for (; i < m_n; ++i) {
      const char16_t c = m_p[i];
      if (c == u'>') {
        m_bEmpty = i > m_nName + m_nNameLength - 1 && m_p[i - 1] == u'/' && slashCloses;
        return fnEnd(i + 1, kNodeStartTag);
      }
      if (c == u'"' || c == u'\'') {
        int q = i + 1;
        while (q < m_n && m_p[q] != c) ++q;
        // An unclosed quote makes the whole rest of the text one unterminated start tag.
        if (q >= m_n) return fnUnterminated(u"start_tag");
        i = q;
        afterCloser = true;
        slashCloses = false;
        continue;
      }
      if (c == u'/') {
        slashCloses = afterCloser;
        afterCloser = false;
        continue;
      }
      // Any other character, a space included, stops an earlier '/' from closing, so "<a / >" is
      // not empty.
      slashCloses = false;
      afterCloser = fnIsSpace(c);
    }
    return fnUnterminated(u"start_tag");
  }

  // Runs to the first '>' outside quoted strings, comments and declarations of the internal
  // subset, so a '>' inside any of these does not end the declaration; '[' and ']' are stepped
  // over like other text.
  int fnDoctype(int from) {
    int i = from;
    while (i < m_n) {
      const char16_t c = m_p[i];
      if (c == u'>') return fnEnd(i + 1, kNodeDoctype);
      if (c == u'"' || c == u'\'') {
        int q = i + 1;
        while (q < m_n && m_p[q] != c) ++q;
        // An unclosed quote ends the scan, and the node is reported as unterminated below.
        if (q >= m_n) break;
        i = q + 1;
        continue;
      }
      if (c == u'<' && i + 1 < m_n && m_p[i + 1] == u'!') {
        if (i + 2 >= m_n) break;
        const char16_t d = m_p[i + 2];
        if (d == u'-') {
          const int end = fnFind(i + 3, u"-->");
          if (end < 0) break;
          i = end + 3;
          continue;
        }
        if (d == u'E' || d == u'A' || d == u'N') {
          // A declaration of the internal subset runs to its own ">".
          int q = i + 3;
          while (q < m_n && m_p[q] != u'>') {
            if (m_p[q] == u'"' || m_p[q] == u'\'') {
              const char16_t quote = m_p[q];
              ++q;
              while (q < m_n && m_p[q] != quote) ++q;
              if (q >= m_n) break;
            }
            ++q;
          }
          if (q >= m_n) break;
          i = q + 1;
          continue;
        }
        // The offset is that of the unknown "<!" inside the declaration, not of the declaration
        // itself.
        fnAppendResult(m_pResults, Result{u"doctype_tag_syntax"}.fnNumber(u"offset", i));
        const int gt = fnFind(i + 1, u">");
        return fnEnd(gt < 0 ? m_n : gt + 1, kNodeError);
      }
      ++i;
    }
    return fnUnterminated(u"document_type");
  }

  const char16_t* m_p;
  int m_n;
  std::u16string* m_pResults;
};

// ---------------------------------------------------------------------------
// The index.

CqXmlDoc::CqXmlDoc() { fnClearIndex(); }

CqXmlDoc::CqXmlDoc(std::u16string_view text) { fnLoadText(text); }

// Record 0 always exists for the document, so fnElem(0) is safe after any clear; position 0 also
// means none in every link, and the first element gets position 1.
void CqXmlDoc::fnClearIndex() {
  m_segments.clear();
  m_segments.emplace_back();
  m_segments[0].emplace_back();  // the document record
  m_iPosFree = 1;
}

void CqXmlDoc::fnReserveRecords(size_t count) {
  // Reserve the first segments up to `count` records.
  size_t total = count;
  // Fills the segments front to back, reserving at most kSegmentSize records in each.
  for (size_t s = 0; total > 0; ++s) {
    if (s >= m_segments.size()) m_segments.emplace_back();
    const size_t want = std::min(total, kSegmentSize);
    if (m_segments[s].capacity() < want) m_segments[s].reserve(want);
    total -= want;
  }
}

int CqXmlDoc::fnNewPos() {
  const int pos = m_iPosFree;
  const size_t segment = static_cast<size_t>(pos) >> 16;
  while (m_segments.size() <= segment) m_segments.emplace_back();
  auto& records = m_segments[segment];
  // A full segment grows by half plus 8, never past kSegmentSize: capacities run 0, 8, 20, 38 and
  // so on.
  if (records.size() == records.capacity() && records.capacity() < kSegmentSize)
    records.reserve(std::min(kSegmentSize, records.capacity() + records.capacity() / 2 + 8));
  records.emplace_back();
  ++m_iPosFree;
  return pos;
}

// Positions from 1 up to the last one handed out; 0 is the document, not an element.
bool CqXmlDoc::fnIsElement(int pos) const { return pos > 0 && pos < m_iPosFree; }

// Well-formed means no fault flag on record 0, a root element, and some text.
bool CqXmlDoc::fnIsWellFormed() const { return !(fnElem(0).nFlags & kFlagIllFormed) && fnElem(0).iElemChild != 0 && m_strDoc.size() > 0; }

void CqXmlDoc::fnRefuse(const char16_t* what, int offset) {
  // Text, index and earlier results are all dropped, so a refused document offers nothing half
  // indexed; the one result left names the reason.
  m_strDoc.clear();
  fnClearIndex();
  m_strResult.clear();
  Result r{what};
  // -1 leaves the offset attribute out.
  if (offset >= 0) r.fnNumber(u"offset", offset);
  fnAddResult(r);
  fnElem(0).nFlags |= kFlagIllFormed;
}

bool CqXmlDoc::fnLoadText(std::u16string_view text) {
  // Tested before copying, so the scanner's int offsets and the 32-bit records always fit.
  if (text.size() > kMaxDocLength) {
    fnRefuse(u"document_too_large", -1);
    fnResetPosition();
    return false;
  }
  m_strDoc.assign(text);
  return fnParse();
}

bool CqXmlDoc::fnParse() {
  fnResetPosition();
  m_strResult.clear();
  fnClearIndex();
  // Reserves about one record per 64 characters; a 640,000-character text gets 10,008.
  fnReserveRecords(m_strDoc.size() / 64 + 8);
  if (!m_strDoc.empty()) {
    // False only after fnRefuse, which has already cleared the text and the index.
    if (!fnParseElements()) {
      fnResetPosition();
      return false;
    }
    ElemPos& doc = fnElem(0);
    // The document record spans the whole text.
    doc.nLength = static_cast<int32_t>(m_strDoc.size());
    if (doc.iElemChild == 0) {
      fnAddResult({u"no_root_element"});
      doc.nFlags |= kFlagIllFormed;
    } else if (fnElem(doc.iElemChild).iElemNext != 0) {
      // The second top-level element is reported at its start.
      fnAddResult(Result{u"root_has_sibling"}.fnNumber(u"offset", fnElem(fnElem(doc.iElemChild).iElemNext).nStart));
      doc.nFlags |= kFlagIllFormed;
    }
  }
  fnResetPosition();
  return fnIsWellFormed();
}

// Children form a list whose first member's iElemPrev points at the last child and whose last
// member's iElemNext is 0, so appending finds the end in one step. With children A and B,
// appending C sets B.next = C, C.prev = B, C.next = 0 and A.prev = C.
void CqXmlDoc::fnLinkElement(int parent, int after, bool before, int pos) {
  // `after`: the sibling to link behind (with `before`: in front of); 0 links
  // as the last child (with `before`: as the first).
  ElemPos& p = fnElem(parent);
  ElemPos& e = fnElem(pos);
  e.iElemParent = parent;
  e.nFlags &= ~kFlagFirstChild;
  const int first = p.iElemChild;
  if (first == 0) {
    p.iElemChild = pos;
    // A sole child is its own last child.
    e.iElemPrev = pos;
    e.iElemNext = 0;
    e.nFlags |= kFlagFirstChild;
    return;
  }
  int prev;  // the sibling the new one follows; 0 = it becomes the first
  if (after == 0)
    prev = before ? 0 : fnElem(first).iElemPrev;
  else
    prev = before ? (after == first ? 0 : fnElem(after).iElemPrev) : after;
  if (prev == 0) {
    ElemPos& f = fnElem(first);
    // The new first child takes over the pointer to the last child.
    e.iElemPrev = f.iElemPrev;
    e.iElemNext = first;
    f.iElemPrev = pos;
    f.nFlags &= ~kFlagFirstChild;
    e.nFlags |= kFlagFirstChild;
    p.iElemChild = pos;
    return;
  }
  ElemPos& pr = fnElem(prev);
  e.iElemPrev = prev;
  e.iElemNext = pr.iElemNext;
  pr.iElemNext = pos;
  if (e.iElemNext)
    fnElem(e.iElemNext).iElemPrev = pos;
  else
    fnElem(first).iElemPrev = pos;  // the new last child
}

// Closes the elements of `chain` (outermost first, each the last child of
// the one before) as unended: each counts as an empty element of its start
// tag's length, reports "unended_start_tag", and its children become its
// following siblings. Done in one pass, so each child moves once.
void CqXmlDoc::fnCloseUnended(std::vector<int>& chain, int offset2) {
  if (chain.empty()) return;
  fnElem(0).nFlags |= kFlagIllFormed;
  // Innermost first: each element in the chain is the parent of the next, so a fault-inside flag
  // passed up by an inner element is seen when its parent's turn comes, and travels on up to the
  // parent of the whole chain.
  for (size_t k = chain.size(); k-- > 0;) {
    ElemPos& e = fnElem(chain[k]);
    // The element now covers only its start tag; the text after it belongs to the parent.
    e.nLength = e.fnStartTagLen();
    e.fnSetTagLengths(e.fnStartTagLen(), 0);
    e.nFlags |= kFlagEmpty;
    if (e.nFlags & kFlagIllFormedInside) {
      fnElem(e.iElemParent).nFlags |= kFlagIllFormedInside;
      e.nFlags &= ~kFlagIllFormedInside;
    }
    // offset2 is where the closing was noticed: one past the start of the end tag that skipped the
    // element, or the text length.
    fnAddResult(Result{u"unended_start_tag"}.fnText(u"tagname", fnGetTagName(chain[k])).fnNumber(u"offset", e.nStart).fnNumber(u"offset2", offset2));
  }
  // Flatten: in document order, the children of each closed element follow
  // the outermost one under its parent.
  const int outer = chain.front();
  const int parent = fnElem(outer).iElemParent;
  const uint32_t level = fnElem(outer).fnLevel();
  int last = outer;
  // For a chain [a, b], where a holds c and then b, and b holds d, the parent's children become a,
  // c, b, d, as they stand in the text.
  for (int closed : chain) {
    int child = fnElem(closed).iElemChild;
    fnElem(closed).iElemChild = 0;
    while (child) {
      ElemPos& c = fnElem(child);
      const int next = c.iElemNext;
      c.iElemParent = parent;
      c.fnSetLevel(level);
      c.nFlags &= ~kFlagFirstChild;
      c.iElemPrev = last;
      c.iElemNext = 0;
      fnElem(last).iElemNext = child;
      last = child;
      child = next;
    }
  }
  // The chain's outermost element was the parent's last child, so the last element moved is the
  // new last child, and the first child's back pointer must name it.
  if (last != outer) fnElem(fnElem(parent).iElemChild).iElemPrev = last;
}

bool CqXmlDoc::fnParseElements() {
  // The open elements, and per tag name the innermost open element of that
  // name (each entry links to the next outer one of the same name). An end
  // tag finds its element in one ordered-map lookup, however deep the stack
  // and whatever the names, so crafted input cannot make matching slow.
  using NameMap = std::map<std::u16string_view, int>;
  // One open element: its record, its name's map entry, and the stack index of the next outer open
  // element with the same name (-1 for none), which is put back into the map when this one is
  // popped. The map keys are views into m_strDoc, which does not change during parsing.
  struct Open {
    int iPos;
    NameMap::iterator itName;
    int iPrevSameName;
  };
  NameMap innermost;
  std::vector<Open> open;
  open.reserve(7);

  CqNodeScanner t(m_strDoc, &m_strResult);
  int parent = 0;
  std::vector<int> chain;
  auto popTo = [&](size_t depth) {
    // Pops open entries down to `depth`, returning the popped positions
    // outermost first.
    chain.clear();
    for (size_t k = depth; k < open.size(); ++k) chain.push_back(open[k].iPos);
    while (open.size() > depth) {
      const Open& o = open.back();
      // Puts the map back to the next outer element of that name.
      o.itName->second = o.iPrevSameName;
      open.pop_back();
    }
  };

  while (true) {
    const int type = t.fnNext();
    if (type == kNodeStartTag) {
      // A tag beyond the index's bit widths, or nesting past 65535 levels, refuses the whole
      // document instead of indexing part of it.
      if (t.m_nLength > kMaxStartTag) {
        fnRefuse(u"tag_too_long", t.m_nStart);
        return false;
      }
      const uint32_t level = fnElem(parent).fnLevel() + 1;
      if (level > kMaxLevel) {
        fnRefuse(u"document_too_deep", t.m_nStart);
        return false;
      }
      const int pos = fnNewPos();
      // Tags come in document order, so each new element is the last child of the innermost open
      // element.
      fnLinkElement(parent, 0, false, pos);
      ElemPos& e = fnElem(pos);
      e.nStart = t.m_nStart;
      e.fnSetLevel(level);
      // No end tag yet; its length is filled in when one matches.
      e.fnSetTagLengths(t.m_nLength, 0);
      if (t.m_bEmpty) {
        e.nLength = t.m_nLength;
        e.nFlags |= kFlagEmpty;
      } else {
        // The first element of a name adds the entry with -1; each later one saves the previous
        // innermost index and takes its place.
        const auto it = innermost.try_emplace(t.fnName(), -1).first;
        open.push_back({pos, it, it->second});
        it->second = static_cast<int>(open.size() - 1);
        parent = pos;
      }
    } else if (type == kNodeEndTag) {
      if (t.m_nLength > kMaxEndTag) {
        fnRefuse(u"tag_too_long", t.m_nStart);
        return false;
      }
      const std::u16string_view name = t.fnName();
      // Finds the innermost open element of that name even when other elements are open inside it.
      // For "<a><b></a>", a matches at stack index 0, the first popTo yields [b], which is closed
      // as empty with offset2 one past the start of "</a>", and the second popTo removes a itself.
      const auto found = innermost.find(name);
      const int match = found == innermost.end() ? -1 : found->second;
      // No open element has this name: the end tag is reported and otherwise ignored.
      if (match < 0) {
        fnAddResult(Result{u"lone_end_tag"}.fnText(u"tagname", std::u16string(name)).fnNumber(u"offset", t.m_nStart));
        fnElem(0).nFlags |= kFlagIllFormed;
        fnElem(parent).nFlags |= kFlagIllFormedInside;
        continue;
      }
      const int pos = open[static_cast<size_t>(match)].iPos;
      popTo(static_cast<size_t>(match) + 1);
      fnCloseUnended(chain, t.m_nStart + 1);
      popTo(static_cast<size_t>(match));
      ElemPos& e = fnElem(pos);
      // From the start tag through the end of the end tag.
      e.nLength = t.m_nStart + t.m_nLength - e.nStart;
      e.fnSetTagLengths(e.fnStartTagLen(), t.m_nLength);
      // Later tags link under the matched element's parent.
      parent = e.iElemParent;
    } else if (type == kNodeError) {
      // A scanner fault only marks the document and the current parent; parsing goes on.
      fnElem(0).nFlags |= kFlagIllFormed;
      fnElem(parent).nFlags |= kFlagIllFormedInside;
    } else if (type == kNodeEnd) {
      // At the end of the text every element still open is closed as unended at the text length.
      popTo(0);
      fnCloseUnended(chain, static_cast<int>(m_strDoc.size()));
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Walking.

int CqXmlDoc::fnFindSibling(int pos, const std::u16string_view* name) const {
  // A null or empty name matches any element; a name beginning with '/' matches none.
  const bool any = !name || name->empty();
  if (!any && (*name)[0] == u'/') return 0;
  // Only the part before the first of " =/[]" is compared, so "item[2]" looks for "item"; the tag
  // name is read from the text each time and compared case-sensitively.
  const std::u16string_view wanted = any ? std::u16string_view() : name->substr(0, name->find_first_of(u" =/[]"));
  const std::u16string_view doc(m_strDoc);
  for (; pos; pos = fnElem(pos).iElemNext) {
    if (any) return pos;
    const size_t from = static_cast<size_t>(fnElem(pos).nStart) + 1;
    if (doc.substr(from, fnTagNameEnd(doc, from, doc.size()) - from) == wanted) return pos;
  }
  return 0;
}

bool CqXmlDoc::fnFindElement(const std::u16string_view* name) {
  // Continues after the current element, or from the parent's first child when there is no current
  // element.
  const int pos = fnFindSibling(m_iPos ? fnElem(m_iPos).iElemNext : fnElem(m_iPosParent).iElemChild, name);
  if (!pos) return false;
  m_iPos = pos;
  // A new current element starts its child search from the beginning.
  m_iPosChild = 0;
  return true;
}

bool CqXmlDoc::fnFindChildElement(const std::u16string_view* name) {
  // With no current element, the next element at this level becomes current first.
  if (!m_iPos && !fnFindElement(nullptr)) return false;
  const int pos = fnFindSibling(m_iPosChild ? fnElem(m_iPosChild).iElemNext : fnElem(m_iPos).iElemChild, name);
  if (!pos) return false;
  m_iPosChild = pos;
  return true;
}

bool CqXmlDoc::fnEnterElement() {
  if (!m_iPos) return false;
  // The current element becomes the parent and the child position becomes the current one; with no
  // child position, the next fnFindElement starts at the first child.
  m_iPosParent = m_iPos;
  m_iPos = m_iPosChild;
  m_iPosChild = 0;
  return true;
}

bool CqXmlDoc::fnLeaveElement() {
  if (!m_iPosParent) return false;
  // The element left becomes the child position, so fnFindChildElement continues behind it.
  m_iPosChild = m_iPos;
  m_iPos = m_iPosParent;
  m_iPosParent = fnElem(m_iPos).iElemParent;
  return true;
}

void CqXmlDoc::fnResetPosition() {
  // All three at zero: fnFindElement then searches the top-level elements, the children of record
  // 0.
  m_iPosParent = m_iPos = m_iPosChild = 0;
}

std::u16string CqXmlDoc::fnGetTagName(int pos) const {
  if (!fnIsElement(pos)) return {};
  const size_t from = static_cast<size_t>(fnElem(pos).nStart) + 1;
  // The name is read from the text, from behind the '<' to white space, '/' or '>'.
  return m_strDoc.substr(from, fnTagNameEnd(m_strDoc, from, m_strDoc.size()) - from);
}

std::u16string CqXmlDoc::fnGetElementText(int pos) const {
  if (!fnIsElement(pos)) return {};
  const ElemPos& e = fnElem(pos);
  // The element's whole markup; for an unended element only its start tag.
  return m_strDoc.substr(static_cast<size_t>(e.nStart), static_cast<size_t>(e.nLength));
}

// ---------------------------------------------------------------------------
// Editing.

void CqXmlDoc::fnShiftSubtree(int pos, int32_t delta) {
  // An explicit stack instead of recursion, so nesting up to 65535 levels cannot exhaust the call
  // stack. Lengths stay as they are; only starts move.
  std::vector<int> stack{pos};
  while (!stack.empty()) {
    const int p = stack.back();
    stack.pop_back();
    fnElem(p).nStart += delta;
    for (int c = fnElem(p).iElemChild; c; c = fnElem(c).iElemNext) stack.push_back(c);
  }
}

// Moves every element behind `pos` in document order (its following
// siblings and those of its ancestors) by `delta`, and lengthens the
// ancestors of `pos`.
void CqXmlDoc::fnShiftAfter(int pos, int32_t delta) {
  // At each level the subtrees of the later siblings move and then the parent grows; the walk ends
  // after record 0's length has grown. The element itself is not moved.
  int x = pos;
  while (x != 0) {
    for (int s = fnElem(x).iElemNext; s; s = fnElem(s).iElemNext) fnShiftSubtree(s, delta);
    x = fnElem(x).iElemParent;
    fnElem(x).nLength += delta;
  }
}

bool CqXmlDoc::fnAddElement(std::u16string_view name, const std::u16string_view* data, int flags) {
  // kAddChild inserts at the child position under the current element; otherwise the element goes
  // at the current position under the parent.
  const bool child = flags & kAddChild;
  const bool hasData = data && !data->empty();
  if (child && !m_iPos) return false;
  // An element added as a start tag only cannot carry content.
  if ((flags & kAddStartTagOnly) && hasData) return false;
  // The end tag "</name>" takes the name plus 3 characters and must fit the 10-bit end-tag length.
  if (!fnIsPlainName(name) || static_cast<int64_t>(name.size()) + 3 > kMaxEndTag) return false;

  const int parent = child ? m_iPos : m_iPosParent;
  const int current = child ? m_iPosChild : m_iPos;
  const bool before = flags & kAddBefore;
  const bool lines = !(flags & kAddNoLines);

  std::u16string node = u"<";
  node += name;
  int32_t startTagLen, endTagLen = 0;
  bool empty = false;
  // With data the node is "<name>data</name>"; without, it is "<name/>", "<name />" or just
  // "<name>", each marked empty.
  if (hasData) {
    node += u'>';
    startTagLen = static_cast<int32_t>(node.size());
    node += (flags & kAddCdata) ? fnMakeCdata(*data) : fnEscapeText(*data, flags & kAddKeepRefs);
    node += u"</";
    node += name;
    node += u'>';
    endTagLen = static_cast<int32_t>(name.size()) + 3;
  } else {
    node += (flags & kAddSpaceSlash) ? u" />" : (flags & kAddStartTagOnly) ? u">" : u"/>";
    startTagLen = static_cast<int32_t>(node.size());
    empty = true;
  }
  // The element's length leaves out the line break, which stays in the parent's text.
  const int32_t nodeLen = static_cast<int32_t>(node.size());
  if (lines) node += u"\r\n";

  ElemPos* p = parent ? &fnElem(parent) : nullptr;
  const bool parentEmpty = p && (p->nFlags & kFlagEmpty);
  size_t offset;
  size_t replaceLen = 0;  // characters of the old text replaced at `offset`
  std::u16string insert;
  int32_t nodeAt = 0;  // the element's offset inside `insert`
  int32_t newParentStartTag = 0;

  // An empty parent "<p/>" at offset 10 ends at 14: its "/>" at 12 is replaced by
  // ">\r\n<x/>\r\n</p>", the child starts 3 characters into that, and the parent's start tag
  // becomes 3 long. A parent written "<p>" without the slash has only its '>' replaced.
  if (parentEmpty) {
    // An empty-element parent becomes a start tag, the child and an end tag.
    const std::u16string parentName = fnGetTagName(parent);
    const size_t tagEnd = static_cast<size_t>(p->nStart + p->fnStartTagLen());
    const bool slash = tagEnd >= 2 && m_strDoc[tagEnd - 2] == u'/';
    offset = slash ? tagEnd - 2 : tagEnd - 1;
    replaceLen = tagEnd - offset;
    insert = u">";
    if (lines) insert += u"\r\n";
    nodeAt = static_cast<int32_t>(insert.size());
    insert += node;
    insert += u"</";
    insert += parentName;
    insert += u'>';
    newParentStartTag = p->fnStartTagLen() - (slash ? 1 : 0);
    // Checked after the text is built but before anything is changed.
    if (static_cast<int64_t>(parentName.size()) + 3 > kMaxEndTag) return false;
  } else {
    // Beside the current element (before its start or behind its end); at the top level before the
    // first root or at the end of the text; inside a parent right after its start tag or right
    // before its end tag.
    if (current) {
      const ElemPos& c = fnElem(current);
      offset = before ? static_cast<size_t>(c.nStart) : static_cast<size_t>(c.nStart + c.nLength);
    } else if (!p) {
      const int first = fnElem(0).iElemChild;
      offset = (flags & (kAddFirst | kAddBefore)) && first ? static_cast<size_t>(fnElem(first).nStart) : m_strDoc.size();
    } else if (flags & (kAddFirst | kAddBefore)) {
      offset = static_cast<size_t>(p->nStart + p->fnStartTagLen());
    } else {
      offset = static_cast<size_t>(p->nStart + p->nLength - p->fnEndTagLen());
    }
    // Unless lines are off or the element goes first, white space that leads to a tag is skipped,
    // so the new element comes after the existing line break and indentation.
    if (!(flags & (kAddNoLines | kAddFirst))) {
      size_t i = offset;
      while (i < m_strDoc.size() && fnIsSpace(m_strDoc[i])) ++i;
      if (i > offset && i < m_strDoc.size() && m_strDoc[i] == u'<') offset = i;
    }
    // A parent with nothing between its tags gets a line break first.
    if (lines && p && !current && p->nLength == p->fnStartTagLen() + p->fnEndTagLen()) insert = u"\r\n";
    nodeAt = static_cast<int32_t>(insert.size());
    insert += node;
  }
  // Checked before the splice, so a refused add changes nothing.
  if (m_strDoc.size() - replaceLen + insert.size() > kMaxDocLength) return false;

  m_strDoc.replace(offset, replaceLen, insert);
  // From here on the text is spliced, and every record behind the splice must move by delta.
  const int32_t delta = static_cast<int32_t>(insert.size()) - static_cast<int32_t>(replaceLen);

  const int pos = fnNewPos();
  p = parent ? &fnElem(parent) : nullptr;  // the index may have grown
  if (parentEmpty) {
    p->nFlags &= ~kFlagEmpty;
    // The new end tag "</name>" is the name plus 3 characters long.
    p->fnSetTagLengths(newParentStartTag, static_cast<int32_t>(fnGetTagName(parent).size()) + 3);
  }
  // Linked in front when asked to, or when it goes first under a parent with no current child.
  fnLinkElement(parent, current, before || (!current && (flags & (kAddFirst | kAddBefore))), pos);
  ElemPos& e = fnElem(pos);
  // The splice offset plus the element's place inside the inserted text, past any leading ">\r\n"
  // or "\r\n".
  e.nStart = static_cast<int32_t>(offset) + nodeAt;
  e.nLength = nodeLen;
  e.fnSetTagLengths(startTagLen, endTagLen);
  // One level deeper than the parent, or 1 at the top level.
  e.fnSetLevel(parent ? fnElem(parent).fnLevel() + 1 : 1);
  if (empty) e.nFlags |= kFlagEmpty;
  // Moves the later siblings and lengthens the ancestors; in the "<p/>" case the parent grows by
  // 13 - 2 = 11, to the 15 characters of "<p>\r\n<x/>\r\n</p>".
  fnShiftAfter(pos, delta);
  // fnShiftAfter moved the new element's later siblings; the element itself
  // sits where it was put.
  if (child) {
    // The new element becomes the child or the current position, so further adds follow it.
    m_iPosChild = pos;
  } else {
    m_iPos = pos;
    m_iPosChild = 0;
  }
  return true;
}

namespace {

// One attribute of a start tag or processing instruction, as scanned.
struct AttrSpan {
  // Offsets into the text; the value span includes its quotes when the value is quoted.
  size_t nName, nNameEnd;
  size_t nValue, nValueEnd;  // the value with its quotes; nValue == nValueEnd when there is none
  bool bQuoted;
  bool bEquals;  // an "=" follows the name
};

// Scans the attributes from `from` (behind the tag name) to the end of the
// tag, calling `visit` for each; stops when it returns true. Quotes pair up
// from the left exactly as the tokenizer paired them when it found the end
// of the tag, and "/" after an unquoted value belongs to the value, so an
// edit never changes where a damaged tag ends. Returns the last attribute
// (or a span ending at `from`).
template <class F>
AttrSpan fnScanAttributes(std::u16string_view s, size_t from, size_t to, F visit) {
  size_t i = from;
  // Starts as an empty span at `from`, so a tag without attributes gets its insertion point right
  // behind the name.
  AttrSpan last{from, from, from, from, false, false};
  auto quote = [](char16_t c) { return c == u'"' || c == u'\''; };
  auto nameStop = [&](char16_t c) { return c == u'=' || fnIsSpace(c) || c == u'>' || c == u'/' || c == u'?' || quote(c); };
  auto valueStop = [&](char16_t c) { return c == u'=' || fnIsSpace(c) || c == u'>' || c == u'?' || quote(c); };
  auto skipQuoted = [&](size_t at) {
    size_t k = at + 1;
    while (k < to && s[k] != s[at]) ++k;
    return k < to ? k + 1 : to;
  };
  while (i < to) {
    while (i < to && fnIsSpace(s[i])) ++i;
    // Stops at the tag's '>' or at its end.
    if (i >= to || s[i] == u'>') break;
    if (s[i] == u'/' || s[i] == u'?') {
      // A '/' or '?' directly before '>' or the end ends the scan.
      if (i + 1 >= to || s[i + 1] == u'>') break;
      ++i;  // a stray "/" or "?" inside the tag
      continue;
    }
    if (quote(s[i])) {  // a quoted text without a name
      i = skipQuoted(i);
      continue;
    }
    if (s[i] == u'=') {  // "=" without a name
      ++i;
      continue;
    }
    // Every character that stops a name is handled above, so a name has at least one character and
    // the loop always advances.
    AttrSpan a{i, i, i, i, false, false};
    while (i < to && !nameStop(s[i])) ++i;
    a.nNameEnd = i;
    a.nValue = a.nValueEnd = i;
    size_t j = i;
    while (j < to && fnIsSpace(s[j])) ++j;
    // White space may stand on both sides of the '='.
    if (j < to && s[j] == u'=') {
      a.bEquals = true;
      ++j;
      while (j < to && fnIsSpace(s[j])) ++j;
      a.nValue = j;
      if (j < to && quote(s[j])) {
        // An unclosed quote runs the value to the end of the tag.
        a.nValueEnd = skipQuoted(j);
        a.bQuoted = true;
      } else {
        size_t k = j;
        while (k < to && !valueStop(s[k])) ++k;
        // A "/" right before the end of the tag closes it only after a
        // name, white space or a quote; after a value it is the value's.
        a.nValueEnd = k;
      }
      // Without an '=', the scan resumes at the end of the name.
      i = a.nValueEnd;
    }
    last = a;
    if (visit(a)) return a;
  }
  return last;
}

// Drops the quotes; an unclosed quote keeps everything after the opening one, so x="abc without a
// closing quote gives abc.
std::u16string_view fnAttrValue(std::u16string_view s, const AttrSpan& a) {
  if (a.bQuoted) {
    const size_t end = (a.nValueEnd > a.nValue + 1 && s[a.nValueEnd - 1] == s[a.nValue]) ? a.nValueEnd - 1 : a.nValueEnd;
    return s.substr(a.nValue + 1, end - a.nValue - 1);
  }
  return s.substr(a.nValue, a.nValueEnd - a.nValue);
}

}  // namespace

// Acts on the first attribute whose name matches exactly, case included. Its value is replaced, a
// bare name gets ="value", and a missing attribute is appended after the last one, so "<a/>"
// becomes "<a x="1"/>".
bool CqXmlDoc::fnSetAttribute(int pos, std::u16string_view name, std::u16string_view value, int flags) {
  if (!fnIsElement(pos) || !fnIsPlainName(name)) return false;
  ElemPos& e = fnElem(pos);
  const size_t start = static_cast<size_t>(e.nStart);
  const size_t tagEnd = start + static_cast<size_t>(e.fnStartTagLen());
  const std::u16string_view s(m_strDoc);
  const size_t nameEnd = fnTagNameEnd(s, start + 1, tagEnd);
  std::u16string quoted = u"\"";
  // The value is always escaped as an attribute; other flags such as kAddKeepRefs still apply.
  quoted += fnEscapeText(value, flags | kEscapeAttribute);
  quoted += u'"';

  size_t offset = 0, replaceLen = 0;
  std::u16string insert;
  bool found = false;
  const AttrSpan last = fnScanAttributes(s, nameEnd, tagEnd, [&](const AttrSpan& a) {
    if (s.substr(a.nName, a.nNameEnd - a.nName) != name) return false;
    found = true;
    if (a.nValueEnd == a.nNameEnd) {  // a name without a value
      offset = a.nNameEnd;
      insert = u"=" + quoted;
    } else {
      offset = a.nValue;
      replaceLen = a.nValueEnd - a.nValue;
      insert = quoted;
    }
    return true;
  });
  if (!found) {
    offset = std::max(last.nNameEnd, last.nValueEnd);
    // A damaged "name=" without a value gets an empty one first, so that it
    // does not take the new attribute as its value.
    if (last.bEquals && last.nValue == last.nValueEnd) insert = u"\"\"";
    insert += u" ";
    insert += name;
    insert += u'=';
    insert += quoted;
  }
  const int64_t delta = static_cast<int64_t>(insert.size()) - static_cast<int64_t>(replaceLen);
  // Both limits are tested before the splice, so a refused change leaves text and index as they
  // were.
  if (e.fnStartTagLen() + delta > kMaxStartTag || m_strDoc.size() + delta > kMaxDocLength) return false;
  m_strDoc.replace(offset, replaceLen, insert);
  const int32_t d = static_cast<int32_t>(delta);
  e.fnSetTagLengths(e.fnStartTagLen() + d, e.fnEndTagLen());
  e.nLength += d;
  // The children lie behind the start tag and move by d; fnShiftAfter then moves everything after
  // the element and lengthens its ancestors. The element's own start stays where it is.
  for (int c = e.iElemChild; c; c = fnElem(c).iElemNext) fnShiftSubtree(c, d);
  fnShiftAfter(pos, d);
  return true;
}

bool CqXmlDoc::fnSetAttributeNumber(int pos, std::u16string_view name, int value, int flags) {
  // The number as decimal text.
  return fnSetAttribute(pos, name, fnNumberText(value), flags);
}

// The first attribute of that exact name, unescaped; a missing attribute gives the same empty text
// as an empty value.
std::u16string CqXmlDoc::fnGetAttribute(int pos, std::u16string_view name) const {
  if (!fnIsElement(pos)) return {};
  const ElemPos& e = fnElem(pos);
  const size_t start = static_cast<size_t>(e.nStart);
  const size_t tagEnd = start + static_cast<size_t>(e.fnStartTagLen());
  const std::u16string_view s(m_strDoc);
  std::u16string value;
  fnScanAttributes(s, fnTagNameEnd(s, start + 1, tagEnd), tagEnd, [&](const AttrSpan& a) {
    if (s.substr(a.nName, a.nNameEnd - a.nName) != name) return false;
    value = fnUnescapeText(fnAttrValue(s, a));
    return true;
  });
  return value;
}

// ---------------------------------------------------------------------------
// Escaping.

std::u16string CqXmlDoc::fnEscapeText(std::u16string_view text, int flags) {
  std::u16string out;
  // Room for about one reference per ten characters.
  out.reserve(text.size() + text.size() / 10 + 7);
  const bool attribute = flags & kEscapeAttribute;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // '<' and '>' are always escaped, quotes only inside attributes, and '&' always unless
    // kAddKeepRefs is set and a well-formed reference follows.
    switch (c) {
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\'':
        if (attribute)
          out += u"&apos;";
        else
          out += c;
        break;
      case u'"':
        if (attribute)
          out += u"&quot;";
        else
          out += c;
        break;
      case u'&': {
        if (flags & kAddKeepRefs) {
          // A well-formed reference stays as it is.
          size_t j = i + 1;
          auto first = [](char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || ch == u'#' || ch == u'_' || ch == u':' || ch >= 0x80; };
          auto rest = [](char16_t ch) {
            return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'-' || ch == u':' || ch == u'_' ||
                   ch == u'.' || ch >= 0x80;
          };
          // A reference starts with a letter, '#', '_', ':' or a non-ASCII unit, continues with
          // name characters and ends in ';'. "&#x41;" and "&amp;" are kept, while "& x;" and "a&b"
          // get "&amp;".
          if (j < text.size() && first(text[j])) {
            ++j;
            while (j < text.size() && rest(text[j])) ++j;
            if (j < text.size() && text[j] == u';') {
              out.append(text.substr(i, j + 1 - i));
              i = j;
              break;
            }
          }
        }
        out += u"&amp;";
        break;
      }
      default: out += c;
    }
  }
  return out;
}

// Replaces numeric and named references; anything that is not one keeps its '&' as plain text.
std::u16string CqXmlDoc::fnUnescapeText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'&') {
      out += c;
      continue;
    }
    // At most 9 ASCII characters up to ";".
    size_t j = i + 1;
    while (j < text.size() && j - i - 1 < 9 && text[j] != u';' && text[j] < 0x80) ++j;
    // No ';' within 9 characters, a non-ASCII character, or "&;" leaves the '&' as it is.
    if (j >= text.size() || text[j] != u';' || j == i + 1) {
      out += c;
      continue;
    }
    const std::u16string_view ref = text.substr(i + 1, j - i - 1);
    char32_t code = 0;
    bool ok = false;
    // At most nine characters keep the value within char32_t: "#x" leaves seven hex digits, at
    // most 0xFFFFFFF. "&#233;" gives U+00E9.
    if (ref[0] == u'#') {
      const bool hex = ref.size() > 1 && (ref[1] == u'x' || ref[1] == u'X');
      size_t k = hex ? 2 : 1;
      ok = k < ref.size();
      for (; k < ref.size() && ok; ++k) {
        const char16_t d = ref[k];
        int v = -1;
        if (d >= u'0' && d <= u'9')
          v = d - u'0';
        else if (hex && d >= u'a' && d <= u'f')
          v = d - u'a' + 10;
        else if (hex && d >= u'A' && d <= u'F')
          v = d - u'A' + 10;
        if (v < 0) ok = false;
        else code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
      // Surrogates and values beyond U+10FFFF are not characters; they and 0 stay as written.
      if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) ok = false;
    } else {
      std::string name(ref.begin(), ref.end());
      const auto* end = std::end(kEntityNames);
      // Sorted-table lookup with an exact, case-sensitive compare.
      const auto* it = std::lower_bound(std::begin(kEntityNames), end, name, [](const CqEntityName& e, const std::string& n) { return n.compare(e.m_szName) > 0; });
      if (it != end && name == it->m_szName) {
        code = it->m_cCode;
        ok = true;
      }
    }
    if (!ok || code == 0) {
      out += c;
      continue;
    }
    // Code points above U+FFFF become a surrogate pair.
    fnAppendCodePoint(out, code);
    i = j;
  }
  return out;
}

std::u16string CqXmlDoc::fnMakeCdata(std::u16string_view text) {
  // A "]]>" inside the text would end the section, so it is split over two sections: "a]]>b"
  // becomes "<![CDATA[a]]]]><![CDATA[>b]]>", which reads back as a]] followed by >b.
  std::u16string out = u"<![CDATA[";
  size_t from = 0;
  while (true) {
    const size_t at = text.find(u"]]>", from);
    if (at == std::u16string_view::npos) break;
    out.append(text.substr(from, at - from));
    out += u"]]]]><![CDATA[>";
    from = at + 3;
  }
  out.append(text.substr(from));
  out += u"]]>";
  return out;
}

// ---------------------------------------------------------------------------
// Encodings.

std::u16string CqXmlDoc::fnGetDeclaredEncoding(std::u16string_view text) {
  // Scans nodes with no result sink; an error node or the end of the text ends the search with
  // nothing found.
  CqNodeScanner t(text, nullptr);
  bool html = false;
  while (true) {
    const int type = t.fnNext();
    if (type == kNodeEnd || type == kNodeError) return {};
    const size_t from = static_cast<size_t>(t.m_nStart);
    const size_t to = from + static_cast<size_t>(t.m_nLength);
    // Only an XML declaration at the very start counts; its encoding attribute, matched
    // case-insensitively, is the answer, or nothing when it has none.
    if (type == kNodePi && from == 0) {
      const size_t nameEnd = fnTagNameEnd(text, 2, to);
      if (!fnEqualNoCase(text.substr(2, nameEnd - 2), u"xml")) continue;
      std::u16string encoding;
      fnScanAttributes(text, nameEnd, to, [&](const AttrSpan& a) {
        if (!fnEqualNoCase(text.substr(a.nName, a.nNameEnd - a.nName), u"encoding")) return false;
        encoding = fnAttrValue(text, a);
        return true;
      });
      return encoding;
    }
    // In HTML the search ends at </head>.
    if (type == kNodeEndTag && html && fnEqualNoCase(t.fnName(), u"head")) return {};
    if (type != kNodeStartTag) continue;
    const std::u16string_view name = t.fnName();
    if (fnEqualNoCase(name, u"html")) {
      html = true;
      continue;
    }
    // Any other start tag before <html> ends the search with nothing found.
    if (!html) return {};
    if (!fnEqualNoCase(name, u"meta")) continue;
    std::u16string_view equiv, content;
    bool hasContent = false;
    // Collects the http-equiv and content values of a <meta>; only a Content-Type one is used.
    fnScanAttributes(text, static_cast<size_t>(t.m_nName + t.m_nNameLength), to, [&](const AttrSpan& a) {
      const std::u16string_view n = text.substr(a.nName, a.nNameEnd - a.nName);
      if (fnEqualNoCase(n, u"http-equiv")) equiv = fnAttrValue(text, a);
      if (fnEqualNoCase(n, u"content")) {
        content = fnAttrValue(text, a);
        hasContent = true;
      }
      return false;
    });
    if (!fnEqualNoCase(equiv, u"Content-Type")) continue;
    if (!hasContent) return {};
    // "...; charset=NAME"
    for (size_t k = 0; k + 7 <= content.size(); ++k) {
      // Finds "charset" case-insensitively, then '=' with optional white space: "text/html;
      // charset=ISO-8859-1" gives ISO-8859-1. A "charset" not followed by '=' is passed over.
      if (!fnEqualNoCase(content.substr(k, 7), u"charset")) continue;
      size_t m = k + 7;
      while (m < content.size() && fnIsSpace(content[m])) ++m;
      if (m >= content.size() || content[m] != u'=') continue;
      ++m;
      while (m < content.size() && fnIsSpace(content[m])) ++m;
      size_t e = m;
      while (e < content.size() && !fnIsSpace(content[e]) && content[e] != u';' && content[e] != u'"' && content[e] != u'\'') ++e;
      return std::u16string(content.substr(m, e - m));
    }
    return {};
  }
}

int CqXmlDoc::fnGetCodePage(std::u16string_view name) {
  // An empty name is the ANSI code page.
  if (name.empty()) return kCodePageAnsi;
  // Names beginning with exactly "UTF-32": "UTF-32BE" gives big-endian, while "UTF-32" and
  // "UTF-32LE" give the internal value, which fnEffectiveCodePage turns into little-endian.
  if (name.substr(0, 6) == u"UTF-32") {
    // The internal UTF-32 value; a big-endian name keeps its byte order.
    return name.size() >= 8 && fnEqualNoCase(name.substr(name.size() - 2), u"BE") ? kCodePageUtf32BE : kCodePageUtf32;
  }
  // Names of 100 or more units, or with any non-ASCII unit, are unknown.
  if (name.size() >= 100) return kCodePageUnknown;
  std::string lower;
  lower.reserve(name.size());
  for (char16_t c : name) {
    if (c >= 0x80) return kCodePageUnknown;
    lower += static_cast<char>(fnAsciiLower(c));
  }
  const auto* end = std::end(kCodePageNames);
  const auto* it = std::lower_bound(std::begin(kCodePageNames), end, lower, [](const CqCodePageName& e, const std::string& n) { return n.compare(e.m_szName) > 0; });
  if (it != end && lower == it->m_szName) return it->m_nCodePage;
  return kCodePageUnknown;
}

namespace {

// The code page a conversion uses: unknown names and the system's 8-bit code
// page are the legacy code page of stored texts.
unsigned fnEffectiveCodePage(int codePage) {
  if (codePage == CqXmlDoc::kCodePageUtf32) return kCodePageUtf32LE;
  return codePage <= 0 ? fnLegacyCodePage() : static_cast<unsigned>(codePage);
}

// The lenient UTF-8 test of 8-bit files: lead bytes 110xxxxx, 1110xxxx,
// 11110xxx take 1 to 3 continuation bytes; 0xF8 and above, or missing
// continuation bytes, fail; a stray continuation byte counts as a two-byte
// lead; overlong forms pass.
bool fnIsLenientUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // A NUL byte ends the test, and the bytes before it decide.
    if (c == 0) break;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xF8) return false;
    // Bytes from 0x80 to 0xDF take one continuation byte, so "\xC3\xA9" passes and "\xE9 " fails,
    // since 0xE9 wants two.
    const size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    for (size_t k = 1; k <= extra; ++k)
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// Bytes of a code page to UTF-16; bytes that do not decode become "?"
// (UTF-8 gives U+FFFD, as the platform's converter does). Nothing when the
// platform cannot convert the code page at all.
std::optional<std::u16string> fnDecode(std::string_view bytes, unsigned codePage, bool& lossy) {
  return fnCodePageToUtf16Lossy(bytes, codePage, u'?', &lossy);
}

// UTF-16 to a code page; characters without a mapping become "?".
std::optional<std::string> fnEncode(std::u16string_view text, unsigned codePage, bool& lossy) {
  return fnUtf16ToCodePageLossy(text, codePage, '?', &lossy);
}

}  // namespace

bool CqXmlDoc::fnFileError(std::u16string* result, int error) {
  // strerror's text is cut at its first line and at 100 characters; the function always returns
  // false, so callers can return its value directly.
  std::string msg = std::strerror(error);
  msg = msg.substr(0, msg.find('\n')).substr(0, 100);
  fnAppendResult(result, Result{u"file_error"}.fnText(u"msg", fnUtf8ToUtf16(msg)).fnNumber(u"n", error));
  return false;
}

// How a text file's bytes are decoded, as far as that is known before the
// NUL characters go: the mark, the encoding named or declared, and a 16- or
// 32-bit encoding without a mark (only the caller can say so).
struct CqXmlDoc::TextPlan {
  // The encoding name found so far, possibly empty.
  std::u16string m_strEncoding;
  // Bytes of the mark to skip.
  size_t m_nSkip = 0;
  uint32_t m_nFlags = 0;
  // A UTF-16 mark was found.
  bool m_bWide = false;
  // A 16- or 32-bit code page named by the caller for a file without a mark; 0 otherwise.
  unsigned m_nUnitCodePage = 0;
};

CqXmlDoc::TextPlan CqXmlDoc::fnPlanText(std::string_view bytes, uint32_t flags, const std::u16string* encoding, std::u16string* result) {
  TextPlan plan;
  plan.m_nFlags = flags | kFileRead;
  std::u16string& enc = plan.m_strEncoding;
  auto starts = [&](std::initializer_list<unsigned char> mark) {
    if (bytes.size() < mark.size()) return false;
    size_t k = 0;
    for (unsigned char b : mark)
      if (static_cast<unsigned char>(bytes[k++]) != b) return false;
    return true;
  };
  // The marks are tested in order: UTF-8, UTF-16 little-endian, UTF-16 big-endian; no other mark
  // is looked for.
  if (starts({0xEF, 0xBB, 0xBF})) {
    enc = u"UTF-8", plan.m_nSkip = 3, plan.m_nFlags |= kFileUtf8Bom;
  } else if (starts({0xFF, 0xFE})) {
    enc = u"UTF-16LE", plan.m_nSkip = 2, plan.m_nFlags |= kFileUtf16;
  } else if (starts({0xFE, 0xFF})) {
    enc = u"UTF-16BE", plan.m_nSkip = 2, plan.m_nFlags |= kFileUtf16 | kFileBigEndian;
  }
  plan.m_bWide = plan.m_nFlags & kFileUtf16 && plan.m_nSkip;
  if (plan.m_nSkip) {
    fnAppendResult(result, Result{u"bom"}.fnText(u"encoding", enc));
  } else {
    // Without a mark, the first 1024 bytes are read as UTF-8 to look for a declaration; a text
    // that starts with '<' and declares nothing is taken as UTF-8.
    enc = fnGetDeclaredEncoding(fnUtf8ToUtf16(bytes.substr(0, 1024)));
    if (enc.empty() && !bytes.empty() && bytes[0] == '<') enc = u"UTF-8";
  }
  // Only a UTF-16 mark is final; a caller's encoding replaces whatever a UTF-8 mark or a
  // declaration said.
  if (!plan.m_bWide) {
    const bool fromCaller = encoding && !encoding->empty();
    if (fromCaller) enc = *encoding;
    const unsigned cp = fnEffectiveCodePage(fnGetCodePage(enc));
    if (cp == kCodePageUtf16LE || cp == kCodePageUtf16BE || cp == kCodePageUtf32LE || cp == kCodePageUtf32BE) {
      // Only the caller can say so: a declaration that could be read as
      // 8-bit text shows that the file is 8-bit text.
      if (fromCaller)
        plan.m_nUnitCodePage = cp;
      else
        enc.clear();
    }
  }
  return plan;
}

bool CqXmlDoc::fnReadTextFileBytes(const std::filesystem::path& path, std::string& bytes, std::u16string* result) {
  bytes.clear();
  CqFile file;
  CqFileException openError(CqFileException::none, path);
  // An open failure without an OS error is reported as ENOENT.
  if (!file.fnOpen(path, CqFile::modeRead, &openError)) return fnFileError(result, openError.m_lOsError ? openError.m_lOsError : ENOENT);
  try {
    // The length is tested before reading, so a file over the limit fails with EFBIG without being
    // read.
    if (file.fnGetLength() > kMaxDocLength) return fnFileError(result, EFBIG);
    file.fnClose();
  } catch (const CqFileException& e) {
    return fnFileError(result, e.m_lOsError ? e.m_lOsError : EIO);
  }
  auto read = fnReadWholeFileText(path, kMaxDocLength);
  if (!read) return fnFileError(result, EIO);  // grown past the limit, or no longer a file
  bytes = std::move(*read);
  return true;
}

std::u16string CqXmlDoc::fnGetTextEncoding(std::string_view bytes) {
  TextPlan plan = fnPlanText(bytes, 0, nullptr, nullptr);
  // Whatever the plan already knows wins; only otherwise are the bytes tested.
  if (plan.m_bWide || plan.m_nUnitCodePage || !plan.m_strEncoding.empty()) return plan.m_strEncoding;
  // The UTF-8 test sees the text without its NUL characters.
  const std::string_view body = bytes.substr(plan.m_nSkip);
  // The text is copied only when it holds a NUL.
  const bool utf8 = body.find('\0') == std::string_view::npos ? fnIsLenientUtf8(body) : [&] {
    std::string data(body);
    std::erase(data, '\0');
    return fnIsLenientUtf8(data);
  }();
  return utf8 ? u"UTF-8" : u"";
}

bool CqXmlDoc::fnReadTextFile(const std::filesystem::path& path, std::u16string& text, std::u16string* result, uint32_t* flags,
                              std::u16string* encoding) {
  // Cleared first, so a failure leaves it empty.
  text.clear();
  std::string bytes;
  if (!fnReadTextFileBytes(path, bytes, result)) return false;
  return fnDecodeText(bytes, text, result, flags, encoding);
}

bool CqXmlDoc::fnDecodeText(std::string_view bytes, std::u16string& text, std::u16string* result, uint32_t* flags,
                            std::u16string* encoding) {
  text.clear();
  // flags and encoding are read here and written back only on success, so they can be handed to
  // fnWriteTextFile to write the file back the same way.
  TextPlan plan = fnPlanText(bytes, flags ? *flags : 0, encoding, result);
  const uint32_t fileFlags = plan.m_nFlags;
  std::u16string& enc = plan.m_strEncoding;
  const size_t skip = plan.m_nSkip;
  const bool wide = plan.m_bWide;
  const unsigned unitCodePage = plan.m_nUnitCodePage;

  const std::string_view body = bytes.substr(skip);
  // Reports what was read and how many NUL characters were dropped from it.
  auto reportRead = [&](size_t before, size_t after) {
    fnAppendResult(result, Result{u"read"}.fnText(u"encoding", enc).fnNumber(u"length", static_cast<long long>(before)));
    if (before != after) fnAppendResult(result, Result{u"nulls_removed"}.fnNumber(u"count", static_cast<long long>(before - after)));
  };
  if (wide || unitCodePage) {
    // The byte order comes from the mark, or from the code page the caller named.
    const bool big = wide ? (fileFlags & kFileBigEndian) != 0 : unitCodePage == kCodePageUtf16BE;
    if (unitCodePage == kCodePageUtf32LE || unitCodePage == kCodePageUtf32BE) {
      bool lossy = false;
      auto converted = fnDecode(body, unitCodePage, lossy);
      if (!converted) {
        fnAppendResult(result, Result{u"unsupported_encoding"}.fnText(u"encoding", enc));
        return false;
      }
      text = std::move(*converted);
    } else {
      // Two bytes per unit, and an odd last byte is dropped; big-endian 0x00 0x41 gives 'A'.
      text.resize(body.size() / 2);
      // Copied as is when file and machine are both little-endian.
      if (!big && std::endian::native == std::endian::little) {
        std::memcpy(text.data(), body.data(), text.size() * 2);
      } else {
        for (size_t i = 0; i < text.size(); ++i) {
          const auto b0 = static_cast<unsigned char>(body[2 * i]);
          const auto b1 = static_cast<unsigned char>(body[2 * i + 1]);
          text[i] = static_cast<char16_t>(big ? (b0 << 8) | b1 : b0 | (b1 << 8));
        }
      }
    }
    // NUL units are counted and removed after decoding, so the report gives units, not bytes.
    const size_t before = text.size();
    // Most texts hold no NUL: a test without an early exit runs in wide steps.
    bool nul = false;
    for (const char16_t c : text) nul |= c == 0;
    if (nul) std::erase(text, u'\0');
    reportRead(before, text.size());
    // Reported for UTF-16 big-endian text.
    if (big && unitCodePage != kCodePageUtf32BE) fnAppendResult(result, {u"endian_swap"});
  } else {
    std::string data(body);
    const size_t before = data.size();
    // NUL bytes are removed before the UTF-8 test and the conversion.
    std::erase(data, '\0');
    bool detected = false;
    // An unnamed encoding becomes UTF-8 when the bytes pass the lenient test; otherwise it stays
    // empty, and fnGetCodePage gives the ANSI code page.
    if (enc.empty() && fnIsLenientUtf8(data)) {
      enc = u"UTF-8";
      detected = true;
    }
    reportRead(before, data.size());
    if (detected) fnAppendResult(result, {u"utf8_detection"});
    const int codePage = fnGetCodePage(enc);
    const unsigned cp = fnEffectiveCodePage(codePage);
    {
      bool lossy = false;
      auto converted = fnDecode(data, cp, lossy);
      if (!converted) {
        // Names the encoding, or gives the code-page number when no encoding was named.
        fnAppendResult(result, Result{u"unsupported_encoding"}.fnText(u"encoding", enc.empty() ? fnNumberText(cp) : enc));
        return false;
      }
      text = std::move(*converted);
      if (lossy) fnAppendResult(result, {u"conversion_loss"});
    }
    fnAppendResult(result, Result{u"converted_to"}.fnText(u"encoding", u"UTF-16").fnNumber(u"length", static_cast<long long>(text.size())));
  }
  if (flags) *flags = fileFlags;
  if (encoding) *encoding = enc;
  return true;
}

bool CqXmlDoc::fnWriteTextFile(const std::filesystem::path& path, std::u16string_view text, std::u16string* result, uint32_t* flags,
                               const std::u16string* encoding) {
  // kFileWrite is always added to the flags handed back.
  const uint32_t fileFlags = (flags ? *flags : 0) | kFileWrite;
  const bool append = fileFlags & kFileAppend;

  std::string bytes;
  std::u16string enc;
  // When appending to a file that already has content, no mark is written into the middle of it.
  const bool existingContent = append && fnGetFileSize(path).value_or(0) > 0;
  bool wide = false, big = false;
  // Mark flags win over any encoding name: UTF-16 before UTF-8, each written with its mark.
  if (fileFlags & (kFileUtf8Bom | kFileUtf16)) {
    if (fileFlags & kFileUtf16) {
      wide = true;
      big = fileFlags & kFileBigEndian;
      enc = big ? u"UTF-16BE" : u"UTF-16LE";
      if (!existingContent) bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    } else {
      enc = u"UTF-8";
      if (!existingContent) bytes = "\xEF\xBB\xBF";
    }
    fnAppendResult(result, Result{u"bom"}.fnText(u"encoding", enc));
  } else {
    // Otherwise the caller's encoding, then the one the text declares, then UTF-8; a UTF-16 name
    // writes UTF-16 without a mark.
    enc = encoding && !encoding->empty() ? *encoding : fnGetDeclaredEncoding(text);
    if (enc.empty()) enc = u"UTF-8";
    const unsigned cp = fnEffectiveCodePage(fnGetCodePage(enc));
    if (cp == kCodePageUtf16LE || cp == kCodePageUtf16BE) {
      wide = true;
      big = cp == kCodePageUtf16BE;
    }
  }
  if (wide) {
    const size_t at = bytes.size();
    // Two bytes per unit in the chosen order; 'A' in big-endian is 0x00 0x41.
    bytes.resize(at + 2 * text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      bytes[at + 2 * i] = static_cast<char>(big ? c >> 8 : c & 0xFF);
      bytes[at + 2 * i + 1] = static_cast<char>(big ? c & 0xFF : c >> 8);
    }
    if (big) fnAppendResult(result, {u"endian_swap"});
  } else {
    bool lossy = false;
    const unsigned cp = fnEffectiveCodePage(fnGetCodePage(enc));
    auto converted = fnEncode(text, cp, lossy);
    if (!converted) {
      fnAppendResult(result, Result{u"unsupported_encoding"}.fnText(u"encoding", enc));
      return false;
    }
    fnAppendResult(result, Result{u"converted_from"}.fnText(u"encoding", u"UTF-16").fnNumber(u"length", static_cast<long long>(text.size())));
    if (lossy) fnAppendResult(result, {u"conversion_loss"});
    bytes += *converted;
  }

  // Appending opens the file without truncating and writes at the end; otherwise the whole file is
  // written beside the old one and renamed over it.
  if (append) {
    try {
      CqFile file(path, CqFile::modeWrite | CqFile::modeCreate | CqFile::modeNoTruncate);
      file.fnSeekToEnd();
      file.fnWrite(bytes.data(), bytes.size());
      file.fnClose();
    } catch (const CqFileException& e) {
      return fnFileError(result, e.m_lOsError ? e.m_lOsError : EIO);
    }
  } else {
    // Cleared so that a failure which sets no errno is reported as EIO.
    errno = 0;
    if (!fnWriteFileAtomic(path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) return fnFileError(result, errno ? errno : EIO);
  }
  // The length counts the bytes written, mark included.
  fnAppendResult(result, Result{u"write"}.fnText(u"encoding", enc).fnNumber(u"length", static_cast<long long>(bytes.size())));
  if (flags) *flags = fileFlags;
  return true;
}

bool CqXmlDoc::fnSave(const std::filesystem::path& path) {
  // Uses the document's own file flags, so a text read with a mark is written back with it; the
  // read and append flags are dropped, so the file is replaced whole.
  uint32_t flags = m_nDocFlags & ~(kFileRead | kFileAppend);
  const bool ok = fnWriteTextFile(path, m_strDoc, &m_strResult, &flags, nullptr);
  return ok;
}
