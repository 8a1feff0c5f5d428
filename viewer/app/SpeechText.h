// The text of a page for speaking, from a book's full-text file: the
// segment of a page in a full text of any encoding, the page element of a
// UTF-8 full text, and the text made ready for the voice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Every space becomes ")"; a line break (a run of CR and LF) does too,
// unless it stands between two Chinese characters, next to a space, or at
// either end, where it goes.
std::u16string fnPrepareSpeechText(std::u16string_view text);
// The CDATA text of page `page` in a full text: the segment runs from the
// first `Number="page"` to the first `Number="page + 1"` after it (or to
// the end); its text is what lies between its first "<![CDATA[" and the
// first "]]>" after that. Empty when the page or the section is missing.
std::u16string fnFindPageSegmentText(std::u16string_view fullText, int page);
// fnFindPageSegmentText on a full text in UTF-16 with its byte-order mark,
// searched in its bytes without decoding it whole. Nothing when the bytes
// have no such mark or the text holds U+0000 (the caller decodes it then).
std::optional<std::u16string> fnFindPageSegmentTextUtf16(std::string_view bytes, int page);
// True when an encoding name says UTF-8 ("utf-8" at its start, any case).
bool fnIsUtf8EncodingName(std::u16string_view encoding);
// The text of `<Page Number="page">` in the `<FullText>` element of a UTF-8
// full text's root element, as TinyXML reads it; nothing when the text does
// not parse or holds no such page.
std::optional<std::u16string> fnFindUtf8PageText(std::string_view bytes, int page);
// The same through TinyXML's parse of the whole text: the reading that
// fnFindUtf8PageText gives more quickly.
std::optional<std::u16string> fnParseUtf8PageText(std::string_view bytes, int page);
// The same from a file.
std::optional<std::u16string> fnReadUtf8PageText(const std::filesystem::path& path, int page);
