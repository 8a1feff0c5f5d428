/*
 * Decides whether a UTF-16 book id may serve as a file-name stem, counting its UTF-8 length while
 * checking each unit and each surrogate pair.
 */
#include "library/BookId.h"

bool fnIsValidBookId(std::u16string_view id) {
  if (id.empty()) return false;
  size_t utf8Bytes = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    const char16_t c = id[i];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == u'/' || c == u'\\') return false;
    if (c == u'.' && i + 1 < id.size() && id[i + 1] == u'.') return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed by a low one.
      if (i + 1 >= id.size() || id[i + 1] < 0xDC00 || id[i + 1] > 0xDFFF) return false;
      utf8Bytes += 4;
      ++i;
      continue;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    utf8Bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  }
  // Example: 242 ASCII units plus 13 gives 255, which passes; 243 units fails.
  return utf8Bytes + kBookIdLongestSuffix <= kMaxFileNameBytes;
}
