// The audio mixer: the speaker line of a sound card and its controls.
//
// Devices are the sound cards in order (ALSA), or the one card of a
// CqMixerModel while a test holds one. A card's speaker line is its "Master"
// element, else its "Speaker" element; its controls are mute (the element's
// switch), volume (one value per channel) and, where the card has the
// elements "Bass" and "Treble", bass and treble. Values are 0...65535
// whatever the card's own range; a value the program set reads back as set
// while the card still holds it.
//
// Changes made by someone else (another program, or the model's
// fnChangeAsOtherProgram) are posted to the window given at opening as
// MM_MIXM_CONTROL_CHANGE (wParam the mixer handle, lParam the control id);
// a change made through a handle is never posted back to that handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

enum class CqHMixer : uint64_t { none = 0 };

inline constexpr uint32_t MM_MIXM_LINE_CHANGE = 0x3D0;
inline constexpr uint32_t MM_MIXM_CONTROL_CHANGE = 0x3D1;

inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_BASS = 0x50030002;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_TREBLE = 0x50030003;

inline constexpr uint32_t MIXERR_INVALLINE = 1024;
inline constexpr uint32_t MIXERR_INVALCONTROL = 1025;

struct CqMixerLine {
  uint32_t m_nChannels = 0;
  uint32_t m_nControls = 0;
  std::string m_strName;
};

// Results are the wave layer's (MMSYSERR_..., its texts by fnWaveGetErrorText).
uint32_t fnMixerGetNumDevs();
uint32_t fnMixerOpen(CqHMixer* mixer, uint32_t device, CqHwnd notify);
uint32_t fnMixerClose(CqHMixer mixer);
// The destination line of a component type (speakers only).
uint32_t fnMixerGetLineInfo(CqHMixer mixer, uint32_t componentType, CqMixerLine& line);
// The id of the speaker line's control of a type (never 0).
uint32_t fnMixerGetLineControl(CqHMixer mixer, uint32_t controlType, uint32_t& controlId);
// One value per channel (`channels` of them; mute has one for the line).
uint32_t fnMixerGetControlDetails(CqHMixer mixer, uint32_t controlId, uint32_t channels, uint32_t* values);
uint32_t fnMixerSetControlDetails(CqHMixer mixer, uint32_t controlId, uint32_t channels, const uint32_t* values);

// A sound card in the process, for tests: while one exists it is the only
// mixer device. Its values are the card's raw steps.
class CqMixerModel {
 public:
  struct CqSpec {
    std::string m_strElement = "Master";  // "" for a card without a speaker line
    unsigned m_nChannels = 2;
    bool m_bSwitch = true;
    long m_nVolumeMax = 31;  // raw steps 0..max
    bool m_bVolume = true;
    bool m_bBass = false, m_bTreble = false;
    long m_nToneMax = 15;
  };
  explicit CqMixerModel(CqSpec spec);
  CqMixerModel() : CqMixerModel(CqSpec{}) {}
  ~CqMixerModel();
  CqMixerModel(const CqMixerModel&) = delete;
  CqMixerModel& operator=(const CqMixerModel&) = delete;

  // The raw values of a control: per channel for volume, bass and treble
  // (bass and treble the same on all), one for mute (1 muted).
  std::vector<long> fnGetRaw(uint32_t controlType) const;
  // Another program changes a control: open mixers hear of it.
  void fnChangeAsOtherProgram(uint32_t controlType, const std::vector<long>& raw);
  // How many times the program wrote to the card.
  unsigned fnGetWriteCount() const;

  struct CqState;

 private:
  std::shared_ptr<CqState> m_pState;
};
