// Simple control of the speaker output for a host window: mute, volume,
// balance, bass and treble, each 0...255, set directly or step by step.
//
// A hidden child window of the host opens the first mixer device with a
// speaker line that has controls and keeps the current values. Changes that
// other programs make are reported to the host as WM_NOTIFY (wParam the
// control's id, lParam an NMHDR with this window, the id and the code);
// the control's own changes are not reported. Interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "corekit/WinTypes.h"

// The platform's window (opaque here).
class CqWnd;

class CqSoundCtrl {
 public:
  // Notification codes.
  enum : UINT { notifyVolume = 1, notifyMute = 2, notifyBalance = 3, notifyBass = 4, notifyTreble = 5 };

  CqSoundCtrl();
  // Destroys the window, which closes the mixer.
  virtual ~CqSoundCtrl();
  CqSoundCtrl(const CqSoundCtrl&) = delete;
  CqSoundCtrl& operator=(const CqSoundCtrl&) = delete;

  // Creates the window inside `parent` with `id` and opens the mixer; false
  // (and no window) when there is no mixer with a speaker line.
  bool fnCreate(CqWnd* parent, unsigned int id, unsigned int step);
  bool DestroyWindow();
  // The window's platform handle (0 when there is none).
  uint64_t fnGetSafeHwnd() const;
  // The open mixer's platform handle (0 when none is open).
  uint64_t fnGetMixer() const { return m_hMixer; }

  bool fnCanHandleMute() const { return m_dwMuteCtrl != 0; }
  bool fnCanHandleVolume() const { return m_dwVolumeCtrl != 0; }  // also the balance
  bool fnCanHandleBass() const { return m_dwBassCtrl != 0; }
  bool fnCanHandleTreble() const { return m_dwTrebleCtrl != 0; }

  bool fnGetMute() const { return m_bMute; }
  unsigned int fnGetVolume() const { return m_nVolume; }
  unsigned int fnGetBalance() const { return m_nBalance; }
  unsigned int fnGetBass() const { return m_nBass; }
  unsigned int fnGetTreble() const { return m_nTreble; }

  // False without a mixer; true without a call when the (limited) value is
  // the stored one; otherwise the mixer call's success. The stored value
  // changes only on success.
  bool fnSetMute(bool mute);
  bool fnSwitchMute() { return fnSetMute(!m_bMute); }
  bool fnSetVolume(int volume);
  bool fnSetBalance(int balance);
  bool fnSetBass(int bass);
  bool fnSetTreble(int treble);
  // One step (the step given to fnCreate) up or down.
  bool fnSetVolume(bool up);
  bool fnSetBalance(bool up);
  bool fnSetBass(bool up);
  bool fnSetTreble(bool up);

  // Window messages: WM_DESTROY and MM_MIXM_CONTROL_CHANGE.
  void OnDestroy();
  intptr_t OnMixerChange(uintptr_t mixer, intptr_t controlId);

 private:
  class CqWindow;
  bool fnGetMixerMute(bool& mute) const;
  bool fnGetMixerVolume(unsigned int& volume, unsigned int& balance) const;
  bool fnGetMixerBass(unsigned int& bass) const;
  bool fnGetMixerTreble(unsigned int& treble) const;
  bool fnGetMixerTone(DWORD control, unsigned int& value) const;
  bool fnSetMixerVolume(unsigned int volume, unsigned int balance);
  // Sets volume and balance; the new `value` goes to `stored` on success.
  bool fnSetLevels(unsigned volume, unsigned balance, unsigned& stored, unsigned value);
  bool fnSetMixerTone(DWORD control, unsigned int value);
  // Sets bass or treble: `stored` is the member that keeps it.
  bool fnSetTone(DWORD control, unsigned& stored, int value);
  void fnNotify(UINT code);
  static unsigned fnStepped(unsigned value, unsigned step, bool up);

  std::unique_ptr<CqWindow> m_pWnd;
  UINT m_nId = 0;
  unsigned m_nStep = 0;
  bool m_bMute = false;
  unsigned m_nVolume = 128;
  unsigned m_nBalance = 128;
  unsigned m_nBass = 128;
  unsigned m_nTreble = 128;
  uint64_t m_hMixer = 0;
  unsigned m_nChannels = 0;
  DWORD m_dwMuteCtrl = 0, m_dwVolumeCtrl = 0, m_dwBassCtrl = 0, m_dwTrebleCtrl = 0;
};
