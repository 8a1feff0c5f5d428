// Sound devices on the file and null backends under the test clock, the WAV
// reader on files made by sox and ffmpeg, and opening without a sound card.
#include "platform/Wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "AudioPeers.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "platform/EventLoop.h"
#include "platform/Window.h"

namespace {

// Binds the interface thread to the test, as a program's first window does.
void fnBindInterfaceThread() { CqEventLoop::fnGet().fnPumpWaiting(); }

// Packs each 32-bit word as four bytes, least significant first, so fnLe({0x11223344}) gives 44 33
// 22 11, the byte order RIFF uses for its sizes and fields.
std::vector<uint8_t> fnLe(std::initializer_list<uint32_t> words32) {
  std::vector<uint8_t> out;
  for (uint32_t w : words32)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

// Builds a chunk as its four-byte id, a size and the body; the size is passed apart from the body
// so a case can declare more or fewer bytes than it really holds.
std::vector<uint8_t> fnChunk(const char* id, std::vector<uint8_t> body, uint32_t size) {
  std::vector<uint8_t> out(id, id + 4);
  const auto s = fnLe({size});
  out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The RIFF size field is left at zero, and the well-formed cases below still expect a parse, so
// these tests require that the reader does not depend on that field.
std::vector<uint8_t> fnRiff(std::vector<std::vector<uint8_t>> chunks) {
  std::vector<uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Lays out the 16-byte PCM format body: tag 1, channels, rate, bytes per second, block align and
// bits; for 2 channels at 11025 Hz and 16 bits, align is 2 * 16 / 8 = 4 and the byte rate 11025 *
// 4 = 44100.
std::vector<uint8_t> fnFmt(uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = uint16_t(channels * bits / 8);
  std::vector<uint8_t> f{1, 0, uint8_t(channels), 0};
  auto r = fnLe({rate, rate * align});
  f.insert(f.end(), r.begin(), r.end());
  f.insert(f.end(), {uint8_t(align), 0, uint8_t(bits), 0});
  return f;
}

}  // namespace

TEST(WaveFile, ChunksAreWalkedAndSizesKeptToTheBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t samples;
  };
  const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
  // Odd sizes, oversized sizes, chunk order and truncation are all covered; a declared size larger
  // than the file is cut to the bytes present, while a format body shorter than 16 bytes or
  // missing data fails.
  const Case cases[] = {
      {"canonical", fnRiff({fnChunk("fmt ", fnFmt(2, 11025, 16), 16), fnChunk("data", data, 8)}), true, 8},
      {"odd chunk before the data",
       fnRiff({fnChunk("fmt ", fnFmt(1, 8000, 8), 16), fnChunk("LIST", {9, 9, 9, 0}, 3), fnChunk("data", data, 8)}),
       true, 8},
      {"data size beyond the file", fnRiff({fnChunk("fmt ", fnFmt(1, 8000, 8), 16), fnChunk("data", data, 0xFFFFFFF0)}),
       true, 8},
      {"data before the format", fnRiff({fnChunk("data", data, 8), fnChunk("fmt ", fnFmt(1, 8000, 8), 16)}), true, 8},
      {"no data", fnRiff({fnChunk("fmt ", fnFmt(1, 8000, 8), 16)}), false, 0},
      {"short format", fnRiff({fnChunk("fmt ", {1, 0, 1, 0}, 4), fnChunk("data", data, 8)}), false, 0},
      {"format size beyond the file", fnRiff({fnChunk("fmt ", {1, 0, 1, 0}, 0x7FFFFFFF)}), false, 0},
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0},
      {"truncated", {'R', 'I', 'F', 'F', 0}, false, 0},
  };
  // SCOPED_TRACE names the failing case, and ASSERT_EQ on has_value stops the loop before a failed
  // parse is dereferenced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wave = fnParseWaveFile(c.bytes);
    ASSERT_EQ(wave.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(wave->m_samples.size(), c.samples);
    }
  }
}

TEST(WaveFile, ReadsWhatSoxAndFfmpegWrite) {
  if (!fnHaveTool("sox") || !fnHaveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed (scripts/install-deps.sh)";
  CqScratchFolder scratch;
  // The expected format below (2 channels, 11025 Hz, 16 bits) is what this test relies on
  // fnMakeToneWav producing; ffmpeg then rewrites the same sound.
  ASSERT_TRUE(fnMakeToneWav(scratch / "sox.wav", 0.25, 440));
  // ffmpeg puts a LIST chunk before the data.
  ASSERT_EQ(fnRunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", (scratch / "sox.wav").string(),
                                 (scratch / "ffmpeg.wav").string()}),
            0);
  for (const char* name : {"sox.wav", "ffmpeg.wav"}) {
    SCOPED_TRACE(name);
    const auto bytes = fnReadFileBytes(scratch / name);
    const auto wave = fnParseWaveFile(bytes);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->m_format, fnMakePcmFormat(2, 11025, 16));
    const auto data = fnWavData(scratch / name);
    // Samples must match, byte for byte, what fnWavData extracts from the same file, so extra
    // chunks such as ffmpeg's LIST must not leak into the samples.
    EXPECT_EQ(std::vector<uint8_t>(wave->m_samples.begin(), wave->m_samples.end()), data);
  }
}

namespace {

// Collects the notices of a device.
struct CqNoticeLog {
  // The callback can run off the test's thread, so every access to the two vectors takes this
  // lock.
  std::mutex m_mutex;
  std::vector<uint32_t> m_messages;
  std::vector<CqWaveHeader*> m_headers;
  // The returned callback captures this, so the log must outlive the device it is handed to.
  CqWaveCallback fnCallback() {
    return [this](uint32_t message, CqWaveHeader* header) {
      std::lock_guard lock(m_mutex);
      m_messages.push_back(message);
      if (header) m_headers.push_back(header);
    };
  }
  size_t fnCount(uint32_t message) {
    std::lock_guard lock(m_mutex);
    return size_t(std::count(m_messages.begin(), m_messages.end(), message));
  }
};

}  // namespace

TEST(WaveOut, FileDeviceWritesWhatIsPlayedAtTheClocksPace) {
  CqScratchFolder scratch;
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "file:" + (scratch / "out.wav").string());
  fnBindInterfaceThread();
  CqTestClock clock;
  const CqWaveFormat format = fnMakePcmFormat(2, 11025, 16);
  // A null handle with the final true only checks the format: 16 bits is accepted, 24 bits is
  // refused with WAVERR_BADFORMAT, and no device is kept open.
  EXPECT_EQ(fnWaveOutOpen(nullptr, format, {}, true), MMSYSERR_NOERROR);
  EXPECT_EQ(fnWaveOutOpen(nullptr, fnMakePcmFormat(2, 11025, 24), {}, true), WAVERR_BADFORMAT);

  CqNoticeLog log;
  CqHWaveOut device;
  ASSERT_EQ(fnWaveOutOpen(&device, format, log.fnCallback()), MMSYSERR_NOERROR);
  // At 2 x 11025 x 16 bits the device plays 44100 bytes per second, so the first buffer lasts
  // exactly 1000 ms and the second 4400 / 44.1, about 99.8 ms.
  std::vector<uint8_t> first(44100), second(4400);
  for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 7);
  for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(i * 13 + 1);
  CqWaveHeader a{first.data(), uint32_t(first.size())}, b{second.data(), uint32_t(second.size())};
  // Writing a header that was never prepared is refused.
  EXPECT_EQ(fnWaveOutWrite(device, a), WAVERR_UNPREPARED);
  ASSERT_EQ(fnWaveOutPrepareHeader(device, a), MMSYSERR_NOERROR);
  ASSERT_EQ(fnWaveOutPrepareHeader(device, b), MMSYSERR_NOERROR);
  ASSERT_EQ(fnWaveOutWrite(device, a), MMSYSERR_NOERROR);
  ASSERT_EQ(fnWaveOutWrite(device, b), MMSYSERR_NOERROR);
  // The next notice falls due when the first buffer ends, 1000 ms after the start.
  EXPECT_EQ(fnWaveNextDue(), 1000u);

  // Every advance is followed by fnWaveSync before the log is read, so notices that have fallen
  // due are delivered first.
  clock.fnAdvance(999);
  fnWaveSync();
  EXPECT_EQ(log.fnCount(WOM_DONE), 0u) << "a second of sound is not through after 999 ms";
  // Closing with buffers still queued fails and leaves the device open.
  EXPECT_EQ(fnWaveOutClose(device), WAVERR_STILLPLAYING);
  clock.fnAdvance(1);
  fnWaveSync();
  EXPECT_EQ(log.fnCount(WOM_DONE), 1u);
  EXPECT_TRUE(a.m_nFlags & WHDR_DONE);
  // Paused, the clock moves and nothing plays.
  ASSERT_EQ(fnWaveOutPause(device), MMSYSERR_NOERROR);
  clock.fnAdvance(500);
  fnWaveSync();
  EXPECT_EQ(log.fnCount(WOM_DONE), 1u);
  ASSERT_EQ(fnWaveOutRestart(device), MMSYSERR_NOERROR);
  // After restart, 100 ms covers the second buffer's 99.8 ms, so its notice arrives.
  clock.fnAdvance(100);
  fnWaveSync();
  EXPECT_EQ(log.fnCount(WOM_DONE), 2u);
  ASSERT_EQ(fnWaveOutClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(log.fnCount(WOM_CLOSE), 1u);

  // The file holds the two buffers back to back with nothing between them, so the pause added no
  // silence.
  std::vector<uint8_t> played = first;
  played.insert(played.end(), second.begin(), second.end());
  EXPECT_EQ(fnWavData(scratch / "out.wav"), played);
  const auto file = fnParseWaveFile(fnReadFileBytes(scratch / "out.wav"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->m_format, format);
}

TEST(WaveOut, ResetGivesBuffersBackAndLoopsRepeat) {
  CqScratchFolder scratch;
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "file:" + (scratch / "out.wav").string());
  fnBindInterfaceThread();
  CqTestClock clock;
  CqNoticeLog log;
  CqHWaveOut device;
  ASSERT_EQ(fnWaveOutOpen(&device, fnMakePcmFormat(1, 8000, 8), log.fnCallback()), MMSYSERR_NOERROR);
  // Mono, 8000 Hz, 8 bits plays 8000 bytes per second: the 800-byte buffer lasts 100 ms, and three
  // loops make 300 ms.
  std::vector<uint8_t> tone(800, 0x90);
  CqWaveHeader h{tone.data(), uint32_t(tone.size())};
  h.m_nFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  h.m_nLoops = 3;
  fnWaveOutPrepareHeader(device, h);
  fnWaveOutWrite(device, h);
  // At 250 ms the three loops are not through, so no WOM_DONE yet.
  clock.fnAdvance(250);
  fnWaveSync();
  EXPECT_EQ(log.fnCount(WOM_DONE), 0u) << "the second of three loops plays";
  // Reset hands the unfinished buffer back with its WOM_DONE, as the count right after it shows.
  ASSERT_EQ(fnWaveOutReset(device), MMSYSERR_NOERROR);
  // Reset returns once the notice has been handled.
  EXPECT_EQ(log.fnCount(WOM_DONE), 1u);
  EXPECT_EQ(fnWaveOutClose(device), MMSYSERR_NOERROR);
  // Only what played before reset reaches the file: 250 ms at 8 bytes per millisecond is 2000
  // bytes, two and a half passes over the 800-byte buffer.
  EXPECT_EQ(fnWavData(scratch / "out.wav").size(), 2000u);
}

TEST(WaveIn, FileMicrophoneDeliversItsSamplesInTime) {
  if (!fnHaveTool("sox")) GTEST_SKIP() << "sox is needed (scripts/install-deps.sh)";
  CqScratchFolder scratch;
  ASSERT_TRUE(fnMakeToneWav(scratch / "mic.wav", 2.0, 523));
  CqScopedSetting input("TAMSO_AUDIO_INPUT", "file:" + (scratch / "mic.wav").string());
  fnBindInterfaceThread();
  CqTestClock clock;

  // The microphone takes its own format only.
  CqHWaveIn device;
  // The file microphone accepts only the format of its file; a mono request is refused.
  EXPECT_EQ(fnWaveInOpen(&device, fnMakePcmFormat(1, 11025, 16), {}), WAVERR_BADFORMAT);

  std::mutex mutex;
  std::vector<uint8_t> recorded;
  CqWaveHeader headers[2];
  std::vector<uint8_t> blocks[2] = {std::vector<uint8_t>(4096), std::vector<uint8_t>(4096)};
  // Set before reset so the callback stops giving returned buffers back to the device while reset
  // hands them over.
  std::atomic<bool> stopping{false};
  ASSERT_EQ(fnWaveInOpen(&device, fnMakePcmFormat(2, 11025, 16),
                         [&](uint32_t message, CqWaveHeader* h) {
                           if (message != WIM_DATA) return;
                           {
                             std::lock_guard lock(mutex);
                             // Takes only m_nBytesRecorded, so a block returned partly filled
                             // contributes just its filled bytes.
                             recorded.insert(recorded.end(), h->m_pData, h->m_pData + h->m_nBytesRecorded);
                           }
                           // Requeuing each filled block keeps two buffers with the device, so
                           // recording does not stall between notices.
                           if (!stopping) fnWaveInAddBuffer(device, *h);
                         }),
            MMSYSERR_NOERROR);
  for (int i = 0; i < 2; ++i) {
    headers[i] = CqWaveHeader{blocks[i].data(), 4096};
    fnWaveInPrepareHeader(device, headers[i]);
    fnWaveInAddBuffer(device, headers[i]);
  }
  ASSERT_EQ(fnWaveInStart(device), MMSYSERR_NOERROR);
  clock.fnAdvance(1000);
  fnWaveSync();
  stopping = true;
  ASSERT_EQ(fnWaveInReset(device), MMSYSERR_NOERROR);
  ASSERT_EQ(fnWaveInClose(device), MMSYSERR_NOERROR);
  const auto mic = fnWavData(scratch / "mic.wav");
  // 44100 is not a multiple of 4096 (ten blocks make 40960), so the expected total also counts a
  // block that was only partly filled when reset returned it.
  ASSERT_EQ(recorded.size(), 44100u) << "1000 ms of 2 x 11025 x 16 bits";
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), mic.begin()));
}

TEST(WaveDevices, OpeningWithoutADeviceFailsWithItsText) {
  CqScratchFolder scratch;
  {
    CqScopedSetting input("TAMSO_AUDIO_INPUT", "file:" + (scratch / "missing.wav").string());
    CqHWaveIn device;
    const uint32_t result = fnWaveInOpen(&device, fnMakePcmFormat(2, 11025, 16), {});
    // A missing input file yields the system error code combined with kWaveErrSystem, and its text
    // is strerror's text for that code.
    EXPECT_EQ(result, kWaveErrSystem | ENOENT);
    EXPECT_EQ(fnWaveGetErrorText(result), std::strerror(ENOENT));
  }
  // The ALSA half only runs on a machine with no sound cards, where opening must fail.
  if (std::filesystem::exists("/proc/asound/cards")) GTEST_SKIP() << "this machine has sound cards";
  CqScopedSetting input("TAMSO_AUDIO_INPUT", "alsa");
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "alsa");
  CqHWaveIn in;
  const uint32_t result = fnWaveInOpen(&in, fnMakePcmFormat(2, 11025, 16), {});
  // The upper 16 bits carry the ALSA error class; the lower bits are not checked.
  EXPECT_EQ(result & 0xFFFF0000u, kWaveErrAlsa);
  EXPECT_FALSE(fnWaveGetErrorText(result).empty());
  // A failed open leaves the handle at none.
  EXPECT_EQ(in, CqHWaveIn::none);
  CqHWaveOut out;
  // Both opening and the format-only check fail for output when ALSA has no card.
  EXPECT_NE(fnWaveOutOpen(&out, fnMakePcmFormat(1, 16000, 16), {}), MMSYSERR_NOERROR);
  EXPECT_NE(fnWaveOutOpen(nullptr, fnMakePcmFormat(1, 16000, 16), {}, true), MMSYSERR_NOERROR);
}

TEST(WaveDevices, NullOutputPlaysAtRealTimePaceUnderTheClock) {
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "null");
  fnBindInterfaceThread();
  CqTestClock clock;
  // Speech's format: 16 kHz, 16 bits, mono.
  CqSyncEvent done;
  CqHWaveOut device;
  ASSERT_EQ(fnWaveOutOpen(&device, fnMakePcmFormat(1, 16000, 16),
                          [&](uint32_t message, CqWaveHeader*) {
                            if (message == WOM_DONE) done.fnSet();
                          }),
            MMSYSERR_NOERROR);
  // 16000 bytes at 16000 Hz, 16 bits, mono (32000 bytes per second) is 500 ms of sound.
  std::vector<uint8_t> speech(16000, 0);
  CqWaveHeader h{speech.data(), uint32_t(speech.size())};
  fnWaveOutPrepareHeader(device, h);
  fnWaveOutWrite(device, h);
  const uint64_t start = clock.fnNow();
  // fnWaveWait advances the test clock by the sound's length rather than waiting on the wall
  // clock, as the check below requires.
  fnWaveWait(done);
  EXPECT_EQ(clock.fnNow() - start, 500u) << "a synchronous wait moves the test clock by the sound's length";
  EXPECT_EQ(fnWaveOutClose(device), MMSYSERR_NOERROR);
}

TEST(WaveResources, AreKeptById) {
  fnAddWaveResource(7001, {1, 2, 3});
  ASSERT_TRUE(fnFindWaveResource(7001));
  EXPECT_EQ(*fnFindWaveResource(7001), (std::vector<uint8_t>{1, 2, 3}));
  fnRemoveWaveResource(7001);
  EXPECT_FALSE(fnFindWaveResource(7001));
  // Adding from a file that cannot be read returns false.
  EXPECT_FALSE(fnAddWaveResourceFile(7002, "/nonexistent/x.wav"));
}

TEST(WaveDevices, AlsaPlaysAndRecordsThroughItsPlugins) {
  // ALSA's own file and null plugins stand in for a card: what the ALSA
  // device plays lands in a raw file, and recording reads another one.
  CqScratchFolder scratch;
  const auto raw = scratch / "alsa.raw", mic = scratch / "mic.raw";
  std::string spoken(8192, '\0');
  for (size_t i = 0; i < spoken.size(); ++i) spoken[i] = char(i * 5 + 1);
  fnWriteTestFile(mic, spoken);
  // The configuration first includes ALSA's own, then defines a device that sends playback to the
  // null plugin while copying it to the raw file, and reads capture from the mic file.
  fnWriteTestFile(scratch / "asound.conf", "</usr/share/alsa/alsa.conf>\n"
                                           "pcm.tamsotest {\n"
                                           "  type file\n"
                                           "  slave.pcm \"null\"\n"
                                           "  file \"" + raw.string() + "\"\n"
                                           "  infile \"" + mic.string() + "\"\n"
                                           "  format \"raw\"\n"
                                           "}\n");
  // Checked before any setting changes, so a skip leaves ALSA's environment as it was.
  if (!std::filesystem::exists("/usr/share/alsa/alsa.conf")) GTEST_SKIP() << "ALSA's configuration is missing";
  CqScopedSetting config("ALSA_CONFIG_PATH", (scratch / "asound.conf").string());
  CqScopedSetting device("TAMSO_ALSA_DEVICE", "tamsotest");
  CqScopedSetting output("TAMSO_AUDIO_OUTPUT", "alsa");
  CqScopedSetting input("TAMSO_AUDIO_INPUT", "alsa");

  CqSyncEvent done;
  CqHWaveOut out;
  ASSERT_EQ(fnWaveOutOpen(&out, fnMakePcmFormat(2, 11025, 16),
                          [&](uint32_t message, CqWaveHeader*) {
                            if (message == WOM_DONE) done.fnSet();
                          }),
            MMSYSERR_NOERROR);
  // 8820 bytes at 44100 bytes per second is 200 ms.
  std::vector<uint8_t> sound(8820);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = uint8_t(i * 11 + 3);
  CqWaveHeader h{sound.data(), uint32_t(sound.size())};
  fnWaveOutPrepareHeader(out, h);
  ASSERT_EQ(fnWaveOutWrite(out, h), MMSYSERR_NOERROR);
  // ALSA runs on the real clock, so the wait is bounded by kHangGuard instead of the test clock.
  ASSERT_TRUE(done.fnWaitFor(kHangGuard));
  ASSERT_EQ(fnWaveOutClose(out), MMSYSERR_NOERROR);
  const auto written = fnReadFileBytes(raw);
  // The raw file may be longer than what was played; only its start is compared.
  ASSERT_GE(written.size(), sound.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), written.begin()));

  CqSyncEvent filled;
  CqHWaveIn in;
  ASSERT_EQ(fnWaveInOpen(&in, fnMakePcmFormat(2, 11025, 16),
                         [&](uint32_t message, CqWaveHeader* header) {
                           // Only a completely filled block counts, so the comparison below sees
                           // 4096 bytes read from the mic file.
                           if (message == WIM_DATA && header->m_nBytesRecorded == header->m_nBufferLength) filled.fnSet();
                         }),
            MMSYSERR_NOERROR);
  std::vector<uint8_t> block(4096, 0x55);
  CqWaveHeader b{block.data(), uint32_t(block.size())};
  fnWaveInPrepareHeader(in, b);
  fnWaveInAddBuffer(in, b);
  ASSERT_EQ(fnWaveInStart(in), MMSYSERR_NOERROR);
  ASSERT_TRUE(filled.fnWaitFor(kHangGuard));
  // Every 0x55 must have been overwritten by the first 4096 bytes of the mic file.
  EXPECT_EQ(block, std::vector<uint8_t>(spoken.begin(), spoken.begin() + 4096));
  ASSERT_EQ(fnWaveInReset(in), MMSYSERR_NOERROR);
  ASSERT_EQ(fnWaveInClose(in), MMSYSERR_NOERROR);
}
