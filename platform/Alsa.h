// ALSA inside the layer. Internal to the platform.
#pragma once

#include <alsa/asoundlib.h>

#include <mutex>

inline void fnAlsaSilent(const char*, int, const char*, int, const char*, ...) {}

// ALSA's failures reach the caller as results with their texts; its own
// printing to the standard error is turned off once.
inline void fnQuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(fnAlsaSilent); });
}
