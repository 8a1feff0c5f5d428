// The managers' sections in the order User.dat holds them, read from one
// archive and written back.
#include <gtest/gtest.h>

#include "BookshelfTestBytes.h"
#include "ScratchFolder.h"
#include "library/BookshelfMngr.h"
#include "library/CalendarMngr.h"
#include "net/DownloadMngr.h"
#include "platform/Exceptions.h"

using namespace catalogue_test;

namespace {

// Six archive texts in a row make one calendar entry: year, month, day, icon, an empty text and
// "memo".
std::string fnDate(const std::u16string& y, const std::u16string& m, const std::u16string& d, const std::u16string& icon) {
  return fnText(y) + fnText(m) + fnText(d) + fnText(icon) + fnText(u"") + fnText(u"memo");
}

// The record is content type 3, the given category pair, the id, kind 5 and status 0, then sixteen
// texts with several file names built from the id. It ends with a bookmark array of one page, 4.
std::string fnRecord(const std::u16string& id, uint32_t mainId, uint32_t subId) {
  std::string out = fnLe32(3) + fnLe32(mainId) + fnLe32(subId) + fnText(id) + fnLe32(5) + fnLe32(0);
  for (const std::u16string& t : std::initializer_list<std::u16string>{u"title", u"i2", u"i3", u"i4", u"1.00MB", u"i5", id + u".tmb.tmp3", id + u"_FullText.xml", id + u"_Prev.tmb",
        u"i6", id + u"_Big.tmb", u"2012/05/07 14:05:09", u"", id + u".drw", id + u".txd", id + u"_Note.xml"})
    out += fnText(t);
  return out + fnLe32(1) + fnLe32(4);
}

// A count-prefixed array of main ids {3}, then names {"N"}, then three sub-category arrays of one
// entry each: parent 3, id 4, name "M".
const std::string kMenu = fnLe32(1) + fnLe32(3) + fnLe32(1) + fnText(u"N") + fnLe32(1) + fnLe32(3) + fnLe32(1) +
                          fnLe32(4) + fnLe32(1) + fnText(u"M");
// Both records sit in category (3, 4), which the menu above names, so deleting a book would not
// find its category unused.
const std::string kBooks = fnLe32(2) + fnRecord(u"A", 3, 4) + fnRecord(u"B", 3, 4);
const std::string kLogs = fnLe32(1) + fnText(u"log");
// Only the entry array; each calendar section puts its own leading number ahead of it.
const std::string kEntries = fnLe32(1) + fnDate(u"2012", u"5", u"7", u"i.swf");

}  // namespace

TEST(BookshelfUserDat, CurrentSectionsFollowEachOther) {
  // Two zero words that the first calendar manager reads and must write back unchanged.
  const std::string spare = fnLe32(0) + fnLe32(0);
  const std::string calendar = fnLe32(5) + kEntries;
  const std::string catalogue = kMenu + kBooks + kLogs;
  const std::string queue = fnLe32(1) + fnLe32(0) + fnLe32(0) + fnLe32(0) + fnText(u"A") + fnText(u"A.tmb") +
                            fnLe32(1000) + fnText(u"/dl") + fnText(u"A.tmb.torrent");
  // Each manager starts where the previous one stopped, so a manager that reads one word too many
  // or too few shifts everything after it. fnLoadAll then fails because bytes are left over or
  // missing.
  const std::string sections = spare + calendar + catalogue + queue;

  CqCalendarMngr spareMngr, calendarMngr;
  CqBookshelfMngr shelf;
  CqDownloadMngr downloads;
  ASSERT_TRUE(fnLoadAll(sections, [&](CqArchive& ar) {
    spareMngr.fnSerializeLoad(ar);
    calendarMngr.fnSerializeLoad(ar);
    shelf.fnSerializeLoad(ar);
    downloads.fnLoad(ar);
  }));
  // Storing through the same managers in the same order must rebuild the input exactly, so a field
  // that is read but not kept shows up here.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) {
              spareMngr.fnSerializeStore(ar);
              calendarMngr.fnSerializeStore(ar);
              shelf.fnSerializeStore(ar);
              downloads.fnSave(ar);
            }),
            sections);
}

TEST(BookshelfUserDat, VersionOneBodyInItsOrder) {
  CqScratchFolder scratch;
  // Menu piece, calendar, book piece, download queue (which sees the books
  // just read), skin, log piece, one ignored number.
  const std::string queueV1 = fnLe32(2) +                                                            //
                              fnLe32(1) + fnLe32(0) + fnText(u"A") + fnText(u"A.tmb") + fnLe32(9) +  //
                              fnText(u"/dl") +                                                       //
                              fnLe32(1) + fnLe32(0) + fnText(u"Z") + fnText(u"Z.tmb") + fnLe32(9) + fnText(u"/dl");
  // The skin number 2 lies between the queue and the logs, and the last number is read and
  // dropped.
  const std::string body = kMenu + kEntries + kBooks + queueV1 + fnLe32(2) + kLogs + fnLe32(0xDEAD);

  CqCalendarMngr calendarMngr;
  CqBookshelfMngr shelf;
  // Version-one book records are read with a bookshelf folder set.
  shelf.fnSetBookshelfFolder(scratch.fnPath());
  CqDownloadMngr downloads;
  uint32_t skin = 0, ignored = 0;
  ASSERT_TRUE(fnLoadAll(body, [&](CqArchive& ar) {
    shelf.fnLoadMenuV1(ar);
    calendarMngr.fnSerializeLoadV1(ar);
    shelf.fnLoadBooksV1(ar);
    // The shelf is passed in so the queue can be checked against the books already read. The task
    // for Z has no book on the shelf and is not kept.
    downloads.fnLoadV1(ar, shelf);
    ar >> skin;
    shelf.fnLoadLogsV1(ar);
    ar >> ignored;
  }));
  EXPECT_EQ(skin, 2u);
  EXPECT_EQ(shelf.fnGetBookCount(), 2);
  EXPECT_EQ(calendarMngr.fnGetEntries().size(), 1u);
  ASSERT_EQ(downloads.fnGetTasks().size(), 1u);  // Z's book is not on the shelf
  EXPECT_EQ(downloads.fnGetTasks()[0].fnGetFileName(), u"A.tmb");
  // The current form holds only the menu, books and logs; the calendar, queue and skin from the
  // version-one body are not part of this section.
  EXPECT_EQ(fnStoreWith([&](CqArchive& ar) { shelf.fnSerializeStore(ar); }), kMenu + kBooks + kLogs);
}
