// The package tag scan and the frame size of a movie file, as the shelf
// reads them for every movie it lists.
#include "FuzzSupport.h"
#include "moviekit/MovieFiles.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = fnFuzzWriteFile({data, size}, "movie.swf");
  CqSParserU parser;
  try {
    unsigned char* tag = nullptr;
    uint32_t length = 0;
    parser.fnGetVeskTag(path.c_str(), &tag, &length);
    parser.fnDeleteData();
  } catch (const CqParseException&) {
  } catch (const CqException&) {
  }
  try {
    (void)parser.fnGetMovieSize(path.c_str());
  } catch (const CqParseException&) {
  } catch (const CqException&) {
  }
  return 0;
}
