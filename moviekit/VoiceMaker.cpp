#include "moviekit/VoiceMaker.h"

#include <stdexcept>

#include "moviekit/Movie.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "moviekit/Sound.h"

namespace {

// A copy of frame 0's records (an empty list for a frame without any).
std::unique_ptr<CqSRecordList> fnCopyOfFrameZero(const CqSFrameList& frames) {
  if (frames.empty() || !frames[0]) return std::make_unique<CqSRecordList>();
  return std::make_unique<CqSRecordList>(fnCopyRecordList(*frames[0]));
}

}  // namespace

CqVoiceMaker::CqVoiceMaker() = default;

CqVoiceMaker::CqVoiceMaker(const char* path, unsigned int frameCount) : m_nFrameCount(frameCount) {
  auto movie = std::make_unique<CqSMovie>();
  CqSParser parser;
  parser.fnLoad(path, *movie);
  m_pMovie = std::move(movie);
}

CqVoiceMaker::~CqVoiceMaker() = default;

void CqVoiceMaker::fnAddVoice(CqSMovie& voice, unsigned int frame) {
  if (!m_pMovie) throw std::logic_error("voice maker without a movie");
  // The stop frame after the voice's sound: one slot past its blocks.
  auto stop = std::make_unique<CqSDoAction>();
  stop->fnBeginActions();
  stop->fnAddStop();
  stop->fnEndActions();
  auto stopFrame = std::make_unique<CqSRecordList>();
  stopFrame->push_back(std::move(stop));
  const CqSSoundStream* stream = voice.fnGetSoundStream();
  const size_t stopIndex = stream ? stream->m_blocks.size() : size_t(std::max(voice.m_nFrameCount, 0)) + 1;
  CqSFrameList& voiceFrames = voice.fnGetFrames();
  if (voiceFrames.size() <= stopIndex) voiceFrames.resize(stopIndex + 1);
  voiceFrames[stopIndex] = std::move(stopFrame);

  if (frame == 0) frame = 1;
  CqSFrameList& frames = m_pMovie->fnGetFrames();
  const size_t n = frames.size();
  const size_t wanted = size_t(m_nFrameCount) + 2;
  if (n < wanted) {
    // The frame given keeps its records here, an earlier note included.
    frames.resize(wanted);
    for (size_t i = n; i < wanted; ++i) frames[i] = fnCopyOfFrameZero(frames);
  } else if (frame < n) {
    auto rebuilt = fnCopyOfFrameZero(frames);
    if (frames[frame])
      for (const auto& record : *frames[frame])
        if (record->m_nType == CqSFrameRecord::removeObject || record->m_nType == CqSFrameRecord::doAction)
          rebuilt->push_back(record->fnClone());
    frames[frame] = std::move(rebuilt);
  }
  // A page beyond the book's frame count still gets frames like the others.
  if (frames.size() < size_t(frame) + 2) {
    const size_t old = frames.size();
    frames.resize(size_t(frame) + 2);
    for (size_t i = old; i < frames.size(); ++i) frames[i] = fnCopyOfFrameZero(frames);
  }
  m_pMovie->fnAddAsSprite(voice, frame, "S");
}

void CqVoiceMaker::fnSaveVoice(const char* path) {
  if (!m_pMovie) throw std::logic_error("voice maker without a movie");
  CqSSaver::fnSave(path, *m_pMovie);
}
