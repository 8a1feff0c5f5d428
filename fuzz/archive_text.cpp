// The stored texts and numbers of an archive (User.dat and the other
// stored files): a run of texts, counts and numbers until the input ends.
#include "FuzzSupport.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  CqMemFile file(input.m_bytes);
  try {
    CqArchive ar(file, CqArchive::load);
    for (unsigned i = 0; i < 256 && ar.fnRemaining() > 0; ++i) {
      switch ((input.m_nChoice >> (i % 4 * 2)) & 3) {
        case 0:
        case 1:
          (void)ar.fnReadString();
          break;
        case 2:
          (void)ar.fnReadCount();
          break;
        default: {
          uint32_t value = 0;
          ar >> value;
          break;
        }
      }
    }
  } catch (const CqException&) {
  }
  return 0;
}
