/*
 * Converts sound definitions, sound-stream headers, sprites and video-stream headers between tag
 * bodies and the object model. Each fnRead parses one tag body field by field from a CqSBitReader.
 * Each fnWrite builds the same fields in a CqSBitWriter and hands them to saver.fnCloseTag with
 * its tag code. A sound stream keeps one block per frame in m_blocks, with m_hasBlock marking the
 * slots fnSetBlock filled. fnClear empties both and stops and closes the player windows in
 * m_players.
 */
#include "moviekit/Sound.h"

#include "moviekit/BitStream.h"
#include "moviekit/ParseException.h"
#include "moviekit/Saver.h"
#include "platform/EventLoop.h"

// The mask keeps any code inside the four-entry table, so only the low two bits count: codes 2 and
// 6 both give 22050.
int fnRateFromCode(unsigned code) {
  static const int rates[4] = {5512, 11025, 22050, 44100};
  return rates[code & 3];
}

// The inverse of fnRateFromCode for the three higher rates. 5512 and every other rate give code 0,
// so a rate such as 8000 is written as code 0 and read back as 5512.
unsigned fnCodeFromRate(int rate) {
  switch (rate) {
    case 11025: return 1;
    case 22050: return 2;
    case 44100: return 3;
    default: return 0;
  }
}

std::unique_ptr<CqSSound> CqSSound::fnRead(CqSBitReader& in) {
  auto sound = std::make_unique<CqSSound>(in.fnReadU16());
  // These four reads take the 8 bits that follow the id, most significant first: 4 bits of format,
  // 2 bits of rate code, 1 size bit (set means 16-bit) and 1 type bit.
  sound->m_nFormat = int(in.fnReadUB(4));
  sound->m_nRate = fnRateFromCode(in.fnReadUB(2));
  sound->m_nBits = in.fnReadUB(1) ? 16 : 8;
  sound->m_nType = int(in.fnReadUB(1));
  sound->m_nSampleCount = in.fnReadU32();
  // Every byte left in the tag body is sound data, possibly none.
  sound->m_data = in.fnReadRest();
  return sound;
}

// The fields go out in the order fnRead reads them, so a read sound writes back the same fields,
// apart from a rate outside the four codes.
void CqSSound::fnWrite(CqSSaver& saver) const {
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  out.fnWriteBits(m_nFormat, 4);
  out.fnWriteBits(fnCodeFromRate(m_nRate), 2);
  out.fnWriteBits(m_nBits == 16 ? 1 : 0, 1);
  out.fnWriteBits(m_nType, 1);
  out.fnWriteU32(m_nSampleCount);
  out.fnWriteBytes(m_data);
  saver.fnCloseTag(14, out);
}

std::unique_ptr<CqSSoundStream> CqSSoundStream::fnRead(CqSBitReader& in, size_t frameCount) {
  auto stream = std::make_unique<CqSSoundStream>();
  // This is taken before any read, so it is the whole body length. The latency field is read only
  // when the body is longer than its 4 header bytes and compression is 2.
  const size_t length = in.fnRemaining();
  // The top four bits of the first byte are read and dropped.
  in.fnReadUB(4);
  stream->m_nPlaybackRate = int(in.fnReadUB(2));
  stream->m_nPlaybackSize = int(in.fnReadUB(1));
  stream->m_nPlaybackType = int(in.fnReadUB(1));
  stream->m_nCompression = int(in.fnReadUB(4));
  stream->m_nRate = fnRateFromCode(in.fnReadUB(2));
  stream->m_nBits = in.fnReadUB(1) ? 16 : 8;
  // The stored bit is 0 for one channel and 1 for two, hence the +1.
  stream->m_nChannels = int(in.fnReadUB(1)) + 1;
  stream->m_nSamplesPerFrame = in.fnReadU16();
  if (length > 4 && stream->m_nCompression == 2) stream->m_nLatencySeek = in.fnReadS16();
  // There are frameCount + 1 slots, so indexes 0 through frameCount are valid without growing.
  stream->m_blocks.resize(frameCount + 1);
  stream->m_hasBlock.resize(frameCount + 1);
  return stream;
}

// Both vectors grow together, so they keep the same length. A second block for the same frame
// replaces the first.
void CqSSoundStream::fnSetBlock(size_t frame, std::vector<uint8_t> block) {
  if (frame >= m_blocks.size()) {
    m_blocks.resize(frame + 1);
    m_hasBlock.resize(frame + 1);
  }
  // Only the first non-empty block sets this; a zero-length block leaves it at zero for a later
  // one.
  if (m_nFirstBlockLength == 0) m_nFirstBlockLength = uint32_t(block.size());
  m_blocks[frame] = std::move(block);
  m_hasBlock[frame] = 1;
}

namespace {

// The media player's stop command.
constexpr uint32_t MCI_STOP = 0x0808;

}  // namespace

// m_players is not copied, so clearing or destroying the copy stops none of the original's player
// windows.
CqSSoundStream::CqSSoundStream(const CqSSoundStream& other)
    : m_nPlaybackRate(other.m_nPlaybackRate),
      m_nPlaybackSize(other.m_nPlaybackSize),
      m_nPlaybackType(other.m_nPlaybackType),
      m_nCompression(other.m_nCompression),
      m_nRate(other.m_nRate),
      m_nBits(other.m_nBits),
      m_nChannels(other.m_nChannels),
      m_nSamplesPerFrame(other.m_nSamplesPerFrame),
      m_nLatencySeek(other.m_nLatencySeek),
      m_blocks(other.m_blocks),
      m_hasBlock(other.m_hasBlock),
      m_nFirstBlockLength(other.m_nFirstBlockLength) {}

CqSSoundStream::~CqSSoundStream() {
  try {
    fnClear();
  } catch (...) {
    // A player's handler that throws must not end the program.
  }
}

void CqSSoundStream::fnClear() {
  m_blocks.clear();
  m_hasBlock.clear();
  // Taken first, so a player that clears the stream again finds nothing.
  std::vector<uint64_t> players;
  players.swap(m_players);
  for (uint64_t handle : players) {
    if (handle == 0) continue;
    const CqHwnd hWnd{handle};
    CqEventLoop& loop = CqEventLoop::fnGet();
    // Handles whose window no longer exists are skipped. Each live one gets the stop before the
    // close.
    if (!loop.fnIsWindow(hWnd)) continue;
    loop.fnSendMessage(hWnd, MCI_STOP);
    loop.fnSendMessage(hWnd, WM_CLOSE);
  }
}

// A deep copy: the frame lists go through fnCopyFrameList and the sound stream through its copy
// constructor, so the two sprites share no frame list or stream.
CqSSprite::CqSSprite(const CqSSprite& other)
    : CqSCharacter(other),
      m_nFrameCount(other.m_nFrameCount),
      m_frames(fnCopyFrameList(other.m_frames)),
      m_pSoundStream(other.m_pSoundStream ? std::make_unique<CqSSoundStream>(*other.m_pSoundStream) : nullptr) {}

void CqSSprite::fnWrite(CqSSaver& saver) const {
  // Definitions may not stand inside a sprite: everything its frames name
  // (sounds too, not only placed characters) is written before it.
  for (const auto& list : m_frames)
    if (list)
      for (const auto& record : *list) saver.fnWriteDefinitionsOf(*record);
  // The timeline, with the stream's blocks when there is a stream, is built first because the tag
  // puts the id and frame count ahead of it.
  std::vector<uint8_t> body;
  saver.fnWriteTimeline(m_frames, m_pSoundStream.get(), body);
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  out.fnWriteU16(m_nFrameCount);
  out.fnWriteBytes(body);
  saver.fnCloseTag(39, out);
}

CqSVideoStream::CqSVideoStream(const CqSVideoStream& other)
    : CqSCharacter(other),
      m_nNumFrames(other.m_nNumFrames),
      m_nWidth(other.m_nWidth),
      m_nHeight(other.m_nHeight),
      m_byFlags(other.m_byFlags),
      m_byCodec(other.m_byCodec) {
  // Each non-null frame is cloned into a new object; null entries are not carried over at all.
  for (const auto& [number, frame] : other.m_frames)
    if (frame) m_frames[number] = std::make_unique<CqSVideoFrame>(*frame);
}

// Only header fields are in this body, so m_frames stays empty here.
std::unique_ptr<CqSVideoStream> CqSVideoStream::fnRead(CqSBitReader& in) {
  auto stream = std::make_unique<CqSVideoStream>(in.fnReadU16());
  stream->m_nNumFrames = in.fnReadU16();
  stream->m_nWidth = in.fnReadU16();
  stream->m_nHeight = in.fnReadU16();
  stream->m_byFlags = in.fnReadU8();
  stream->m_byCodec = in.fnReadU8();
  return stream;
}

void CqSVideoStream::fnShiftIds(int offset) {
  for (auto& [number, frame] : m_frames)
    if (frame) frame->m_nStreamId = fnShiftId(frame->m_nStreamId, offset);
}

void CqSVideoStream::fnWrite(CqSSaver& saver) const {
  CqSBitWriter out;
  out.fnWriteU16(m_nId);
  out.fnWriteU16(m_nNumFrames);
  out.fnWriteU16(m_nWidth);
  out.fnWriteU16(m_nHeight);
  out.fnWriteU8(m_byFlags);
  out.fnWriteU8(m_byCodec);
  saver.fnCloseTag(60, out);
}
