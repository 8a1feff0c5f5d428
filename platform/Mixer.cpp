/*
 * Provides handle-based mixer calls for one speaker line with up to four controls: mute, volume,
 * bass and treble. The line comes from an in-process model while a CqMixerModel exists, else from
 * an ALSA card; both implement CqCard, which works in the card's raw steps, while the handle calls
 * convert to and from a 0..65535 scale. Each open handle remembers the raw values it last saw and
 * last wrote, so a change made elsewhere is posted to its window as MM_MIXM_CONTROL_CHANGE but its
 * own writes are not. For ALSA a watcher thread per handle waits on the card's descriptors and on
 * an eventfd that fnMixerClose writes to stop it.
 */
#include "platform/Mixer.h"

#include "Alsa.h"
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Wave.h"

namespace {

// Control ids on the speaker line.
enum : uint32_t { kMute = 1, kVolume = 2, kBass = 3, kTreble = 4 };

// Unknown types give 0, which both card kinds report as absent.
uint32_t fnIdOfType(uint32_t type) {
  switch (type) {
    case MIXERCONTROL_CONTROLTYPE_MUTE:
      return kMute;
    case MIXERCONTROL_CONTROLTYPE_VOLUME:
      return kVolume;
    case MIXERCONTROL_CONTROLTYPE_BASS:
      return kBass;
    case MIXERCONTROL_CONTROLTYPE_TREBLE:
      return kTreble;
    default:
      return 0;
  }
}

// A card's speaker element in its own raw steps.
class CqCard {
 public:
  virtual ~CqCard() = default;
  virtual bool fnHasLine() const = 0;
  virtual std::string fnLineName() const = 0;
  virtual unsigned fnChannels() const = 0;
  virtual bool fnHas(uint32_t id) const = 0;
  virtual void fnRange(uint32_t id, long& low, long& high) const = 0;
  // Per channel (one value for mute: 1 muted).
  virtual bool fnGet(uint32_t id, std::vector<long>& raw) = 0;
  virtual bool fnSet(uint32_t id, const std::vector<long>& raw) = 0;
};

// State of one open handle, shared by the handle table, the calling code and, for ALSA, the
// watcher thread; m_mutex guards m_seen and m_set.
struct CqOpenMixer {
  uint64_t m_nHandle = 0;
  std::shared_ptr<CqCard> m_pCard;
  CqHwnd m_hNotify = CqHwnd::none;
  std::mutex m_mutex;
  std::map<uint32_t, std::vector<long>> m_seen;  // raw values last seen by this handle
  struct CqSet {
    std::vector<uint32_t> m_values;
    std::vector<long> m_raw;
  };
  std::map<uint32_t, CqSet> m_set;  // what this handle last wrote
  std::thread m_watch;              // ALSA: waits for the card's events
  // eventfd that fnMixerClose writes to wake the watcher's poll; -1 when there is none.
  int m_nStopFd = -1;
};

// Guards the handle table, g_nNextHandle and g_model.
std::mutex g_mutex;
std::map<uint64_t, std::shared_ptr<CqOpenMixer>>& fnMixers() {
  static std::map<uint64_t, std::shared_ptr<CqOpenMixer>> mixers;
  return mixers;
}
// Each open takes the next value, so a closed handle's number is not handed out again.
uint64_t g_nNextHandle = 0x7000;
// Held weakly so the model's owner decides its life; while it lives, new opens use it instead of
// ALSA.
std::weak_ptr<CqMixerModel::CqState> g_model;

// Returns a shared copy, so the mixer stays usable even if closed meanwhile.
std::shared_ptr<CqOpenMixer> fnFindMixer(CqHMixer h) {
  std::lock_guard lock(g_mutex);
  const auto it = fnMixers().find(uint64_t(h));
  return it == fnMixers().end() ? nullptr : it->second;
}

// Tells `mixer`'s window of every control whose raw values moved since it
// last looked.
void fnCheckChanges(CqOpenMixer& mixer) {
  // Only ids whose raw values differ from m_seen are collected, and m_seen is updated, so each
  // change is posted once per handle.
  std::vector<uint32_t> changed;
  {
    std::lock_guard lock(mixer.m_mutex);
    for (uint32_t id : {kMute, kVolume, kBass, kTreble}) {
      if (!mixer.m_pCard->fnHas(id)) continue;
      std::vector<long> raw;
      if (!mixer.m_pCard->fnGet(id, raw)) continue;
      auto& seen = mixer.m_seen[id];
      if (seen != raw) {
        seen = raw;
        changed.push_back(id);
      }
    }
  }
  // Posted after the lock is released.
  for (uint32_t id : changed)
    CqEventLoop::fnGet().fnPostMessage(mixer.m_hNotify, MM_MIXM_CONTROL_CHANGE, uintptr_t(mixer.m_nHandle), id);
}

void fnCheckAllOf(const CqCard* card) {
  // Handles are copied out so fnCheckChanges runs without g_mutex.
  std::vector<std::shared_ptr<CqOpenMixer>> mixers;
  {
    std::lock_guard lock(g_mutex);
    for (const auto& [h, m] : fnMixers())
      if (m->m_pCard.get() == card) mixers.push_back(m);
  }
  for (const auto& m : mixers) fnCheckChanges(*m);
}

uint32_t fnToValue(long raw, long low, long high) {
  if (high <= low) return 0;
  raw = std::clamp(raw, low, high);
  // Rounds to nearest: with range 0..100, raw 50 gives (3276750 + 50) / 100 = 32768. A range with
  // high <= low gives 0.
  return uint32_t(((raw - low) * 65535 + (high - low) / 2) / (high - low));
}

long fnToRaw(uint32_t value, long low, long high) {
  if (high <= low) return low;
  // Inverse of fnToValue, rounding to nearest: 32768 in 0..100 gives (3276800 + 32767) / 65535 =
  // 50. Values above 65535 count as 65535.
  return low + long((uint64_t(std::min<uint32_t>(value, 65535)) * uint64_t(high - low) + 32767) / 65535);
}

// ALSA: the first simple element "Master", else "Speaker", of card `index`.
class CqAlsaCard : public CqCard {
 public:
  // On any failure m_mixer is left null, so fnIsOpen is false and fnMixerOpen reports
  // MMSYSERR_NODRIVER.
  explicit CqAlsaCard(int card) {
    const std::string name = "hw:" + std::to_string(card);
    fnQuietAlsa();
    if (snd_mixer_open(&m_mixer, 0) < 0) {
      m_mixer = nullptr;
      return;
    }
    if (snd_mixer_attach(m_mixer, name.c_str()) < 0 || snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(m_mixer) < 0) {
      snd_mixer_close(m_mixer);
      m_mixer = nullptr;
      return;
    }
    m_line = fnFind("Master");
    if (!m_line) m_line = fnFind("Speaker");
    m_bass = fnFind("Bass");
    m_treble = fnFind("Treble");
    // A tone element without playback volume counts as absent.
    if (m_bass && !snd_mixer_selem_has_playback_volume(m_bass)) m_bass = nullptr;
    if (m_treble && !snd_mixer_selem_has_playback_volume(m_treble)) m_treble = nullptr;
  }
  ~CqAlsaCard() override {
    if (m_mixer) snd_mixer_close(m_mixer);
  }
  bool fnIsOpen() const { return m_mixer; }
  std::mutex& fnMutex() { return m_mutex; }
  snd_mixer_t* fnMixer() { return m_mixer; }

  bool fnHasLine() const override { return m_line; }
  std::string fnLineName() const override { return m_line ? snd_mixer_selem_get_name(m_line) : ""; }
  unsigned fnChannels() const override {
    if (!m_line) return 0;
    // Reports one channel for mono elements and two for all others.
    return snd_mixer_selem_is_playback_mono(m_line) ? 1 : 2;
  }
  bool fnHas(uint32_t id) const override {
    switch (id) {
      case kMute:
        return m_line && snd_mixer_selem_has_playback_switch(m_line);
      case kVolume:
        return m_line && snd_mixer_selem_has_playback_volume(m_line);
      case kBass:
        // Tone controls count only alongside a speaker line.
        return m_line && m_bass;
      case kTreble:
        return m_line && m_treble;
      default:
        return false;
    }
  }
  void fnRange(uint32_t id, long& low, long& high) const override {
    low = 0, high = 1;
    // Mute keeps 0..1; a control without an element also keeps 0..1.
    if (snd_mixer_elem_t* e = fnElem(id); e && id != kMute) snd_mixer_selem_get_playback_volume_range(e, &low, &high);
  }
  bool fnGet(uint32_t id, std::vector<long>& raw) override {
    // Shared with the watcher thread, which handles card events under the same mutex.
    std::lock_guard lock(m_mutex);
    snd_mixer_elem_t* e = fnElem(id);
    if (!e) return false;
    raw.clear();
    if (id == kMute) {
      int on = 1;
      if (snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on) < 0) return false;
      // ALSA's switch is on when sound plays, so it is inverted into the mute sense, 1 muted; only
      // front left is read.
      raw.push_back(on ? 0 : 1);
      return true;
    }
    // Volume gives one value per reported channel, tone controls one.
    const unsigned n = id == kVolume ? fnChannels() : 1;
    for (unsigned c = 0; c < n; ++c) {
      long v = 0;
      const auto ch = snd_mixer_selem_is_playback_mono(e) ? SND_MIXER_SCHN_MONO : snd_mixer_selem_channel_id_t(c);
      if (snd_mixer_selem_get_playback_volume(e, ch, &v) < 0) return false;
      raw.push_back(v);
    }
    return true;
  }
  bool fnSet(uint32_t id, const std::vector<long>& raw) override {
    std::lock_guard lock(m_mutex);
    snd_mixer_elem_t* e = fnElem(id);
    if (!e || raw.empty()) return false;
    // Inverted back: raw 1 (muted) turns the switch off on every channel.
    if (id == kMute) return snd_mixer_selem_set_playback_switch_all(e, raw[0] ? 0 : 1) >= 0;
    // Mono elements and tone controls take raw[0] for every channel; stereo volume sets each given
    // channel by index.
    if (id != kVolume || snd_mixer_selem_is_playback_mono(e)) return snd_mixer_selem_set_playback_volume_all(e, raw[0]) >= 0;
    for (unsigned c = 0; c < raw.size(); ++c)
      if (snd_mixer_selem_set_playback_volume(e, snd_mixer_selem_channel_id_t(c), raw[c]) < 0) return false;
    return true;
  }

 private:
  snd_mixer_elem_t* fnFind(const char* name) {
    snd_mixer_selem_id_t* sid;
    snd_mixer_selem_id_alloca(&sid);
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, name);
    return snd_mixer_find_selem(m_mixer, sid);
  }
  snd_mixer_elem_t* fnElem(uint32_t id) const {
    if (!fnHas(id)) return nullptr;
    // fnHas has already checked that the element exists.
    return id == kBass ? m_bass : id == kTreble ? m_treble : m_line;
  }

  std::mutex m_mutex;
  snd_mixer_t* m_mixer = nullptr;
  snd_mixer_elem_t* m_line = nullptr;
  snd_mixer_elem_t* m_bass = nullptr;
  snd_mixer_elem_t* m_treble = nullptr;
};

// Card numbers as ALSA enumerates them; fnMixerOpen's device number indexes this list.
std::vector<int> fnAlsaCards() {
  std::vector<int> cards;
  int card = -1;
  fnQuietAlsa();
  while (snd_card_next(&card) >= 0 && card >= 0) cards.push_back(card);
  return cards;
}

// Waits for the ALSA card's events and tells the handle's window.
void fnWatchAlsa(std::shared_ptr<CqOpenMixer> mixer, std::shared_ptr<CqAlsaCard> card) {
  for (;;) {
    std::vector<pollfd> fds(1);
    // Slot 0 is the stop eventfd and the card's descriptors follow; they are fetched again on
    // every pass.
    fds[0] = {mixer->m_nStopFd, POLLIN, 0};
    {
      std::lock_guard lock(card->fnMutex());
      const int n = snd_mixer_poll_descriptors_count(card->fnMixer());
      if (n > 0) {
        fds.resize(size_t(n) + 1);
        snd_mixer_poll_descriptors(card->fnMixer(), fds.data() + 1, unsigned(n));
      }
    }
    // No timeout; a failed poll other than an interruption ends the thread.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    // Any event on the stop fd ends the thread before the card is touched again.
    if (fds[0].revents) return;
    {
      std::lock_guard lock(card->fnMutex());
      snd_mixer_handle_events(card->fnMixer());
    }
    fnCheckChanges(*mixer);
  }
}

}  // namespace

// In-process card: m_raw holds each control's values within range, and m_nWrites counts successful
// fnSet calls.
struct CqMixerModel::CqState : CqCard {
  CqSpec m_spec;
  mutable std::mutex m_mutex;
  std::map<uint32_t, std::vector<long>> m_raw;
  unsigned m_nWrites = 0;

  bool fnHasLine() const override { return !m_spec.m_strElement.empty(); }
  std::string fnLineName() const override { return m_spec.m_strElement; }
  unsigned fnChannels() const override { return fnHasLine() ? m_spec.m_nChannels : 0; }
  bool fnHas(uint32_t id) const override {
    if (!fnHasLine()) return false;
    return id == kMute ? m_spec.m_bSwitch
           : id == kVolume ? m_spec.m_bVolume
           : id == kBass   ? m_spec.m_bBass
           : id == kTreble ? m_spec.m_bTreble
                           : false;
  }
  void fnRange(uint32_t id, long& low, long& high) const override {
    low = 0;
    // Volume runs 0..m_nVolumeMax and both tone controls 0..m_nToneMax.
    high = id == kMute ? 1 : id == kVolume ? m_spec.m_nVolumeMax : m_spec.m_nToneMax;
  }
  bool fnGet(uint32_t id, std::vector<long>& raw) override {
    std::lock_guard lock(m_mutex);
    if (!fnHas(id)) return false;
    raw = m_raw[id];
    return true;
  }
  bool fnSet(uint32_t id, const std::vector<long>& raw) override {
    std::lock_guard lock(m_mutex);
    if (!fnHas(id) || raw.empty()) return false;
    auto& values = m_raw[id];
    long low, high;
    fnRange(id, low, high);
    // Writes as many channels as the model holds; a shorter raw repeats its last value, so {10} on
    // a two-channel volume sets both to 10, each clamped to the range.
    for (size_t c = 0; c < values.size(); ++c) values[c] = std::clamp(raw[std::min(c, raw.size() - 1)], low, high);
    ++m_nWrites;
    return true;
  }
};

CqMixerModel::CqMixerModel(CqSpec spec) : m_pState(std::make_shared<CqState>()) {
  m_pState->m_spec = std::move(spec);
  // At least one channel even when the spec gives 0, so the value vectors are never empty.
  const unsigned channels = std::max(1u, m_pState->m_spec.m_nChannels);
  m_pState->m_raw[kMute] = {0};
  // Starts unmuted, volume at three quarters (75 of 100), tone controls at mid range.
  m_pState->m_raw[kVolume] = std::vector<long>(channels, m_pState->m_spec.m_nVolumeMax * 3 / 4);
  m_pState->m_raw[kBass] = std::vector<long>(channels, m_pState->m_spec.m_nToneMax / 2);
  m_pState->m_raw[kTreble] = std::vector<long>(channels, m_pState->m_spec.m_nToneMax / 2);
  std::lock_guard lock(g_mutex);
  // Registers this model for new opens and for fnMixerGetNumDevs.
  g_model = m_pState;
}

CqMixerModel::~CqMixerModel() {
  std::lock_guard lock(g_mutex);
  // Open handles keep the state through their shared pointer; new opens go back to ALSA.
  g_model.reset();
}

std::vector<long> CqMixerModel::fnGetRaw(uint32_t controlType) const {
  std::lock_guard lock(m_pState->m_mutex);
  return m_pState->m_raw[fnIdOfType(controlType)];
}

void CqMixerModel::fnChangeAsOtherProgram(uint32_t controlType, const std::vector<long>& raw) {
  {
    std::lock_guard lock(m_pState->m_mutex);
    auto& values = m_pState->m_raw[fnIdOfType(controlType)];
    // Copies only the overlapping channels, with no clamping and no write count, then posts the
    // change to every handle on this model as one made elsewhere.
    for (size_t c = 0; c < values.size() && c < raw.size(); ++c) values[c] = raw[c];
  }
  fnCheckAllOf(m_pState.get());
}

unsigned CqMixerModel::fnGetWriteCount() const {
  std::lock_guard lock(m_pState->m_mutex);
  return m_pState->m_nWrites;
}

uint32_t fnMixerGetNumDevs() {
  {
    std::lock_guard lock(g_mutex);
    // A live model counts as exactly one device and hides the ALSA cards.
    if (!g_model.expired()) return 1;
  }
  return uint32_t(fnAlsaCards().size());
}

uint32_t fnMixerOpen(CqHMixer* handle, uint32_t device, CqHwnd notify) {
  if (!handle) return MMSYSERR_INVALPARAM;
  *handle = CqHMixer::none;
  auto mixer = std::make_shared<CqOpenMixer>();
  mixer->m_hNotify = notify;
  std::shared_ptr<CqAlsaCard> alsa;
  {
    std::lock_guard lock(g_mutex);
    mixer->m_pCard = g_model.lock();
  }
  if (mixer->m_pCard) {
    // The model answers only to device 0.
    if (device != 0) return MMSYSERR_INVALPARAM;
  } else {
    const auto cards = fnAlsaCards();
    // No cards at all gives NODRIVER; an index past the list gives INVALPARAM.
    if (device >= cards.size()) return cards.empty() ? MMSYSERR_NODRIVER : MMSYSERR_INVALPARAM;
    alsa = std::make_shared<CqAlsaCard>(cards[device]);
    if (!alsa->fnIsOpen()) return MMSYSERR_NODRIVER;
    mixer->m_pCard = alsa;
  }
  // What the card holds now is what this handle has seen.
  for (uint32_t id : {kMute, kVolume, kBass, kTreble}) {
    std::vector<long> raw;
    if (mixer->m_pCard->fnHas(id) && mixer->m_pCard->fnGet(id, raw)) mixer->m_seen[id] = raw;
  }
  {
    std::lock_guard lock(g_mutex);
    // Registered before the watcher starts, under g_mutex like every table change.
    mixer->m_nHandle = g_nNextHandle++;
    fnMixers()[mixer->m_nHandle] = mixer;
  }
  if (alsa) {
    // Without an eventfd no watcher runs, and ALSA changes made elsewhere are then not posted.
    mixer->m_nStopFd = ::eventfd(0, EFD_CLOEXEC);
    if (mixer->m_nStopFd >= 0) mixer->m_watch = std::thread(fnWatchAlsa, mixer, alsa);
  }
  *handle = CqHMixer(mixer->m_nHandle);
  return MMSYSERR_NOERROR;
}

// The handle leaves the table first so lookups stop finding it; then the watcher is stopped and
// joined before its eventfd is closed.
uint32_t fnMixerClose(CqHMixer h) {
  std::shared_ptr<CqOpenMixer> mixer;
  {
    std::lock_guard lock(g_mutex);
    const auto it = fnMixers().find(uint64_t(h));
    if (it == fnMixers().end()) return MMSYSERR_INVALHANDLE;
    mixer = it->second;
    fnMixers().erase(it);
  }
  if (mixer->m_watch.joinable()) {
    const uint64_t one = 1;
    (void)!::write(mixer->m_nStopFd, &one, sizeof one);
    mixer->m_watch.join();
  }
  if (mixer->m_nStopFd >= 0) ::close(mixer->m_nStopFd);
  return MMSYSERR_NOERROR;
}

uint32_t fnMixerGetLineInfo(CqHMixer h, uint32_t componentType, CqMixerLine& line) {
  const auto mixer = fnFindMixer(h);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  // Only the speaker destination exists, and only when the card has its line.
  if (componentType != MIXERLINE_COMPONENTTYPE_DST_SPEAKERS || !mixer->m_pCard->fnHasLine()) return MIXERR_INVALLINE;
  line.m_nChannels = mixer->m_pCard->fnChannels();
  line.m_nControls = 0;
  // Counts the controls the card actually has, from 0 to 4.
  for (uint32_t id : {kMute, kVolume, kBass, kTreble}) line.m_nControls += mixer->m_pCard->fnHas(id) ? 1 : 0;
  line.m_strName = mixer->m_pCard->fnLineName();
  return MMSYSERR_NOERROR;
}

uint32_t fnMixerGetLineControl(CqHMixer h, uint32_t controlType, uint32_t& controlId) {
  const auto mixer = fnFindMixer(h);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  const uint32_t id = fnIdOfType(controlType);
  if (!id || !mixer->m_pCard->fnHas(id)) return MIXERR_INVALCONTROL;
  // The control id is the internal id 1..4, which the details calls take back.
  controlId = id;
  return MMSYSERR_NOERROR;
}

uint32_t fnMixerGetControlDetails(CqHMixer h, uint32_t controlId, uint32_t channels, uint32_t* values) {
  const auto mixer = fnFindMixer(h);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  if (!values || !channels) return MMSYSERR_INVALPARAM;
  CqCard& card = *mixer->m_pCard;
  std::vector<long> raw;
  if (!card.fnHas(controlId)) return MIXERR_INVALCONTROL;
  if (!card.fnGet(controlId, raw) || raw.empty()) return MMSYSERR_ERROR;
  long low, high;
  card.fnRange(controlId, low, high);
  // m_set is read under the lock fnMixerSetControlDetails writes it under.
  std::lock_guard lock(mixer->m_mutex);
  const auto set = mixer->m_set.find(controlId);
  for (uint32_t c = 0; c < channels; ++c) {
    // Channels past the card's count repeat its last value: asking for 2 on a mono line gives the
    // same value twice.
    const size_t rc = std::min<size_t>(c, raw.size() - 1);
    if (controlId == kMute) {
      // Mute has one raw value and gives 1 when muted.
      values[c] = raw[0] ? 1 : 0;
    } else if (set != mixer->m_set.end() && rc < set->second.m_raw.size() && set->second.m_raw[rc] == raw[rc]) {
      // The card still holds what this handle wrote: give the value as set.
      values[c] = set->second.m_values[rc];
    } else {
      // Otherwise converted from raw steps, e.g. raw 50 in 0..100 gives 32768.
      values[c] = fnToValue(raw[rc], low, high);
    }
  }
  return MMSYSERR_NOERROR;
}

uint32_t fnMixerSetControlDetails(CqHMixer h, uint32_t controlId, uint32_t channels, const uint32_t* values) {
  const auto mixer = fnFindMixer(h);
  if (!mixer) return MMSYSERR_INVALHANDLE;
  if (!values || !channels) return MMSYSERR_INVALPARAM;
  CqCard& card = *mixer->m_pCard;
  if (!card.fnHas(controlId)) return MIXERR_INVALCONTROL;
  long low, high;
  card.fnRange(controlId, low, high);
  // Volume writes one value per card channel, at least one; mute and tone controls write one.
  const unsigned n = controlId == kMute ? 1 : controlId == kVolume ? std::max(1u, card.fnChannels()) : 1;
  std::vector<long> raw(n);
  std::vector<uint32_t> given(n);
  for (unsigned c = 0; c < n; ++c) {
    // Fewer values than channels repeat the caller's last: one value on stereo sets both.
    given[c] = values[std::min<uint32_t>(c, channels - 1)];
    // Any nonzero mute value means muted.
    raw[c] = controlId == kMute ? (given[c] ? 1 : 0) : fnToRaw(given[c], low, high);
  }
  // Held across the write and read-back so the watcher's fnCheckChanges, which takes the same
  // lock, finds m_seen updated and posts nothing for this handle.
  std::lock_guard lock(mixer->m_mutex);
  if (!card.fnSet(controlId, raw)) return MMSYSERR_ERROR;
  std::vector<long> now;
  if (card.fnGet(controlId, now)) {
    // This handle's own change is seen already: it is never posted back.
    mixer->m_seen[controlId] = now;
    std::vector<uint32_t> asSet(now.size());
    for (size_t c = 0; c < now.size(); ++c) asSet[c] = given[std::min<size_t>(c, n - 1)];
    // Lets a later read return the value written instead of its rounded trip through raw steps:
    // 1000 in 0..100 stores raw 2, which would read back as 1311, so 1000 is given while the card
    // still holds 2.
    mixer->m_set[controlId] = {asSet, now};
  }
  return MMSYSERR_NOERROR;
}
