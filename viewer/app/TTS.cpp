/*
 * Speaks text through a CqSpeechVoice that exists only after fnInit finds an engine installed.
 * Until then, speaking returns false, stopping does nothing and no events are returned.
 */
#include "app/TTS.h"

#include "platform/EventLoop.h"

namespace {

bool fnHasChinese(const std::u16string& text) {
  // Any code unit from 0x3400 to 0x9FFF counts. Characters beyond the Basic Multilingual Plane
  // arrive as surrogate pairs, which lie outside that range and never count.
  for (char16_t c : text)
    if (c >= 0x3400 && c <= 0x9FFF) return true;
  return false;
}

}  // namespace

bool CqTTS::fnInit() {
  if (!CqSpeechVoice::fnIsEngineInstalled()) return false;
  m_pVoice = std::make_unique<CqSpeechVoice>();
  m_pVoice->fnSetNotifyWindowMessage(m_hNotify, WM_APP);
  return true;
}

void CqTTS::fnSpeakText(const std::u16string& text) {
  fnSpeak(text, "Name=TAMSO Male", kSpeechStreamFormat16kHz16BitMono);
}

bool CqTTS::fnSpeak(const std::u16string& text, std::string_view attributes, int streamFormat) {
  // Any other stream format is refused before the voice is touched.
  if (!m_pVoice || streamFormat != kSpeechStreamFormat16kHz16BitMono) return false;
  // The language "zh" is requested as soon as any such character appears, even in mostly English
  // text.
  if (!m_pVoice->fnSetVoice(attributes, fnHasChinese(text) ? "zh" : "")) return false;
  return m_pVoice->fnSpeak(text);
}

void CqTTS::fnStop() {
  if (m_pVoice) m_pVoice->fnPurge();
}

void CqTTS::fnOnSpeakEnd() {
  CqEventLoop& loop = CqEventLoop::fnGet();
  loop.fnPostMessage(loop.fnGetMainWindow(), WM_USER + 5, 1, 0);
}

std::optional<CqSpeechEvent> CqTTS::fnGetEvent() {
  return m_pVoice ? m_pVoice->fnGetEvent() : std::nullopt;
}
