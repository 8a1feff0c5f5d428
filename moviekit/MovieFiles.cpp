/*
 * Gives a plain C-style call surface over the parser and saver for file work. fnGetVeskTag finds
 * the body of tag 998 in a movie file. It keeps the body in a buffer the object owns until
 * fnDeleteData or the next call. fnGetMovieSize reads the stage size from the header in pixels.
 * fnChangeMovieSize writes a copy of the file under a new header that carries the given size.
 * CqSSaverU saves a movie with an optional tag-998 body.
 */
#include "moviekit/MovieFiles.h"

#include <cstring>

#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "platform/MessageBox.h"

uint32_t CqSParserU::fnGetVeskTag(const char* path, unsigned char** data, uint32_t* length) {
  bool inBody = false;
  try {
    // inBody turns true once the tag is found and before its body is read, which the catch below
    // relies on.
    std::optional<std::vector<uint8_t>> body = CqSParser::fnScanTag998(path, &inBody);
    if (body) {
      fnDeleteData();  // a second call releases the first buffer instead of losing it
      auto buffer = std::make_unique<unsigned char[]>(body->size());
      // memcpy is skipped for an empty body, so no null data pointer reaches it.
      if (!body->empty()) std::memcpy(buffer.get(), body->data(), body->size());
      m_pData = buffer.release();
      *data = m_pData;
      *length = uint32_t(body->size());
    }
  } catch (...) {
    // The tag was found but its body could not be read: the caller gets no
    // pointer to keep (nor one to a buffer released here).
    if (inBody) *data = nullptr;
    throw;
  }
  // When no tag 998 is found, *data and *length stay as the caller set them and that length is
  // returned.
  return *length;
}

void CqSParserU::fnDeleteData() {
  delete[] m_pData;
  m_pData = nullptr;
}

CqSSize CqSParserU::fnGetMovieSize(const char* path) {
  CqSMovieHeader header;
  try {
    header = CqSParser::fnReadHeader(path);
  } catch (const CqParseException& e) {
    // The box is shown only for the not-a-movie detail; every error is still rethrown.
    if (e.fnGetDetail() == szNotMovie) fnMessageBox(u"Not flash");
    throw;
  }
  // Header sizes are in twips, 20 per pixel: a frame from 0 to 11000 gives 550.
  return {(header.m_frame.m_nXMax - header.m_frame.m_nXMin) / 20, (header.m_frame.m_nYMax - header.m_frame.m_nYMin) / 20};
}

void CqSParserU::fnChangeMovieSize(const char* source, const char* target, CqSSize size) {
  const std::vector<uint8_t> tags = CqSParser::fnReadAfterHeader(source);
  std::vector<uint8_t> out;
  out.reserve(tags.size() + 32);
  // The source's header is replaced by one built here; only the tags after it are kept.
  CqSSaver::fnWriteHeader(out, 7, {0, fnPixelsToTwips(size.cx), 0, fnPixelsToTwips(size.cy)}, 0x1E00, 1);
  out.insert(out.end(), tags.begin(), tags.end());
  // Runs after the tags are appended, so the whole buffer is in place when the length is patched.
  CqSSaver::fnPatchLength(out);
  CqSSaver::fnWriteFileSafely(target, out);
}

CqSSaverU::CqSSaverU(const char* path, const CqSMovie& movie, const unsigned char* data, uint32_t length) {
  std::span<const uint8_t> tag;
  // A null pointer or zero length leaves the tag span empty.
  if (data && length != 0) tag = {data, length};
  CqSSaver::fnSave(path, movie, tag);
}
