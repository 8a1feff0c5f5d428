// CqWave: buffers, WAVE resources made by sox and ffmpeg, playing into the
// platform's WAV-file output under the test clock, and waveforms compared
// with a drawing made by Pillow from the same rules.
#include "corekit/Wave.h"

#include <gtest/gtest.h>

#include <cstring>

#include "AudioPeers.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "corekit/Image.h"
#include "platform/EventLoop.h"
#include "platform/Exceptions.h"
#include "platform/Wave.h"

namespace {

// Runs fnPumpWaiting on the process event loop; the play test calls it right after the audio
// output setting is in place and before any wave plays.
void fnBindInterfaceThread() { CqEventLoop::fnGet().fnPumpWaiting(); }

std::vector<uint8_t> fnBytes(const CqWave& wave) {
  // Copies the sample bytes into a vector so buffers compare with EXPECT_EQ and a mismatch shows
  // its contents.
  return {wave.fnGetBuffer(), wave.fnGetBuffer() + wave.fnGetSize()};
}

}  // namespace

TEST(Wave, BuffersAreSilentFilledAndGrown) {
  // Two channels of 16 bits give a 4-byte block align and 44100 × 4 = 176400 bytes per second. The
  // 100 frames take 400 bytes, silenced as zeros because 16-bit samples are signed.
  CqWave wave(2, 16, 44100, 100, true);
  EXPECT_EQ(wave.fnGetBlockAlign(), 4u);
  EXPECT_EQ(wave.fnGetFormat().nAvgBytesPerSec, 176400u);
  EXPECT_EQ(wave.fnGetFrames(), 100u);
  EXPECT_EQ(fnBytes(wave), std::vector<uint8_t>(400, 0));
  EXPECT_TRUE(wave.IsKindOf(RUNTIME_CLASS(CqWave)));
  EXPECT_STREQ(wave.GetRuntimeClass()->m_lpszClassName, "CqWave");

  CqWave narrow(1, 8, 8000, 100, true);
  // 8-bit samples are unsigned, so silence is the midpoint 0x80 rather than 0.
  EXPECT_EQ(fnBytes(narrow), std::vector<uint8_t>(100, 0x80));

  // Fewer frames than the buffer holds: the rest is silenced.
  std::vector<uint8_t> data(60, 0x11);
  // At one byte per frame, 60 bytes fill 60 of the 100 frames.
  narrow.fnFillBuffer(data.data(), 60);
  std::vector<uint8_t> expected(100, 0x80);
  std::fill(expected.begin(), expected.begin() + 60, 0x11);
  EXPECT_EQ(fnBytes(narrow), expected);
  // More: the buffer becomes exactly that size.
  std::vector<uint8_t> more(150, 0x22);
  narrow.fnFillBuffer(more.data(), 150);
  EXPECT_EQ(fnBytes(narrow), more);
  EXPECT_EQ(narrow.fnGetFrames(), 150u);

  CqWave copy(narrow);
  EXPECT_EQ(fnBytes(copy), more);
  // A copy owns its own buffer, so muting it leaves the source's samples as they are.
  EXPECT_NE(copy.fnGetBuffer(), narrow.fnGetBuffer());
  copy.fnMute();
  EXPECT_EQ(fnBytes(copy), std::vector<uint8_t>(150, 0x80));
}

TEST(Wave, LoadsWaveResourcesMadeBySoxAndFfmpeg) {
  if (!fnHaveTool("sox") || !fnHaveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed (scripts/install-deps.sh)";
  CqScratchFolder scratch;
  // Makes a 0.2-second, 330 Hz mono tone at 22050 Hz; both resources must decode to the same data
  // chunk as this file.
  ASSERT_TRUE(fnMakeToneWav(scratch / "tone.wav", 0.2, 330, 1, 22050));
  // ffmpeg's file has a LIST chunk before the data: the chunks are walked.
  ASSERT_EQ(fnRunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", (scratch / "tone.wav").string(),
                          (scratch / "listed.wav").string()}),
            0);
  // The numbers registered here are the resource ids that the CqWave constructor and fnLoad take.
  ASSERT_TRUE(fnAddWaveResourceFile(9101, scratch / "tone.wav"));
  ASSERT_TRUE(fnAddWaveResourceFile(9102, scratch / "listed.wav"));
  for (unsigned id : {9101u, 9102u}) {
    CqWave wave(id);
    EXPECT_EQ(wave.fnGetChannels(), 1u);
    EXPECT_EQ(wave.fnGetSamplesPerSec(), 22050u);
    EXPECT_EQ(wave.fnGetFormat().cbSize, 0);
    EXPECT_EQ(fnBytes(wave), fnWavData(scratch / "tone.wav"));
  }

  // Not "WAVE" at byte 8, or missing: a resource exception, the samples stay.
  CqWave wave(9101u);
  auto bytes = fnReadFileBytes(scratch / "tone.wav");
  std::memcpy(bytes.data() + 8, "AVI ", 4);
  fnAddWaveResource(9103, bytes);
  // A failed load throws and leaves the samples loaded earlier in place; the check after the
  // truncated resource relies on that.
  EXPECT_THROW(wave.fnLoad(9103), CqResourceException);
  EXPECT_THROW(wave.fnLoad(9999), CqResourceException);
  // A data size that claims more than the resource holds reads what is there.
  bytes = fnReadFileBytes(scratch / "tone.wav");
  // The sox file's 44-byte header is kept with only 100 data bytes, while its data chunk still
  // claims the full length.
  bytes.resize(44 + 100);
  fnAddWaveResource(9104, bytes);
  EXPECT_EQ(fnBytes(wave), fnWavData(scratch / "tone.wav"));
  wave.fnLoad(9104);
  EXPECT_EQ(wave.fnGetSize(), 100u);
  for (unsigned id : {9101u, 9102u, 9103u, 9104u}) fnRemoveWaveResource(id);
}

TEST(Wave, PlaysIntoTheOutputFileUnderTheTestClock) {
  CqScratchFolder scratch;
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "file:" + (scratch / "out.wav").string());
  fnBindInterfaceThread();
  CqTestClock clock;
  CqWave wave(2, 16, 11025, 11025 / 2, false);
  // Writes a position-dependent pattern, so any byte dropped, reordered or repeated in the output
  // file shows up.
  for (unsigned i = 0; i < wave.fnGetSize(); ++i) wave.fnGetBuffer()[i] = uint8_t(i * 31 + 7);

  // Synchronous: returns once the half second is through.
  const uint64_t start = clock.fnNow();
  ASSERT_TRUE(wave.fnPlay(true, false));
  EXPECT_EQ(wave.fnGetState(), CqWave::stateStopped);
  EXPECT_EQ(clock.fnNow() - start, 500u);
  EXPECT_EQ(fnWavData(scratch / "out.wav"), fnBytes(wave)) << "played samples come back byte for byte";

  // Pausing and resuming.
  wave.fnPause();
  EXPECT_EQ(wave.fnGetState(), CqWave::stateStopped) << "pausing a stopped wave does nothing";
  ASSERT_TRUE(wave.fnPlay(false, false));
  EXPECT_EQ(wave.fnGetState(), CqWave::statePlaying);
  // After 200 ms of play, the double pause leaves it paused. The 1000 ms that follow do not
  // advance playback, so the remaining 300 ms (500 - 200) are all it takes to stop after resuming.
  clock.fnAdvance(200);
  wave.fnPause();
  wave.fnPause();
  EXPECT_EQ(wave.fnGetState(), CqWave::statePaused);
  clock.fnAdvance(1000);
  fnWaveSync();
  EXPECT_EQ(wave.fnGetState(), CqWave::statePaused);
  ASSERT_TRUE(wave.fnPlay(true, true)) << "a paused wave resumes; the arguments are not used";
  EXPECT_EQ(wave.fnGetState(), CqWave::statePlaying);
  clock.fnAdvance(300);
  fnWaveSync();
  EXPECT_EQ(wave.fnGetState(), CqWave::stateStopped);

  // Looping: returns at once and plays until stopped.
  ASSERT_TRUE(wave.fnPlay(true, true));
  EXPECT_EQ(wave.fnGetState(), CqWave::statePlaying);
  // 1600 ms covers three full 500 ms passes, so the output must hold at least three exact copies
  // of the buffer in a row.
  clock.fnAdvance(1600);
  fnWaveSync();
  EXPECT_EQ(wave.fnGetState(), CqWave::statePlaying);
  wave.fnStop();
  EXPECT_EQ(wave.fnGetState(), CqWave::stateStopped);
  const auto looped = fnWavData(scratch / "out.wav");
  ASSERT_GE(looped.size(), 3 * wave.fnGetSize());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(std::equal(looped.begin() + long(i * wave.fnGetSize()), looped.begin() + long((i + 1) * wave.fnGetSize()),
                           wave.fnGetBuffer()));

  // Replacing the samples or destroying the wave stops it first.
  ASSERT_TRUE(wave.fnPlay(false, true));
  // fnAlloc on a playing wave stops it before replacing the format and samples.
  wave.fnAlloc(1, 8, 8000, 10, true);
  EXPECT_EQ(wave.fnGetState(), CqWave::stateStopped);
  auto playing = std::make_unique<CqWave>(1, 8, 8000, 8000, true);
  ASSERT_TRUE(playing->fnPlay(false, true));
  // The wave is destroyed while playing; advancing the clock and syncing afterwards must not touch
  // it.
  playing.reset();
  clock.fnAdvance(100);
  fnWaveSync();
}

TEST(Wave, RefusesFormatsNoDeviceTakes) {
  CqScratchFolder scratch;
  // The "null" output is used, and the test expects neither an empty wave nor a 24-bit one to
  // play; the state stays stopped.
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "null");
  CqWave none;
  EXPECT_FALSE(none.fnPlay(false, false));
  CqWave deep(2, 24, 44100, 10, true);
  EXPECT_FALSE(deep.fnPlay(false, false));
  EXPECT_EQ(deep.fnGetState(), CqWave::stateStopped);
}

TEST(Wave, WaveformsFollowTheSamples) {
  // 8-bit mono at the middle value: one pixel per column at 127 x 50 / 255.
  CqWave flat(1, 8, 8000, 400, true);
  // With one channel, the band is the whole height of 50 rows. The middle value 128 gives (255 -
  // 128) × 50 / 255 = 24, and since it equals the midpoint only a single point is drawn in each
  // column.
  CqImage image(100, 50, 24);
  flat.fnRasterize(image, 0, 400, false);
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 50; ++y)
      ASSERT_EQ(image.fnGetPixelColor(x, y), y == 24 ? CqColor(0, 255, 0, 255) : CqColor(0, 0, 0, 255)) << x << "," << y;

  // Nothing to draw: only the black fill.
  for (const auto& [first, frames] : {std::pair<unsigned long, unsigned long>{400, 10}, {0, 0}}) {
    // The 9,9,9 fill must be replaced by black whether the start is past the last frame or no
    // frames are asked for.
    image.fnFill(CqColor(9, 9, 9, 255));
    flat.fnRasterize(image, first, frames, false);
    for (int x = 0; x < 100; ++x) ASSERT_EQ(image.fnGetPixelColor(x, 10), CqColor(0, 0, 0, 255));
  }
  CqWave empty;
  image.fnFill(CqColor(9, 9, 9, 255));
  empty.fnRasterize(image, 0, 100, true);
  EXPECT_EQ(image.fnGetPixelColor(50, 24), CqColor(0, 0, 0, 255));
  // Frames beyond the wave are not read (the sanitizer sees any such read).
  CqWave small(2, 16, 8000, 3, false);
  // Asking for 1000 frames from a 3-frame wave, starting at frame 1, must read only frames that
  // exist.
  small.fnRasterize(image, 1, 1000, true);
}

TEST(Wave, WaveformsEqualAPillowDrawing) {
  // Pillow is needed to make the reference drawing; the test is skipped without it or without sox.
  if (!fnHaveTool("sox") || std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "sox and python3-pil are needed (scripts/install-deps.sh)";
  CqScratchFolder scratch;
  // The script follows the rasteriser's rules. The step is the frames per column, rounded down to
  // whole blocks. Each channel gets its own band of the cross axis. Channel 0 draws from its value
  // to its mirror inside the band, channel 1 draws toward the far edge, and a sample at the
  // midpoint is a single point. For 2400 stereo 16-bit frames across 300 columns, the step is 9600
  // // 300 = 32 bytes, that is 8 frames per column, and each band is 60 rows.
  const std::string script = R"(import sys, wave, struct
from PIL import Image, ImageDraw
path, bmp, W, H, vertical = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == '1'
w = wave.open(path, 'rb'); ch = w.getnchannels(); sw = w.getsampwidth(); n = w.getnframes(); data = w.readframes(n)
img = Image.new('RGB', (W, H), (0, 0, 0)); d = ImageDraw.Draw(img)
align = ch * sw; full = 65535 if sw == 2 else 255; mid = 32768 if sw == 2 else 128
L = H if vertical else W; band = (W if vertical else H) // ch
step = align * n // L // align * align
for t in range(L):
    for c in range(min(ch, 2)):
        s = t * step + c * sw
        v = struct.unpack_from('<h', data, s)[0] + 32768 if sw == 2 else data[s]
        if not vertical:
            y = min((full - v) * band // full, band - 1)
            a = (t, y + c * band); b = (t, band - y if c == 0 else H - y)
        else:
            x = min(v * band // full, band - 1)
            a = (x + c * band, t); b = (band - x if c == 0 else W - x, t)
        if v == mid: d.point(a, fill=(0, 255, 0))
        else: d.line([a, b], fill=(0, 255, 0))
ours = Image.open(bmp).convert('RGB')
diff = sum(1 for p, q in zip(img.getdata(), ours.getdata()) if p != q)
print(diff)
sys.exit(0 if diff == 0 else 1)
)";
  fnWriteTestFile(scratch / "draw.py", script);
  struct Case {
    const char* name;
    int channels, bits;
    bool vertical;
    int width, height;
  };
  const Case cases[] = {
      {"stereo 16-bit across", 2, 16, false, 300, 120},
      {"stereo 16-bit down", 2, 16, true, 90, 250},
      {"mono 8-bit across", 1, 8, false, 200, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wav = scratch / "w.wav";
    // Makes a 0.3-second, 8000 Hz signal mixing 300 Hz and 1100 Hz sines with -2 dB of gain, with
    // the case's channel count and sample width.
    ASSERT_EQ(fnRunProgram({"sox", "-n", "-r", "8000", "-c", std::to_string(c.channels), "-b", std::to_string(c.bits),
                            wav.string(), "synth", "0.3", "sine", "300", "sine", "1100", "gain", "-2"}),
              0);
    ASSERT_TRUE(fnAddWaveResourceFile(9201, wav));
    CqWave wave(9201u);
    CqImage image(unsigned(c.width), unsigned(c.height), 24);
    wave.fnRasterize(image, 0, wave.fnGetFrames(), c.vertical);
    image.fnSaveBitmapFile(scratch / "ours.bmp");
    // The script exits 0 only when no pixel differs; on failure the count it printed is read back
    // from the log.
    EXPECT_EQ(fnRunProgram({"/usr/bin/python3", (scratch / "draw.py").string(), wav.string(),
                            (scratch / "ours.bmp").string(), std::to_string(c.width), std::to_string(c.height),
                            c.vertical ? "1" : "0"},
                           scratch / "draw.log"),
              0)
        << fnReadTestFile(scratch / "draw.log");
    fnRemoveWaveResource(9201);
  }
}
