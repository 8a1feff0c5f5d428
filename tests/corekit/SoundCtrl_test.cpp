// CqSoundCtrl on the platform's mixer model, driven as "another program",
// and on a real card where the machine has one.
#include "corekit/SoundCtrl.h"

#include <gtest/gtest.h>

#include "platform/Mixer.h"
#include "platform/Window.h"

namespace {

// The host window: records the notifications it gets.
class CqHost : public CqWnd {
 public:
  // Records each WM_NOTIFY's code, the id in wParam and the sending window, and answers 0; every
  // other message goes to the base window procedure.
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == WM_NOTIFY) {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      m_codes.push_back(header->code);
      m_nLastId = wParam;
      m_nLastFrom = header->hwndFrom;
      return 0;
    }
    return CqWnd::WindowProc(message, wParam, lParam);
  }
  std::vector<UINT> m_codes;
  uintptr_t m_nLastId = 0;
  uint64_t m_nLastFrom = 0;
};

struct CqSoundCtrlTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(m_host.fnCreate(u"host", WS_VISIBLE, {0, 0, 400, 300})); }
  // Delivers the mixer's posted notices.
  void fnPump() { CqEventLoop::fnGet().fnPumpWaiting(); }
  CqHost m_host;
};

// A stereo line with bass and treble and raw ranges of 0..65535; on it the tests expect raw 51200
// to read as 200 and 25600 as 100 on the control's 0..255 scale.
CqMixerModel::CqSpec fnFineCard() {
  CqMixerModel::CqSpec spec;
  spec.m_nVolumeMax = 65535;
  spec.m_bBass = spec.m_bTreble = true;
  spec.m_nToneMax = 65535;
  return spec;
}

}  // namespace

TEST_F(CqSoundCtrlTest, WithoutAMixerNothingIsSet) {
  CqSoundCtrl ctrl;
  EXPECT_FALSE(ctrl.fnSetVolume(10));
  EXPECT_FALSE(ctrl.fnSetMute(true));
  EXPECT_FALSE(ctrl.fnSetBass(true));
  // With no mixer every setter fails, and the getters give 128 for the level values and false for
  // mute.
  EXPECT_EQ(ctrl.fnGetVolume(), 128u);
  EXPECT_EQ(ctrl.fnGetBalance(), 128u);
  EXPECT_EQ(ctrl.fnGetTreble(), 128u);
  EXPECT_FALSE(ctrl.fnGetMute());

  // A card without a speaker line: the creation fails and leaves no window.
  CqMixerModel::CqSpec spec;
  spec.m_strElement.clear();
  CqMixerModel model(spec);
  // Creation fails against a model whose line has no element name, and it leaves no window handle
  // behind.
  EXPECT_FALSE(ctrl.fnCreate(&m_host, 5, 16));
  EXPECT_EQ(ctrl.fnGetSafeHwnd(), 0u);
  EXPECT_FALSE(ctrl.fnSetVolume(10));
}

TEST_F(CqSoundCtrlTest, VolumeAndBalanceGoToTheChannels) {
  CqMixerModel model(fnFineCard());
  // The model is changed before creation, so the first values come from reading the mixer: left
  // 51200 reads as volume 200, and a right channel at half of the left reads as balance 64.
  model.fnChangeAsOtherProgram(MIXERCONTROL_CONTROLTYPE_VOLUME, {51200, 25600});
  CqSoundCtrl ctrl;
  ASSERT_TRUE(ctrl.fnCreate(&m_host, 5, 16));
  EXPECT_NE(ctrl.fnGetSafeHwnd(), 0u);
  EXPECT_TRUE(ctrl.fnCanHandleVolume() && ctrl.fnCanHandleMute() && ctrl.fnCanHandleBass() && ctrl.fnCanHandleTreble());
  EXPECT_EQ(ctrl.fnGetVolume(), 200u);
  EXPECT_EQ(ctrl.fnGetBalance(), 64u);

  struct Case {
    int balance;
    long left, right;
  };
  // Balance 128 puts both channels at the volume; lower values cut the right channel, 64 to half
  // and 0 to nothing, while 255 silences the left.
  for (const Case& c : {Case{0, 51200, 0}, Case{255, 0, 51200}, Case{64, 51200, 25600}, Case{128, 51200, 51200}}) {
    SCOPED_TRACE(c.balance);
    ASSERT_TRUE(ctrl.fnSetBalance(c.balance));
    EXPECT_EQ(model.fnGetRaw(MIXERCONTROL_CONTROLTYPE_VOLUME), (std::vector<long>{c.left, c.right}));
  }
  // Out-of-range volumes are clamped: 300 to 255 and -5 to 0.
  ASSERT_TRUE(ctrl.fnSetVolume(300));
  EXPECT_EQ(ctrl.fnGetVolume(), 255u);
  ASSERT_TRUE(ctrl.fnSetVolume(-5));
  EXPECT_EQ(ctrl.fnGetVolume(), 0u);
  // Setting the stored value again reports success without a write to the mixer.
  const unsigned writes = model.fnGetWriteCount();
  EXPECT_TRUE(ctrl.fnSetVolume(0)) << "the stored value again: no mixer call";
  EXPECT_EQ(model.fnGetWriteCount(), writes);

  // Steps.
  ASSERT_TRUE(ctrl.fnSetVolume(250));
  // The bool overload steps the volume: from 250 a step up stops at 255, and from 10 a step down
  // stops at 0.
  ASSERT_TRUE(ctrl.fnSetVolume(true));
  EXPECT_EQ(ctrl.fnGetVolume(), 255u);
  ASSERT_TRUE(ctrl.fnSetVolume(10));
  ASSERT_TRUE(ctrl.fnSetVolume(false));
  EXPECT_EQ(ctrl.fnGetVolume(), 0u);
  ASSERT_TRUE(ctrl.fnSetBass(100));
  // Bass 100 is written as 100 × 256 = 25600 to both channels.
  EXPECT_EQ(model.fnGetRaw(MIXERCONTROL_CONTROLTYPE_BASS), (std::vector<long>{25600, 25600}));
  ASSERT_TRUE(ctrl.fnSwitchMute());
  EXPECT_TRUE(ctrl.fnGetMute());
  EXPECT_EQ(model.fnGetRaw(MIXERCONTROL_CONTROLTYPE_MUTE), (std::vector<long>{1}));
}

TEST_F(CqSoundCtrlTest, OtherProgramsChangesAreNotifiedOwnOnesNot) {
  CqMixerModel model(fnFineCard());
  CqSoundCtrl ctrl;
  // 42 is the id the host later receives in wParam.
  ASSERT_TRUE(ctrl.fnCreate(&m_host, 42, 8));
  ASSERT_TRUE(ctrl.fnSetVolume(100));
  ASSERT_TRUE(ctrl.fnSetBalance(128));
  ASSERT_TRUE(ctrl.fnSetMute(false));
  ASSERT_TRUE(ctrl.fnSetTreble(10));
  fnPump();
  EXPECT_TRUE(m_host.m_codes.empty()) << "the control's own changes are not reported";

  // A volume change that keeps the balance: exactly one notification.
  model.fnChangeAsOtherProgram(MIXERCONTROL_CONTROLTYPE_VOLUME, {150 * 256, 150 * 256});
  fnPump();
  // Equal channels at 150 × 256 change only the volume, to 150, so exactly one notifyVolume
  // arrives, sent from the control's window.
  EXPECT_EQ(m_host.m_codes, (std::vector<UINT>{CqSoundCtrl::notifyVolume}));
  EXPECT_EQ(m_host.m_nLastId, 42u);
  EXPECT_EQ(m_host.m_nLastFrom, ctrl.fnGetSafeHwnd());
  EXPECT_EQ(ctrl.fnGetVolume(), 150u);

  m_host.m_codes.clear();
  // Halving the right channel changes only the balance, to 64; mute and bass change too, while
  // treble is written at the 10 the control set earlier and raises no notice.
  model.fnChangeAsOtherProgram(MIXERCONTROL_CONTROLTYPE_VOLUME, {150 * 256, 75 * 256});
  model.fnChangeAsOtherProgram(MIXERCONTROL_CONTROLTYPE_MUTE, {1});
  model.fnChangeAsOtherProgram(MIXERCONTROL_CONTROLTYPE_BASS, {200 * 256, 200 * 256});
  model.fnChangeAsOtherProgram(MIXERCONTROL_CONTROLTYPE_TREBLE, {10 * 256, 10 * 256});
  fnPump();
  EXPECT_EQ(m_host.m_codes, (std::vector<UINT>{CqSoundCtrl::notifyBalance, CqSoundCtrl::notifyMute,
                                               CqSoundCtrl::notifyBass}));
  EXPECT_EQ(ctrl.fnGetBalance(), 64u);
  EXPECT_TRUE(ctrl.fnGetMute());
  EXPECT_EQ(ctrl.fnGetBass(), 200u);

  // Notices of another mixer or control are ignored.
  m_host.m_codes.clear();
  // OnMixerChange answers 0 both for an unknown mixer handle and for an unknown control id on the
  // control's own mixer.
  EXPECT_EQ(ctrl.OnMixerChange(12345, 2), 0);
  EXPECT_EQ(ctrl.OnMixerChange(uintptr_t(ctrl.fnGetMixer()), 99), 0);
  EXPECT_TRUE(m_host.m_codes.empty());
}

TEST_F(CqSoundCtrlTest, ValuesReadBackAsSetOnACardOfFewSteps) {
  CqMixerModel::CqSpec spec;
  spec.m_nVolumeMax = 31;
  spec.m_bBass = spec.m_bTreble = true;
  spec.m_nToneMax = 15;
  // The volume and tone ranges here are coarse, 0..31 and 0..15, so the raw values stored differ
  // from the control's 0..255 values.
  CqMixerModel model(spec);
  CqSoundCtrl ctrl;
  ASSERT_TRUE(ctrl.fnCreate(&m_host, 1, 16));
  ASSERT_TRUE(ctrl.fnSetVolume(201));
  ASSERT_TRUE(ctrl.fnSetBalance(77));
  ASSERT_TRUE(ctrl.fnSetBass(99));
  ASSERT_TRUE(ctrl.fnSetTreble(3));
  // Whatever makes the control read the mixer again finds what it set.
  for (uintptr_t control : {2, 3, 4}) ctrl.OnMixerChange(uintptr_t(ctrl.fnGetMixer()), intptr_t(control));
  CqHMixer other;
  // A second mixer handle reads the raw two-channel value of control 2 straight from the model.
  ASSERT_EQ(fnMixerOpen(&other, 0, CqHwnd::none), 0u);
  uint32_t values[2];
  ASSERT_EQ(fnMixerGetControlDetails(other, 2, 2, values), 0u);
  EXPECT_NE(values[0], 201u * 256) << "the card itself holds 31 steps";
  fnMixerClose(other);
  fnPump();
  EXPECT_TRUE(m_host.m_codes.empty());
  EXPECT_EQ(ctrl.fnGetVolume(), 201u);
  EXPECT_EQ(ctrl.fnGetBalance(), 77u);
  EXPECT_EQ(ctrl.fnGetBass(), 99u);
  EXPECT_EQ(ctrl.fnGetTreble(), 3u);
  // Another program moving one channel: the volume stays, the balance moves.
  model.fnChangeAsOtherProgram(MIXERCONTROL_CONTROLTYPE_VOLUME,
                               {model.fnGetRaw(MIXERCONTROL_CONTROLTYPE_VOLUME)[0], 5});
  fnPump();
  // Only notifyBalance arrives and the volume stays 201, since the left channel is written back
  // unchanged.
  EXPECT_EQ(m_host.m_codes, (std::vector<UINT>{CqSoundCtrl::notifyBalance}));
  EXPECT_EQ(ctrl.fnGetVolume(), 201u);
}

TEST_F(CqSoundCtrlTest, ALineWithoutToneControlsSaysSo) {
  CqMixerModel::CqSpec spec;
  spec.m_strElement = "Speaker";
  // A one-channel line named "Speaker" with no bass or treble control.
  spec.m_nChannels = 1;
  CqMixerModel model(spec);
  CqSoundCtrl ctrl;
  ASSERT_TRUE(ctrl.fnCreate(&m_host, 1, 16));
  EXPECT_FALSE(ctrl.fnCanHandleBass());
  EXPECT_FALSE(ctrl.fnCanHandleTreble());
  EXPECT_FALSE(ctrl.fnSetBass(10));
  // One channel gives the centre balance, 128, and a volume write stores a single raw value.
  EXPECT_EQ(ctrl.fnGetBalance(), 128u);
  ASSERT_TRUE(ctrl.fnSetVolume(64));
  EXPECT_EQ(model.fnGetRaw(MIXERCONTROL_CONTROLTYPE_VOLUME).size(), 1u);
  // Destroying the window closes the mixer.
  ctrl.DestroyWindow();
  EXPECT_FALSE(ctrl.fnSetVolume(70));
}

TEST_F(CqSoundCtrlTest, RunsOnARealCardWhereThereIsOne) {
  // Skips when there is no device or no suitable element; otherwise it moves the volume 10 away
  // and back, ending at the level it found.
  if (fnMixerGetNumDevs() == 0) GTEST_SKIP() << "this machine has no sound card";
  CqSoundCtrl ctrl;
  if (!ctrl.fnCreate(&m_host, 1, 16)) GTEST_SKIP() << "the card has no Master or Speaker element";
  const unsigned volume = ctrl.fnGetVolume();
  ASSERT_TRUE(ctrl.fnSetVolume(int(volume) > 10 ? int(volume) - 10 : int(volume) + 10));
  ASSERT_TRUE(ctrl.fnSetVolume(int(volume)));
  EXPECT_EQ(ctrl.fnGetVolume(), volume);
}
