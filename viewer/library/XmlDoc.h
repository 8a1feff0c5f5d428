// The XML document: a whole document held as one UTF-16 text beside an index
// of the positions of its elements.
//
// Parsing makes one pass over the text and one index record per element;
// editing (adding elements, setting attributes) changes the text in place and
// shifts the index, never rebuilding a tree. Bad markup is not rejected: an
// ill-formed document is indexed as far as it goes and its faults are listed
// in the result text, a small markup text of empty elements such as
// <lone_end_tag tagname="b" offset="10"/>. A document whose text, tags or
// nesting are too large for the index fields is refused (empty document,
// result "document_too_large" or "tag_too_long").
//
// Positions are indices into the index; 0 is the document level. The cursor
// is three positions: parent (whose children are walked), current element
// and current child.
//
// The static text-file functions read and write text in any encoding the
// code-page table names, through the platform's conversions; an encoding the
// platform cannot convert is a failure ("unsupported_encoding"), not garbage.
//
// A document is a plain value used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class CqXmlDoc {
 public:
  // Flags of fnAddElement, fnSetAttribute and the escaping functions.
  enum : int {
    kAddCdata = 0x1,          // the data as a CDATA section
    kAddNoLines = 0x2,        // no line breaks
    kAddSpaceSlash = 0x4,     // an element without data ends " />"
    kAddKeepRefs = 0x8,       // well-formed references in the data stay as they are
    kAddStartTagOnly = 0x10,  // only a start tag (fails with data)
    kAddFirst = 0x1000,       // with none current: the first child, not the last
    kAddBefore = 0x2000,      // before the current element (or child)
    kAddChild = 0x4000,       // a child of the current element, after its current child
    kEscapeAttribute = 0x100, // also escape ' and "
  };
  // Encoding flags of a text file.
  enum : uint32_t {
    kFileRead = 0x1,
    kFileWrite = 0x2,
    kFileAppend = 0x4,
    kFileUtf8Bom = 0x100,
    kFileUtf16 = 0x200,
    kFileBigEndian = 0x400,
  };
  // Code page values beyond the platform's numbers: 0 is the system's
  // 8-bit code page, -1 an unknown name, 65005 UTF-32 (little-endian) as
  // named by "UTF-32..." in capitals.
  static constexpr int kCodePageAnsi = 0;
  static constexpr int kCodePageUnknown = -1;
  static constexpr int kCodePageUtf32 = 65005;

  CqXmlDoc();
  // Parses the text; whether it was well formed is left to fnIsWellFormed().
  explicit CqXmlDoc(std::u16string_view text);

  // Replaces the document with the text and parses it. Returns true when it
  // is well formed (a root, no sibling of the root, no lone end tag, no
  // unended element, no syntax error). An empty text gives an empty document
  // without results.
  bool fnLoadText(std::u16string_view text);
  bool fnIsWellFormed() const;

  const std::u16string& fnGetDoc() const { return m_strDoc; }
  const std::u16string& fnGetResult() const { return m_strResult; }
  uint32_t fnGetDocFlags() const { return m_nDocFlags; }
  void fnSetDocFlags(uint32_t flags) { m_nDocFlags = flags; }

  // Adds an element named `name` (with `data` as its text, or none when null
  // or empty) beside or inside the cursor, as the flags say, and makes it the
  // current element (with kAddChild the current child). Fails, changing
  // nothing: kAddChild without a current element; kAddStartTagOnly with
  // data; a name that is not a plain tag name; a tag too long for the index.
  bool fnAddElement(std::u16string_view name, const std::u16string_view* data = nullptr, int flags = 0);
  bool fnAddElement(std::u16string_view name, std::u16string_view data, int flags = 0) { return fnAddElement(name, &data, flags); }

  // Sets an attribute of the element at `pos`: an existing one gets the new
  // value in double quotes, a new one goes behind the last attribute. The
  // value is escaped (< & > ' "). Fails when `pos` is not an element, the
  // name is not a plain attribute name or the tag would grow too long.
  bool fnSetAttribute(int pos, std::u16string_view name, std::u16string_view value, int flags = 0);
  bool fnSetAttributeNumber(int pos, std::u16string_view name, int value, int flags = 0);
  // The unescaped value; "" when `pos` is no element or has no such attribute.
  std::u16string fnGetAttribute(int pos, std::u16string_view name) const;

  // Cursor walking. A name matches a tag name up to its first space, "=",
  // "/", "[" or "]", exactly; null or empty matches any element; a name
  // beginning with "/" matches none.
  bool fnFindElement(const std::u16string_view* name = nullptr);
  bool fnFindElement(std::u16string_view name) { return fnFindElement(&name); }
  bool fnFindChildElement(const std::u16string_view* name = nullptr);
  bool fnFindChildElement(std::u16string_view name) { return fnFindChildElement(&name); }
  bool fnEnterElement();
  bool fnLeaveElement();
  void fnResetPosition();

  int fnGetParentPosition() const { return m_iPosParent; }
  int fnGetCurrentPosition() const { return m_iPos; }
  int fnGetChildPosition() const { return m_iPosChild; }
  // The tag name of the element at `pos` ("" when none).
  std::u16string fnGetTagName(int pos) const;
  // The whole markup of the element at `pos` ("" when none).
  std::u16string fnGetElementText(int pos) const;

  // Writes the document text with fnWriteTextFile, its results added to the
  // document's result text.
  bool fnSave(const std::filesystem::path& path);

  // Reads a whole text file into UTF-16: a byte-order mark, else a declared
  // encoding (XML declaration or HTML meta charset), else UTF-8 when the
  // bytes are UTF-8, else the legacy 8-bit code page. `encoding` in: a name
  // that overrides what an 8-bit file declares; out: what was used. Results
  // are appended to `result`. False (with an empty text) when the file
  // cannot be read, is 2 GiB or larger, or its encoding cannot be converted.
  static bool fnReadTextFile(const std::filesystem::path& path, std::u16string& text, std::u16string* result = nullptr,
                             uint32_t* flags = nullptr, std::u16string* encoding = nullptr);
  // fnReadTextFile in two steps, for a caller that wants the bytes of some
  // files: the bytes (false where fnReadTextFile fails to read), then the
  // text decoded from them exactly as fnReadTextFile decodes a file.
  static bool fnReadTextFileBytes(const std::filesystem::path& path, std::string& bytes, std::u16string* result = nullptr);
  static bool fnDecodeText(std::string_view bytes, std::u16string& text, std::u16string* result = nullptr,
                           uint32_t* flags = nullptr, std::u16string* encoding = nullptr);
  // The encoding fnDecodeText names for these bytes (no caller's encoding,
  // no flags), without decoding them.
  static std::u16string fnGetTextEncoding(std::string_view bytes);
  // Writes a text file: with a mark when the flags ask for one, else in the
  // caller's encoding, else the text's declared encoding, else UTF-8. A new
  // file replaces the old one whole (written beside it and renamed); with
  // kFileAppend the bytes are appended. Characters the encoding lacks become
  // "?" ("conversion_loss"). False when the file cannot be written or the
  // encoding cannot be converted (nothing written then).
  static bool fnWriteTextFile(const std::filesystem::path& path, std::u16string_view text, std::u16string* result = nullptr,
                              uint32_t* flags = nullptr, const std::u16string* encoding = nullptr);

  // Text helpers.
  static std::u16string fnEscapeText(std::u16string_view text, int flags = 0);
  static std::u16string fnUnescapeText(std::u16string_view text);
  static std::u16string fnMakeCdata(std::u16string_view text);
  static std::u16string fnGetDeclaredEncoding(std::u16string_view text);
  // The code page of an encoding name (case-insensitive for ASCII letters);
  // 0 for an empty name, -1 for an unknown one, kCodePageUtf32 for a name
  // that begins "UTF-32" (12001 when it ends "BE").
  static int fnGetCodePage(std::u16string_view name);

 private:
  struct ElemPos {
    int32_t nStart = 0;
    int32_t nLength = 0;
    uint32_t nTagLengths = 0;  // start tag in the low 22 bits, end tag in the high 10
    uint32_t nFlags = 0;       // level in the low 16 bits, flags above
    int32_t iElemParent = 0;
    int32_t iElemChild = 0;
    int32_t iElemNext = 0;
    int32_t iElemPrev = 0;

    int32_t fnStartTagLen() const { return static_cast<int32_t>(nTagLengths & 0x3FFFFF); }
    int32_t fnEndTagLen() const { return static_cast<int32_t>(nTagLengths >> 22); }
    void fnSetTagLengths(int32_t start, int32_t end) {
      nTagLengths = (static_cast<uint32_t>(start) & 0x3FFFFF) | (static_cast<uint32_t>(end) << 22);
    }
    uint32_t fnLevel() const { return nFlags & 0xFFFF; }
    void fnSetLevel(uint32_t level) { nFlags = (nFlags & ~0xFFFFu) | (level & 0xFFFF); }
  };
  class CqNodeScanner;
  friend class CqNodeScanner;
  struct Result;
  struct TextPlan;
  static TextPlan fnPlanText(std::string_view bytes, uint32_t flags, const std::u16string* encoding, std::u16string* result);

  ElemPos& fnElem(int pos) { return m_segments[static_cast<size_t>(pos) >> 16][static_cast<size_t>(pos) & 0xFFFF]; }
  const ElemPos& fnElem(int pos) const { return m_segments[static_cast<size_t>(pos) >> 16][static_cast<size_t>(pos) & 0xFFFF]; }
  bool fnIsElement(int pos) const;
  int fnNewPos();
  void fnReserveRecords(size_t count);
  void fnClearIndex();
  bool fnParse();
  bool fnParseElements();
  void fnCloseUnended(std::vector<int>& chain, int offset2);
  void fnLinkElement(int parent, int after, bool before, int pos);
  void fnShiftAfter(int pos, int32_t delta);
  void fnShiftSubtree(int pos, int32_t delta);
  // The first element from `pos` on along the sibling chain whose tag name
  // matches `name` (as the find operations match); 0 when none.
  int fnFindSibling(int pos, const std::u16string_view* name) const;
  void fnAddResult(const Result& result);
  static void fnAppendResult(std::u16string* out, const Result& result);
  // Adds "file_error" with the system's message and number; returns false.
  static bool fnFileError(std::u16string* out, int error);
  void fnRefuse(const char16_t* what, int offset);

  std::u16string m_strDoc;
  std::u16string m_strResult;
  int m_iPosParent = 0;
  int m_iPos = 0;
  int m_iPosChild = 0;
  int m_iPosFree = 1;
  uint32_t m_nDocFlags = 0;
  std::vector<std::vector<ElemPos>> m_segments;
};
