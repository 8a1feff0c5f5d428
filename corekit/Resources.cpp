/*
 * Holds the library's strings in an id-sorted table searched by binary search, and builds its
 * version record as bytes. fnFindCorekitString is the lookup itself, and fnLoadCorekitString turns
 * a miss into "". The module handle it hands out points at an object carrying the lookup function.
 * The version block is built once, on first request, and kept for the program's life.
 */
#include "Resources.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

struct StringEntry {
  unsigned id;
  const char* text;
};

// Sorted by id.
constexpr StringEntry kStrings[] = {
    {16, "Save the content of this window"},
    {32, "Places the window above all other windows"},
    {100, " Bytes"},
    {101, " KB"},
    {102, " MB"},
    {103, " GB"},
    {104, "Press Esc to abort..."},
    {105, "~qd"},
    {106, "~qd*.tmp"},
    {107, "Plain Text File (txt)"},
    {200, "ScratchFlag1"},
    {201, "ScratchFlag2"},
    {202, "ScratchFlag3"},
    {203, "ScratchFlag4"},
    {204, "ScratchPath1"},
    {205, "ScratchPath2"},
    {206, "ScratchPath3"},
    {207, "ScratchPath4"},
    {208, "MemPercent"},
    {209, "MemEnabled"},
    {210, "DitherHC"},
    {211, "GammaFlag"},
    {212, "GammaVal"},
    {213, "VMPolicy"},
    {214, "DispProp"},
    {215, "DumpWnd"},
    {216, "Layout"},
    {217, "PrefDir"},
    {218, "OnTop"},
    {219, "Rmq.cfg"},
    {300, "Sa&ve..."},
    {301, "Al&ways On Top"},
    {9800, "Save changes to [%s] before closing?"},
    {9894, "Unable to find the file [%s]."},
    {9895, "The file [%s] already exists.\nDo you want to overwrite it?"},
    {9896, "The folder [%s] does not exist. Please enter again."},
    {9897, "This value must be between %s and %s."},
    {9898, "File format is not supported. Unable to access the file."},
    {9899, "This file may be read-only."},
    {9900, "Insufficient disk space. Do you want to continue?"},
    {9989, "The file [%s] is empty.\nUnable to open."},
    {9990, "The filename you have entered is too long.\nPlease try something shorter."},
    {9991, "Unable to write a read-only file [%s]."},
    {9992, "Unable to rename [%s] to [%s]."},
    {9993, "Unable to open the file [%s] that is accessed by the other programs."},
    {9994, "The file [%s] is invalid or corrupted."},
    {9995, "Unable to save the file [%s]."},
    {9996, "Unable to read the file [%s]."},
    {9997, "Unable to open the file [%s]."},
    {9998, "Error starting program. Please close the program and try again."},
    {9999, "Insufficient memory. Please close other programs\nto free up system resources."},
    {57345, "Ready"},
};

// fnCorekitModule hands out this object's address as the library's HINSTANCE.
const CqModuleStrings g_module{&fnFindCorekitString};

// VS_VERSION_INFO: length, value length, type, the UTF-16 key with its
// terminator, padding to 4 bytes, then VS_FIXEDFILEINFO.
std::vector<uint8_t> fnBuildVersionResource() {
  std::vector<uint8_t> out;
  // Values are written little-endian, low byte first.
  auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  // Thirteen 32-bit values, as written below.
  constexpr uint16_t kFixedSize = 52;
  put16(0);  // total length, patched below
  put16(kFixedSize);
  put16(0);  // binary
  for (const char* k = "VS_VERSION_INFO"; *k; ++k) put16(static_cast<uint16_t>(*k));
  put16(0);
  while (out.size() % 4) out.push_back(0);
  const uint32_t fixed[13] = {
      0xFEEF04BD,  // signature
      0x00010000,  // structure version
      5, 0,        // file version
      5, 0,        // product version, read as 5 and 0
      0x3F, 0,     // flags mask, flags
      0x40004,     // NT, Windows 32-bit
      2, 0,        // a dynamic-link library
      0, 0,        // date
  };
  for (uint32_t v : fixed) put32(v);
  // The length is known only now, so it is patched into the first two bytes.
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

}  // namespace

// lower_bound relies on kStrings staying in ascending id order: an entry out of order can be
// missed, and of two equal ids the first wins.
const char* fnFindCorekitString(unsigned id) {
  const auto* it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                    [](const StringEntry& e, unsigned v) { return e.id < v; });
  return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}

const char* fnLoadCorekitString(unsigned id) {
  const char* text = fnFindCorekitString(id);
  // A miss yields "" so callers can append or format without a null check.
  return text ? text : "";
}

HINSTANCE fnCorekitModule() { return &g_module; }

std::span<const uint8_t> fnCorekitVersionResource() {
  // Built on the first call under the language's guarded static initialisation; the span stays
  // valid because the vector lives until program exit.
  static const std::vector<uint8_t> resource = fnBuildVersionResource();
  return resource;
}
