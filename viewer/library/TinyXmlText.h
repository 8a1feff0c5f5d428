// Text handed to TinyXML. TinyXML parses, and frees, elements by recursion,
// one call per level: a document nested deeper than any real one would
// exhaust the stack (about 50,000 levels) and takes quadratic time well
// before that, so it is refused first. And TinyXML steps over a UTF-8
// sequence by its lead byte: a damaged one at the very end would take it
// past a single terminator, so the text is followed by NUL characters.
#pragma once

#include <cstddef>
#include <string_view>

class TiXmlDocument;

// Deeper element nesting than this is refused.
inline constexpr size_t kMaxTinyXmlDepth = 1000;

// Parses `text` into `document`; false when TinyXML reports an error or the
// text nests elements deeper than kMaxTinyXmlDepth (the document is then
// left empty).
bool fnParseTinyXml(TiXmlDocument& document, std::string_view text);

// The deepest element nesting of an XML text as a scan can tell that skips
// comments, CDATA sections, declarations and quoted attribute values; it
// never counts less than a parser that stops at the first malformed tag
// would reach. Counting stops once past `limit`.
size_t fnXmlNestingDepth(std::string_view text, size_t limit);
