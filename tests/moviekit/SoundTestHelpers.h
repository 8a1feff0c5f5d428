// Waves and recordings for the sound-stream, recorder and voice-maker tests.
#pragma once

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "AudioPeers.h"
#include "moviekit/ADWave.h"
#include "moviekit/Movie.h"
#include "moviekit/Saver.h"
#include "moviekit/Sound.h"
#include "moviekit/SoundStreamMaker.h"

// A CqADWave of the samples of a WAV file (16 bits).
inline CqADWave fnWaveFromFile(const std::filesystem::path& path, unsigned channels, unsigned rate) {
  CqADWave wave;
  wave.fnSetFormat(channels, rate, 16);
  const auto data = fnWavData(path);
  const unsigned align = channels * 2;
  auto block = std::make_unique<uint8_t[]>(data.size() + 1);
  std::memcpy(block.get(), data.data(), data.size());
  wave.fnGetSamples().fnTakeOver(std::move(block), data.size() / align, align);
  return wave;
}

// A wave of interleaved 16-bit samples.
inline CqADWave fnWaveFromSamples(const std::vector<int16_t>& samples, unsigned channels, unsigned rate) {
  CqADWave wave;
  wave.fnSetFormat(channels, rate, 16);
  auto block = std::make_unique<uint8_t[]>(samples.size() * 2 + 1);
  std::memcpy(block.get(), samples.data(), samples.size() * 2);
  wave.fnGetSamples().fnTakeOver(std::move(block), samples.size() / channels, channels * 2);
  return wave;
}

// What a decoder gets from the stream's blocks, block after block.
inline std::vector<int16_t> fnReconstruction(const CqADWave& wave, const CqSSoundStream& stream) {
  std::vector<int16_t> all;
  CqAdpcmEncoder encoder;
  encoder.fnKeepReconstruction(true);
  const unsigned align = wave.fnGetFormat().nBlockAlign;
  const uint64_t chunk = uint64_t(stream.m_nSamplesPerFrame) * align;
  for (size_t i = 0; i < stream.m_hasBlock.size(); ++i) {
    if (!stream.m_hasBlock[i]) continue;
    std::vector<uint8_t> block;
    encoder.fnEncode(block, wave.fnGetSamples().fnGetData() + i * chunk, 16, wave.fnGetFormat().nChannels,
                     stream.m_nSamplesPerFrame);
    if (block != stream.m_blocks[i]) return {};
    all.insert(all.end(), encoder.fnGetReconstruction().begin(), encoder.fnGetReconstruction().end());
  }
  return all;
}

// The viewer's template voice movie ("TvVRtmp.tv"): one frame that stops.
inline void fnWriteVoiceTemplate(const std::filesystem::path& path) {
  CqSMovie tv;
  tv.fnSetSize(10, 10);
  tv.m_nFrameCount = 1;
  auto stop = std::make_unique<CqSDoAction>();
  stop->fnAddStop();
  stop->fnEndActions();
  tv.fnGetFrames().push_back(std::make_unique<CqSRecordList>());
  tv.fnGetFrames()[0]->push_back(std::move(stop));
  CqSSaver::fnSave(path, tv);
}
