// The sections of User.dat: the first byte chooses the section, the rest is
// what the archive holds there.
#include "FuzzSupport.h"
#include "library/BookshelfMngr.h"
#include "library/CalendarMngr.h"
#include "net/DownloadMngr.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  CqMemFile file(input.m_bytes);
  CqBookshelfMngr bookshelf;
  CqCalendarMngr calendar;
  CqDownloadMngr downloads;
  try {
    CqArchive ar(file, CqArchive::load);
    // The choice picks one of eight loaders over the same archive; for example 13 % 8 = 5 runs
    // calendar.fnSerializeLoadV1.
    switch (input.m_nChoice % 8) {
      case 0: bookshelf.fnSerializeLoad(ar); break;
      case 1: bookshelf.fnLoadMenuV1(ar); break;
      case 2: bookshelf.fnLoadBooksV1(ar); break;
      case 3: bookshelf.fnLoadLogsV1(ar); break;
      case 4: calendar.fnSerializeLoad(ar); break;
      case 5: calendar.fnSerializeLoadV1(ar); break;
      case 6: downloads.fnLoad(ar); break;
      // The old download list loads against the bookshelf built above, which is still empty
      // because only one case runs.
      default: downloads.fnLoadV1(ar, bookshelf); break;
    }
  } catch (const CqException&) {
  }
  return 0;
}
