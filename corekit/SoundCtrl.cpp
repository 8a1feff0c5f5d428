/*
 * Drives the speaker line of a mixer device and keeps a cache of its volume, balance, mute, bass
 * and treble. fnCreate makes a hidden child window for the mixer's change messages, opens the
 * first device whose speaker line has controls, looks up the control ids and reads the current
 * values. Setters clamp to 0..255, skip unchanged values, write the mixer and only then the cache.
 * OnMixerChange rereads a control changed elsewhere, updates the cache and sends WM_NOTIFY to the
 * parent; destroying the window closes the mixer through OnDestroy.
 */
#include "corekit/SoundCtrl.h"

#include <algorithm>

#include "platform/Mixer.h"
#include "platform/Wave.h"
#include "platform/Window.h"

// The hidden child window: hands its two messages to the control.
class CqSoundCtrl::CqWindow : public CqWnd {
 public:
  // The control owns this window and destroys it in its own destructor, so the reference outlives
  // every message.
  explicit CqWindow(CqSoundCtrl& owner) : m_owner(owner) {}
  ~CqWindow() override { DestroyWindow(); }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == MM_MIXM_CONTROL_CHANGE) return m_owner.OnMixerChange(wParam, lParam);
    return CqWnd::WindowProc(message, wParam, lParam);
  }
  // Destruction of the window closes the mixer through the owner.
  void OnDestroy() override { m_owner.OnDestroy(); }

 private:
  CqSoundCtrl& m_owner;
};

namespace {

// Every level the control stores lies in 0..255.
int fnLimit(int v) { return std::clamp(v, 0, 255); }

}  // namespace

CqSoundCtrl::CqSoundCtrl() = default;

CqSoundCtrl::~CqSoundCtrl() { DestroyWindow(); }

bool CqSoundCtrl::DestroyWindow() {
  // False when nothing was created.
  if (!m_pWnd) return false;
  m_pWnd->DestroyWindow();
  m_pWnd.reset();
  return true;
}

uint64_t CqSoundCtrl::fnGetSafeHwnd() const { return m_pWnd ? uint64_t(m_pWnd->fnGetSafeHwnd()) : 0; }

bool CqSoundCtrl::fnCreate(CqWnd* parent, unsigned int id, unsigned int step) {
  // The step is stored even when the call then fails because a window already exists.
  m_nStep = step;
  if (m_pWnd) return false;
  auto wnd = std::make_unique<CqWindow>(*this);
  const CqRect rect = parent ? parent->fnGetClientRect() : CqRect{};
  // Without WS_VISIBLE the window only serves to receive the mixer's messages.
  if (!wnd->fnCreate(u"", WS_CHILD, rect, parent)) return false;
  m_pWnd = std::move(wnd);
  m_nId = id;
  const uint32_t devices = fnMixerGetNumDevs();
  if (devices == 0) {
    DestroyWindow();
    return false;
  }
  // The first device whose speaker line has at least one control wins; each rejected device is
  // closed again.
  for (uint32_t d = 0; d < devices && !m_hMixer; ++d) {
    CqHMixer mixer = CqHMixer::none;
    if (fnMixerOpen(&mixer, d, m_pWnd->fnGetSafeHwnd()) != MMSYSERR_NOERROR) continue;
    CqMixerLine line;
    if (fnMixerGetLineInfo(mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, line) == MMSYSERR_NOERROR &&
        line.m_nControls > 0) {
      m_hMixer = uint64_t(mixer);
      m_nChannels = line.m_nChannels;
    } else {
      fnMixerClose(mixer);
    }
  }
  if (!m_hMixer) {
    DestroyWindow();
    return false;
  }
  const CqHMixer mixer{m_hMixer};
  auto find = [&](uint32_t type) {
    uint32_t control = 0;
    // A control the line lacks gets id 0, which OnMixerChange ignores.
    return fnMixerGetLineControl(mixer, type, control) == MMSYSERR_NOERROR ? DWORD(control) : DWORD(0);
  };
  m_dwMuteCtrl = find(MIXERCONTROL_CONTROLTYPE_MUTE);
  m_dwVolumeCtrl = find(MIXERCONTROL_CONTROLTYPE_VOLUME);
  m_dwBassCtrl = find(MIXERCONTROL_CONTROLTYPE_BASS);
  m_dwTrebleCtrl = find(MIXERCONTROL_CONTROLTYPE_TREBLE);
  bool mute;
  // A cached value keeps its previous contents when its read fails.
  if (fnGetMixerMute(mute)) m_bMute = mute;
  unsigned volume, balance, value;
  if (fnGetMixerVolume(volume, balance)) m_nVolume = volume, m_nBalance = balance;
  if (fnGetMixerBass(value)) m_nBass = value;
  if (fnGetMixerTreble(value)) m_nTreble = value;
  return true;
}

void CqSoundCtrl::OnDestroy() {
  if (m_hMixer) fnMixerClose(CqHMixer(m_hMixer));
  m_hMixer = 0;
}

bool CqSoundCtrl::fnGetMixerMute(bool& mute) const {
  uint32_t v = 0;
  if (!m_hMixer || fnMixerGetControlDetails(CqHMixer(m_hMixer), m_dwMuteCtrl, 1, &v) != MMSYSERR_NOERROR)
    return false;
  mute = v != 0;
  return true;
}

bool CqSoundCtrl::fnGetMixerVolume(unsigned int& volume, unsigned int& balance) const {
  uint32_t v[2] = {0, 0};
  // Two values are read, left then right, for any line with more than one channel.
  const uint32_t channels = m_nChannels > 1 ? 2 : 1;
  if (!m_hMixer || fnMixerGetControlDetails(CqHMixer(m_hMixer), m_dwVolumeCtrl, channels, v) != MMSYSERR_NOERROR)
    return false;
  // Levels are scaled down by 256 to 0..255, and balance is 128 at centre with the quieter side as
  // a fraction of the louder: left 51200 and right 25600 give volume 200 and balance 25600 / (2 *
  // 200) = 64; swapped, 255 - 64 = 191.
  const unsigned left = v[0], right = v[1];
  if (channels == 1) {
    volume = left / 256, balance = 128;
  } else if (right < left) {
    volume = left / 256;
    // The guard keeps left / 256 from being a zero divisor.
    balance = left < 256 ? 128 : right / (2 * (left / 256));
  } else if (right == left) {
    volume = left / 256, balance = 128;
  } else {
    volume = right / 256;
    balance = right <= 255 ? 128 : 255 - left / (2 * (right / 256));
  }
  return true;
}

bool CqSoundCtrl::fnGetMixerTone(DWORD control, unsigned int& value) const {
  uint32_t v = 0;
  if (!m_hMixer || fnMixerGetControlDetails(CqHMixer(m_hMixer), control, 1, &v) != MMSYSERR_NOERROR) return false;
  // Scaled by 256 as volume is.
  value = v / 256;
  return true;
}

bool CqSoundCtrl::fnGetMixerBass(unsigned int& bass) const { return fnGetMixerTone(m_dwBassCtrl, bass); }
bool CqSoundCtrl::fnGetMixerTreble(unsigned int& treble) const { return fnGetMixerTone(m_dwTrebleCtrl, treble); }

bool CqSoundCtrl::fnSetMute(bool mute) {
  if (!m_hMixer) return false;
  // An unchanged value is not written to the mixer.
  if (mute == m_bMute) return true;
  const uint32_t v = mute ? 1 : 0;
  if (fnMixerSetControlDetails(CqHMixer(m_hMixer), m_dwMuteCtrl, 1, &v) != MMSYSERR_NOERROR) return false;
  m_bMute = mute;
  return true;
}

bool CqSoundCtrl::fnSetMixerVolume(unsigned int volume, unsigned int balance) {
  uint32_t v[2];
  if (balance < 128) {
    // The inverse of fnGetMixerVolume: volume 200 with balance 64 writes 51200 left and 64 * 200 *
    // 2 = 25600 right. The callers check the mixer handle first.
    v[0] = volume * 256, v[1] = balance * volume * 2;
  } else if (balance == 128) {
    v[0] = v[1] = volume * 256;
  } else {
    v[0] = (255 - balance) * volume * 2, v[1] = volume * 256;
  }
  return fnMixerSetControlDetails(CqHMixer(m_hMixer), m_dwVolumeCtrl, m_nChannels > 1 ? 2 : 1, v) ==
         MMSYSERR_NOERROR;
}

// Shared by volume and balance: value is the one being changed and is compared with its stored
// copy, while both levels go to the mixer together.
bool CqSoundCtrl::fnSetLevels(unsigned volume, unsigned balance, unsigned& stored, unsigned value) {
  if (!m_hMixer) return false;
  if (value == stored) return true;
  if (!fnSetMixerVolume(volume, balance)) return false;
  stored = value;
  return true;
}

bool CqSoundCtrl::fnSetVolume(int volume) {
  const unsigned v = unsigned(fnLimit(volume));
  return fnSetLevels(v, m_nBalance, m_nVolume, v);
}

bool CqSoundCtrl::fnSetBalance(int balance) {
  const unsigned b = unsigned(fnLimit(balance));
  return fnSetLevels(m_nVolume, b, m_nBalance, b);
}

bool CqSoundCtrl::fnSetMixerTone(DWORD control, unsigned int value) {
  // Both channels get the same level.
  uint32_t v[2] = {value * 256, value * 256};
  return fnMixerSetControlDetails(CqHMixer(m_hMixer), control, m_nChannels > 1 ? 2 : 1, v) == MMSYSERR_NOERROR;
}

bool CqSoundCtrl::fnSetTone(DWORD control, unsigned& stored, int value) {
  if (!m_hMixer) return false;
  const unsigned v = unsigned(fnLimit(value));
  if (v == stored) return true;
  if (!fnSetMixerTone(control, v)) return false;
  stored = v;
  return true;
}

bool CqSoundCtrl::fnSetBass(int bass) { return fnSetTone(m_dwBassCtrl, m_nBass, bass); }
bool CqSoundCtrl::fnSetTreble(int treble) { return fnSetTone(m_dwTrebleCtrl, m_nTreble, treble); }

unsigned CqSoundCtrl::fnStepped(unsigned value, unsigned step, bool up) {
  // Saturates: 250 up by 10 gives 255, and 5 down by 10 gives 0.
  if (up) return value + step >= 255 ? 255 : value + step;
  return value < step ? 0 : value - step;
}

bool CqSoundCtrl::fnSetVolume(bool up) { return fnSetVolume(int(fnStepped(m_nVolume, m_nStep, up))); }
bool CqSoundCtrl::fnSetBalance(bool up) { return fnSetBalance(int(fnStepped(m_nBalance, m_nStep, up))); }
bool CqSoundCtrl::fnSetBass(bool up) { return fnSetBass(int(fnStepped(m_nBass, m_nStep, up))); }
bool CqSoundCtrl::fnSetTreble(bool up) { return fnSetTreble(int(fnStepped(m_nTreble, m_nStep, up))); }

void CqSoundCtrl::fnNotify(UINT code) {
  if (!m_pWnd) return;
  CqWnd* parent = m_pWnd->fnGetParent();
  if (!parent) return;
  // The header carries the hidden window's handle and the control id, and the parent receives it
  // synchronously.
  NMHDR header{uint64_t(m_pWnd->fnGetSafeHwnd()), m_nId, code};
  parent->fnSendMessage(WM_NOTIFY, m_nId, reinterpret_cast<intptr_t>(&header));
}

intptr_t CqSoundCtrl::OnMixerChange(uintptr_t mixer, intptr_t controlId) {
  // Messages of another mixer, and the id 0 of a missing control, are ignored.
  if (!m_hMixer || mixer != m_hMixer || controlId == 0) return 0;
  const DWORD control = DWORD(controlId);
  // A changed value is stored, then reported.
  auto update = [this](auto& stored, auto value, UINT code) {
    if (value == stored) return;
    stored = value;
    fnNotify(code);
  };
  unsigned volume, balance, value;
  bool mute;
  if (control == m_dwVolumeCtrl) {
    // A volume change rereads both channels, so balance is reported too when it moved.
    if (!fnGetMixerVolume(volume, balance)) return 0;
    update(m_nVolume, volume, notifyVolume);
    update(m_nBalance, balance, notifyBalance);
  } else if (control == m_dwMuteCtrl) {
    if (fnGetMixerMute(mute)) update(m_bMute, mute, notifyMute);
  } else if (control == m_dwBassCtrl) {
    if (fnGetMixerBass(value)) update(m_nBass, value, notifyBass);
  } else if (control == m_dwTrebleCtrl) {
    if (fnGetMixerTreble(value)) update(m_nTreble, value, notifyTreble);
  }
  return 0;
}
