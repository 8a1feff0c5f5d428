// The header record of a book package, and of a movie's tag 998 when the
// first byte is odd.
#include "FuzzSupport.h"
#include "library/BookHeader.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  CqByteBuffer stream(input.m_bytes);
  CqBookHeader header;
  const auto form = input.m_nChoice & 1 ? CqBookHeader::kFormMovieTag : CqBookHeader::kFormPackage;
  size_t seen = 0;
  try {
    if (header.fnRead(stream, form, u"http://example.invalid/",
                      [&](int, const std::u16string& name, std::span<const uint8_t> bytes) {
                        seen += name.size() + bytes.size();
                      }) == CqBookHeader::kHeaderOk) {
      // The values the shelf takes from a header.
      seen += header.fnGetBookId().size() + header.fnGetTitle().size() + header.fnGetSizeText().size();
      for (int n = 2; n <= 6; ++n) seen += header.fnGetInfoText(n).size();
      seen += header.fnGetMainCategoryName().size() + header.fnGetSubCategoryName().size();
    }
  } catch (const CqException&) {
  }
  return seen == SIZE_MAX;
}
