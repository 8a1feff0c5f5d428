// The files other programs leave for the viewer: the browser add-on's
// BHOURL.dat and the installer's pending lists Uab.dat and Uab.txt. Pure
// readers of their bytes, so that no file can make them read beyond it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// BHOURL.dat: a 32-bit little-endian byte count n, then n bytes of UTF-16LE
// address (a NUL unit ends it early). Nothing when the file is shorter than
// 4 + n bytes or the address is not an http:// or https:// address.
std::optional<std::u16string> fnParseBhoUrlFile(std::span<const uint8_t> bytes);

// Uab.dat: the archive text "TamsoViewer", the version 1, a count and that
// many archive texts. Nothing for another name or version; a cut or damaged
// list throws CqArchiveException.
std::vector<std::u16string> fnParsePendingDat(std::span<const uint8_t> bytes);

// Uab.txt: one path a line (LF or CR LF), UTF-8 when valid, else the
// legacy code page; blank lines are skipped and at most `maxLines` paths
// taken.
std::vector<std::u16string> fnParsePendingTxt(std::span<const uint8_t> bytes, size_t maxLines = 101);
