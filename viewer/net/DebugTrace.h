// The diagnostic trace of the web services and downloads.
//
// The trace is silent: no trace file is ever opened, so an entry goes
// nowhere. Callers still hand it what they would record; they never pass
// secrets (passwords, tokens, keys, query strings of service addresses) so
// that opening a trace later cannot leak them.
#pragma once

#include <string>
#include <string_view>

// Writes one trace entry; nothing happens while no trace file is open, which
// is always. Safe to call from any thread.
void fnWriteDebugLog(std::u16string_view text);
void fnWriteDebugLog(std::string_view text);

// The coded form a trace entry would take: the text's UTF-8 bytes, zero
// padded to a multiple of 16, AES-256-CBC enciphered with the service key and
// IV (Base64 texts) and written as Base64. An empty text stays empty; a
// failure of the cipher gives an empty text.
std::string fnEncryptText(std::u16string_view text, std::string_view keyText, std::string_view ivText);
