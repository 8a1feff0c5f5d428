// The viewer's voice: speaks a page's text with the voice "TAMSO Male" at
// 16 kHz, 16 bits, mono, and announces the engine's events to a window
// with the message 0x8000 (WM_APP).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Speech.h"

class CqTTS {
 public:
  CqTTS() = default;
  virtual ~CqTTS() = default;
  CqTTS(const CqTTS&) = delete;
  CqTTS& operator=(const CqTTS&) = delete;

  // Prepares the voice and its notices to m_hNotify; false when the engine
  // is not installed.
  bool fnInit();
  // Speaks with the voice "Name=TAMSO Male" in stream format 18 (16 kHz,
  // 16 bits, mono); the voice's language follows the text's script.
  void fnSpeakText(const std::u16string& text);
  // Queues the text for the voice the attributes name, in that stream
  // format (18 is the only one); false when nothing is spoken.
  bool fnSpeak(const std::u16string& text, std::string_view attributes, int streamFormat);
  // Purges speech; nothing to do before fnInit, which it never calls.
  void fnStop();
  // Posts WM_USER+5 (1, 0) to the application's main window.
  void fnOnSpeakEnd();
  // The engine's next queued event (none before fnInit).
  std::optional<CqSpeechEvent> fnGetEvent();

  CqHwnd m_hNotify{};

 private:
  std::unique_ptr<CqSpeechVoice> m_pVoice;
};

inline constexpr int kSpeechStreamFormat16kHz16BitMono = 18;
