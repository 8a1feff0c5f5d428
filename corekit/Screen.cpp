/*
 * Gives the library its screen figures: an override, read and set under a mutex, wins; otherwise
 * 1920 by 1080, 96 dpi, 32 bits.
 */
#include "Screen.h"

#include <mutex>
#include <optional>

namespace {
std::mutex g_mutex;
std::optional<CqScreenInfo> g_override;
}  // namespace

CqScreenInfo fnQueryScreen() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
  }
  return CqScreenInfo{1920, 1080, 96, 96, 32};
}

void fnSetScreenOverride(const CqScreenInfo* screen) {
  std::lock_guard lock(g_mutex);
  if (screen)
    g_override = *screen;
  else
    g_override.reset();
}
