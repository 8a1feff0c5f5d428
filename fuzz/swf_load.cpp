// A whole SWF movie loaded into the movie model, bitmaps decoded; a movie
// that loads is saved again and the save loaded back.
#include "FuzzSupport.h"
#include "moviekit/MovieFiles.h"
#include "moviekit/Parser.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CqSMovie movie;
  std::vector<uint8_t> tag998;
  try {
    CqSParser parser;
    parser.fnSetTakeHeader(true);
    parser.fnLoadBytes({data, size}, movie, &tag998);
  } catch (const CqParseException&) {
    return 0;
  } catch (const CqException&) {
    return 0;
  }
  try {
    const auto path = fnFuzzScratch() / "saved.swf";
    CqSSaverU(path.c_str(), movie, tag998.empty() ? nullptr : tag998.data(), static_cast<uint32_t>(tag998.size()));
    CqSMovie again;
    CqSParser parser;
    parser.fnLoad(path, again);
  } catch (const CqParseException&) {
  } catch (const CqException&) {
  }
  return 0;
}
