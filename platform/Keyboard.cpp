/*
 * Keeps one process-wide down flag for each of 256 virtual keys, set singly by fnSetKeyDown or
 * cleared together by fnReleaseAllKeys; both state queries read these flags.
 */
#include "platform/Keyboard.h"

#include <array>
#include <atomic>

namespace {

// The keyboard of the process: one flag a key.
std::array<std::atomic<bool>, 256>& fnKeys() {
  static std::array<std::atomic<bool>, 256> keys{};
  return keys;
}

}  // namespace

void fnSetKeyDown(int virtualKey, bool down) {
  // Keys outside 0..255 are ignored rather than indexing past the table.
  if (virtualKey >= 0 && virtualKey < 256) fnKeys()[size_t(virtualKey)] = down;
}

void fnReleaseAllKeys() {
  for (auto& key : fnKeys()) key = false;
}

int16_t fnGetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey >= 256) return 0;
  // Only the down bit 0x8000 is ever reported; no toggle or low-order bit is kept.
  return fnKeys()[size_t(virtualKey)] ? int16_t(0x8000) : int16_t(0);
}

// Reads the same table as fnGetKeyState, so both give the same answer.
int16_t fnGetAsyncKeyState(int virtualKey) { return fnGetKeyState(virtualKey); }
