// Reading statistics: page times and button clicks from the reader's events
// under the test clock, the record commands that reach the fake bookstore's
// usage log, and the reading record that closes a book's statistics and
// stores its annotations, shelves and User.dat under the book that was read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../library/ShelfTestHelpers.h"
#include "DialogFixture.h"
#include "ServiceFixture.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/Annotations.h"
#include "library/PersonalBookshelf.h"
#include "platform/EventLoop.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

using Counts = std::vector<uint32_t>;

// One event after the clock moved on, and what the statistics hold then.
struct CqStatStep {
  // Milliseconds the test clock is moved forward before the event is parsed; 40000 counts as 40
  // seconds.
  uint64_t advance;
  std::u16string event;
  int page;
  // Expected seconds per page, one slot per page with page 1 in slot 0. The table stays empty
  // until a page total sizes it.
  Counts seconds;
  Counts clicks;
  // Expected value of m_bStatWaitTotals: 1 while a total is still awaited, 0 once both have been
  // read.
  int waiting;
};

struct CqStatCase {
  const char* name;
  bool reset;  // fnResetStatistics first
  std::vector<CqStatStep> steps;
};

Counts fnZeros(size_t n) { return Counts(n, 0); }

// Worked example from the second case. 40000 ms on page 1 puts 40 in slot 0 when "$PAGE5" arrives.
// 1499 ms on page 5 rounds to 1 in slot 4, and 2500 ms on page 2 rounds to 3 in slot 1. The 7000
// ms on page 5 raise slot 4 to 8. Page 9 is past the six-page table, so its time and the time for
// the unparsed "$PAGEx" are not counted. Button numbers are 1-based: "$BTN0", "$BTN-1" and a bare
// "$BTN" are ignored. In the page-total-only case, page times are still added while the button
// total is awaited.
const std::vector<CqStatCase> kCases = {
    {"totals size the tables and the first page counts nothing",
     true,
     {{0, u"$PAGE01&Mag=Weekly News&TotalPage=12&TotalBTN=3", 1, fnZeros(12), fnZeros(3), 0}}},
    {"a page event adds the rounded seconds of the page left",
     true,
     {{0, u"$PAGE01&Mag=M&TotalPage=6&TotalBTN=3", 1, fnZeros(6), fnZeros(3), 0},
      {40000, u"$PAGE5", 5, {40, 0, 0, 0, 0, 0}, fnZeros(3), 0},
      {1499, u"$PAGE2", 2, {40, 0, 0, 0, 1, 0}, fnZeros(3), 0},
      {2500, u"$PAGE5", 5, {40, 3, 0, 0, 1, 0}, fnZeros(3), 0},
      // "$PAGE01" counts once the tables are sized.
      {7000, u"$PAGE01", 1, {40, 3, 0, 0, 8, 0}, fnZeros(3), 0},
      // A page beyond the table (or none) is not counted.
      {1000, u"$PAGE9", 9, {41, 3, 0, 0, 8, 0}, fnZeros(3), 0},
      {5000, u"$PAGEx", 0, {41, 3, 0, 0, 8, 0}, fnZeros(3), 0},
      {5000, u"$PAGE-2$PAGE3", 3, {41, 3, 0, 0, 8, 0}, fnZeros(3), 0}}},
    {"buttons count only within the table",
     true,
     {{0, u"&TotalPage=2&TotalBTN=3", 0, fnZeros(2), fnZeros(3), 0},
      {0, u"$BTN4", 0, fnZeros(2), fnZeros(3), 0},
      {0, u"$BTN3", 0, fnZeros(2), {0, 0, 1}, 0},
      {0, u"$BTN0$BTN-1$BTN$BTN1$BTN1", 0, fnZeros(2), {2, 0, 1}, 0}}},
    {"a page event before any totals moves the page only",
     true,
     {{3000, u"$PAGE7", 7, {}, {}, 1}, {3000, u"$PAGE01", 1, {}, {}, 1}}},
    {"totals are read once until the next reset",
     true,
     {{0, u"&TotalPage=4&TotalBTN=2", 0, fnZeros(4), fnZeros(2), 0},
      {0, u"&TotalPage=9&TotalBTN=9", 0, fnZeros(4), fnZeros(2), 0}}},
    {"the page total runs to the next ampersand, the button total to its last digit",
     true,
     {{0, u"&TotalPage=3 &TotalBTN=2$BTN2", 0, fnZeros(3), {0, 1}, 0}}},
    {"a damaged, negative or huge total counts as 0",
     true,
     {{0, u"&TotalPage=abc&TotalBTN=-4", 0, {}, {}, 0}}},
    {"a total over 100,000 counts as 0",
     true,
     {{0, u"&TotalPage=100001&TotalBTN=99999999999", 0, {}, {}, 0}}},
    {"100,000 is the largest total",
     true,
     {{0, u"&TotalPage=100000&TotalBTN=2", 0, fnZeros(100000), fnZeros(2), 0}}},
    {"the name after &Mag= is scanned character by character",
     true,
     {{0, u"&TotalPage=2&TotalBTN=2&Mag=Issue $BTN2 and $PAGE2", 2, fnZeros(2), {0, 1}, 0}}},
    {"only the page total is given: page events move, nothing is counted",
     true,
     {{0, u"&TotalPage=5", 0, fnZeros(5), {}, 1}, {9000, u"$PAGE2", 2, fnZeros(5), {}, 1},
      {9000, u"$PAGE3", 3, {0, 9, 0, 0, 0}, {}, 1}}},
    {"keywords are case-sensitive and must be whole",
     true,
     {{0, u"&totalpage=4&TotalBtn=2$page3$btn1&TotalPage", 0, {}, {}, 1}}},
};

// Time passes only through m_clock.fnAdvance, so every page's seconds in these tests is exact.
class Statistics : public ::testing::Test {
 protected:
  CqTestClock m_clock;
};

class StatisticsUsageLog : public ServiceTest {};

// Fixes TZ to Asia/Taipei so the record's local times are known. The destructor puts back the
// caller's TZ, or its absence, and tzset makes the C library reread it both times.
class ReadingRecord : public CqDialogTest {
 protected:
  ReadingRecord() {
    const char* tz = getenv("TZ");
    if (tz) m_oldTz = tz;
    // Whether TZ existed is kept apart from its value, so an unset TZ is restored as unset rather
    // than as empty.
    m_bHadTz = tz != nullptr;
    setenv("TZ", "Asia/Taipei", 1);
    tzset();
  }
  ~ReadingRecord() override {
    if (m_bHadTz)
      setenv("TZ", m_oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static fs::path fnBookshelf() { return theApp.fnGetFsPath(kPathBookshelf); }
  // ASSERT_TRUE inside this void helper ends only the helper, so callers run on after a failed
  // add.
  static void fnAddRecord(const std::u16string& id) {
    ASSERT_TRUE(theApp.m_BookshelfMngr.fnAddBook(0, 7, 8, id, 5, 0, u"Title", u"", u"", u"", u"1.00MB", u"",
                                                 id + u".tmb", u"", u"", u"", u"", u"2026/01/02 03:04:05", u"",
                                                 u""));
  }
  std::string m_oldTz;
  bool m_bHadTz = false;
};

const std::u16string kBook = u"0f8fad5b-d9cb-469f-a165-70867728950e";
const std::u16string kOther = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";

}  // namespace

// Each case gets a fresh dialog so nothing carries over between cases. All four fields are checked
// after every step.
TEST_F(Statistics, EventsAsTheReaderSendsThem) {
  for (const CqStatCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CqTamsoViewerDlg dlg;
    // Every case sets reset, so each starts from a reset dialog.
    if (c.reset) dlg.fnResetStatistics();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const CqStatStep& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + ": " + fnUtf16ToUtf8(step.event));
      m_clock.fnAdvance(step.advance);
      dlg.fnParseStatisticsEvent(step.event);
      EXPECT_EQ(dlg.m_nStatPage, step.page);
      EXPECT_EQ(dlg.m_arrStatPageSeconds, step.seconds);
      EXPECT_EQ(dlg.m_arrStatButtonClicks, step.clicks);
      EXPECT_EQ(dlg.m_bStatWaitTotals, step.waiting);
    }
  }
}

TEST_F(Statistics, AResetWaitsForTotalsAgainAndKeepsThePage) {
  CqTamsoViewerDlg dlg;
  EXPECT_EQ(dlg.m_bStatWaitTotals, 1) << "a new dialog waits for totals";
  dlg.fnParseStatisticsEvent(u"$PAGE01&TotalPage=3&TotalBTN=2");
  m_clock.fnAdvance(20000);
  // The reset comes 20 s after page 1 began: the tables empty but the current page stays 1.
  dlg.fnResetStatistics();
  EXPECT_TRUE(dlg.m_arrStatPageSeconds.empty());
  EXPECT_TRUE(dlg.m_arrStatButtonClicks.empty());
  EXPECT_EQ(dlg.m_nStatPage, 1);
  // The page's time starts again at the reset.
  dlg.fnParseStatisticsEvent(u"&TotalPage=3&TotalBTN=2");
  m_clock.fnAdvance(4000);
  dlg.fnParseStatisticsEvent(u"$PAGE2");
  // Slot 0 holds 4 rather than 24: the 20 s before the reset were dropped with the old tables.
  EXPECT_EQ(dlg.m_arrStatPageSeconds, (Counts{4, 0, 0}));
}

TEST_F(Statistics, WordsNoLinkTakesReachTheParserFromTheReaderAndLibraryChainsOnly) {
  CqTamsoViewerDlg dlg;
  dlg.fnResetStatistics();
  EXPECT_EQ(dlg.fnOnFSCommandMagLoader(u"$PAGE01&TotalPage=3&TotalBTN=2", u""), CqTamsoViewerDlg::kToStatistics);
  EXPECT_EQ(dlg.fnOnFSCommandReaderAS3(u"$BTN1", u""), CqTamsoViewerDlg::kToStatistics);
  EXPECT_EQ(dlg.fnOnFSCommandLibrary(u"$BTN2", u""), CqTamsoViewerDlg::kToStatistics);
  EXPECT_EQ(dlg.fnOnFSCommandEpub(u"$BTN2", u""), CqTamsoViewerDlg::kDropped);
  EXPECT_EQ(dlg.fnOnFSCommandTitleBar(u"$BTN2", u""), CqTamsoViewerDlg::kDropped);
  // An event beginning "MN_" is dropped even on the reader chain that otherwise feeds statistics.
  EXPECT_EQ(dlg.fnOnFSCommandMagLoader(u"MN_$BTN2", u""), CqTamsoViewerDlg::kDropped);
  // Only the two clicks that reached the parser count: BTN1 from ReaderAS3 and BTN2 from Library.
  // The Epub and title bar ones add nothing.
  EXPECT_EQ(dlg.m_arrStatButtonClicks, (Counts{1, 1}));
  EXPECT_EQ(dlg.m_nStatPage, 1);
}

TEST_F(StatisticsUsageLog, RecordCommandsReachTheUsageLogAndTheDictionary) {
  m_pDlg->fnGetLogServiceUrl();
  m_pDlg->m_strBookId = kOther;
  m_pDlg->m_strUserId = u"reader-042";
  m_pDlg->m_nCurrentPage = 4;
  // Clearing the store leaves only this test's uploads to compare.
  fnStore().fnClearRecords();

  // The record link of the reader chain takes the five words.
  const int recordLink = 9;
  // The reader chains return 9 for a handled record command, while the library chain below returns
  // 6. An "R" value sets both the current page and the statistics page.
  EXPECT_EQ(m_pDlg->fnOnFSCommandMagLoader(u"MN_RECORD_R", u"12"), recordLink);
  EXPECT_EQ(m_pDlg->m_nCurrentPage, 12);
  EXPECT_EQ(m_pDlg->m_nStatPage, 12);
  // Page 1 is what the reader reports for pages it does not number: the
  // current page stays and the statistics follow it.
  m_pDlg->m_nStatPage = 3;
  // fnOnRecordCommand returns 1 for a handled kind. It returns 0 for an unknown kind and for a
  // lowercase name, so the names are case-sensitive.
  EXPECT_EQ(m_pDlg->fnOnRecordCommand(u"MN_RECORD_R", u"1"), 1);
  EXPECT_EQ(m_pDlg->m_nCurrentPage, 12);
  EXPECT_EQ(m_pDlg->m_nStatPage, 12);
  EXPECT_EQ(m_pDlg->fnOnFSCommandReaderAS3(u"MN_RECORD_C", u"chapter 2"), recordLink);
  EXPECT_EQ(m_pDlg->fnOnFSCommandLibrary(u"MN_RECORD_M", u"menu"), 6);
  EXPECT_EQ(m_pDlg->fnOnFSCommandMagLoader(u"MN_RECORD_S", u"heart"), recordLink);
  EXPECT_EQ(m_pDlg->fnOnFSCommandMagLoader(u"MN_RECORD_N", u"ignored"), recordLink);
  EXPECT_EQ(m_pDlg->fnOnRecordCommand(u"MN_RECORD_X", u""), 0);
  EXPECT_EQ(m_pDlg->fnOnRecordCommand(u"mn_record_r", u"2"), 0);
  EXPECT_EQ(m_pDlg->m_nCurrentPage, 12);

  // Each event went up at once, in order; "N" sends nothing.
  std::vector<std::string> events;
  // Each uploaded line must match the whole pattern: status and "start", a timestamp, the user,
  // the book, one kind letter, its value, and a trailing version field.
  for (const auto& line : fnStore().fnReceivedLogs()) {
    const std::regex record(R"(200 start \d{4}/\d\d/\d\d \d\d:\d\d:\d\d;reader-042;)"
                            R"(6F9619FF-8B86-D011-B42D-00C04FC964FF;(\w);([^;]*);3\.1\.8)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, record)) << line;
    events.push_back(match[1].str() + "=" + match[2].str());
  }
  // "R=1" is uploaded as sent even though the current page stayed 12.
  EXPECT_EQ(events, (std::vector<std::string>{"R=12", "R=1", "C=chapter 2", "M=menu", "S=heart"}));
  // The catalogue's own log list stays empty, since each event went straight to the store.
  EXPECT_TRUE(m_pDlg->fnAppCatalogue().fnGetLogs().empty());

  // No book open: the events are taken and nothing is recorded.
  fnStore().fnClearRecords();
  m_pDlg->m_strBookId.clear();
  // With no book the command still counts as handled (1), yet no upload and no message follow.
  EXPECT_EQ(m_pDlg->fnOnRecordCommand(u"MN_RECORD_C", u"x"), 1);
  EXPECT_TRUE(fnStore().fnReceivedLogs().empty());
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST(ReadingRecordText, IsBuiltFromTheTablesAndTheLocalTime) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 9;
  local.tm_hour = 7;
  local.tm_min = 5;
  local.tm_sec = 3;
  // Both totals are the sizes of the lists, and both lists are joined by commas. The time is
  // yymmddHHMMSS: 2026 gives "26", and tm_mon 0 gives "01".
  EXPECT_EQ(CqTamsoViewerDlg::fnFormatReadingRecord(u"B1", {40, 0, 12}, {1, 2}, local),
            u"magname=B1&totalpage=3&totalbtn=2&page=40,0,12&btn=1,2&time=260109070503");
  // Empty lists give zero totals and empty page and btn fields; the time is still appended.
  EXPECT_EQ(CqTamsoViewerDlg::fnFormatReadingRecord(u"", {}, {}, local),
            u"magname=&totalpage=0&totalbtn=0&page=&btn=&time=260109070503");
  EXPECT_EQ(CqTamsoViewerDlg::fnFormatLastReadTime(local), u"26/01/09 07:05:03");
  // 1999 gives "99", so only two year digits are kept in either form.
  local.tm_year = 1999 - 1900;
  local.tm_mon = 11;
  local.tm_hour = 23;
  EXPECT_EQ(CqTamsoViewerDlg::fnFormatLastReadTime(local), u"99/12/09 23:05:03");
}

TEST_F(ReadingRecord, LeavingABookStoresItsDataUnderThatBook) {
  using namespace shelf_test;
  std::time_t before = 0, after = 0;
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    fnAddRecord(kBook);
    fnAddRecord(kOther);
    // The book is open in the reader and its lists were loaded.
    dlg.m_strBookId = theApp.m_strOpenBookId = kBook;
    dlg.m_bLibraryMode = 0;
    dlg.fnLoadAnnotations();
    // The text before the first '<' is the page (drawing on page 3, note on page 5); the checks
    // below read page "5" back.
    dlg.fnOnAnnotationCommand(u"MN_SAVE_DRAWDATA", u"3<svg/>");
    dlg.fnOnAnnotationCommand(u"MN_SAVE_TEXTDATA", u"5<note<1<2<text");
    dlg.m_PersonalShelves.fnAddShelf(u"Mine");
    dlg.fnResetStatistics();
    // 12000 ms on page 1 give 12 in slot 0, and "$BTN2" sets the second button slot. "$PAGE3" then
    // starts page 3, whose 30400 ms round to 30 when the record is made. This gives page=12,0,30,0
    // and btn=0,1.
    dlg.fnParseStatisticsEvent(u"$PAGE01&Mag=B&TotalPage=4&TotalBTN=2");
    m_clock->fnAdvance(12000);
    dlg.fnParseStatisticsEvent(u"$BTN2$PAGE3");
    m_clock->fnAdvance(30400);
    // The library's view word now stands where the book id was.
    dlg.m_strBookId = u"MN_BOOKSHELF";
    before = std::time(nullptr);
    // The record names kBook, not the "MN_BOOKSHELF" word now in m_strBookId.
    dlg.fnSaveReadingRecord();
    after = std::time(nullptr);
    // The current page takes the statistics page, 3.
    EXPECT_EQ(dlg.m_nCurrentPage, 3);
    EXPECT_TRUE(dlg.m_arrStatPageSeconds.empty());
    EXPECT_TRUE(dlg.m_arrStatButtonClicks.empty());
    EXPECT_EQ(dlg.m_bStatWaitTotals, 0) << "the next totals wait for a reset";
    const std::string record = fnUtf16ToUtf8(dlg.m_strReadingRecord);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(record, match,
                                 std::regex("magname=0f8fad5b-d9cb-469f-a165-70867728950e&totalpage=4&totalbtn=2"
                                            "&page=12,0,30,0&btn=0,1&time=(\\d{12})")))
        << record;
    // The time is Taipei's local time of the call.
    bool inRange = false;
    // Any second from just before to just after the call is accepted, since the call may cross a
    // second boundary.
    for (std::time_t t = before; t <= after; ++t) {
      std::tm local{};
      localtime_r(&t, &local);
      char digits[16];
      std::strftime(digits, sizeof digits, "%y%m%d%H%M%S", &local);
      inRange |= match[1].str() == digits;
    }
    EXPECT_TRUE(inRange) << match[1].str();
    // The book was left: a second record writes nothing of it again.
    EXPECT_TRUE(dlg.m_strAnnotationBookId.empty());
    // The drawing file is removed and the record saved again. Its absence afterwards shows the
    // second save left the book alone.
    fs::remove(fnBookshelf() / (fnUtf16ToUtf8(kBook) + ".drw"));
    dlg.fnSaveReadingRecord();
    EXPECT_FALSE(fs::exists(fnBookshelf() / (fnUtf16ToUtf8(kBook) + ".drw")));
  });
  // Nothing is written under the view's word.
  EXPECT_FALSE(fs::exists(fnBookshelf() / "MN_BOOKSHELF.drw"));
  EXPECT_FALSE(fs::exists(fnBookshelf() / "MN_BOOKSHELF.txd"));
  // The notes went to the book's own file; the shelves to ".pbm".
  CqTextDataList notes;
  notes.fnLoadTextData(fnBookshelf() / (fnUtf16ToUtf8(kBook) + ".txd"));
  ASSERT_EQ(notes.m_arrEntries.size(), 1u);
  EXPECT_EQ(notes.m_arrEntries[0].m_strPage, u"5");
  CqPersonalBookshelfList shelves;
  shelves.fnReadBookshelfFile(fnBookshelf() / ".pbm");
  // Beside the default shelves that start-up makes.
  EXPECT_GE(shelves.fnFindShelf(u"Mine"), 0);

  // User.dat holds the stamp of the book read, and of that book only.
  theApp.fnReset();
  theApp.fnSetupFolders();
  ASSERT_TRUE(theApp.fnLoadUserData());
  const CqBookData* book = theApp.m_BookshelfMngr.fnFindBook(kBook);
  ASSERT_NE(book, nullptr);
  std::tm local{};
  localtime_r(&before, &local);
  EXPECT_TRUE(std::regex_match(fnUtf16ToUtf8(book->fnGetLastReadTime()),
                               std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)")))
      << fnUtf16ToUtf8(book->fnGetLastReadTime());
  // Only the "yy/mm/dd" part is compared, because the stored seconds can differ from those of
  // before.
  EXPECT_EQ(book->fnGetLastReadTime().substr(0, 8), CqTamsoViewerDlg::fnFormatLastReadTime(local).substr(0, 8));
  // The other book's stamp stays empty; the save touched only the book read.
  EXPECT_EQ(theApp.m_BookshelfMngr.fnFindBook(kOther)->fnGetLastReadTime(), u"");
}

TEST_F(ReadingRecord, WithoutLoadedListsNoAnnotationFileIsWritten) {
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    fnAddRecord(kBook);
    dlg.m_strBookId = kBook;
    // fnLoadAnnotations is not called here, so the lists never count as loaded.
    dlg.m_bLibraryMode = 0;
    dlg.fnSaveReadingRecord();
    // Without loaded lists the save also leaves the book's last-read stamp empty.
    EXPECT_EQ(theApp.m_BookshelfMngr.fnFindBook(kBook)->fnGetLastReadTime(), u"");
    // A download view's word in place of a book changes nothing either.
    dlg.m_strBookId = u"MN_DOWNLOADVIEW";
    dlg.fnSaveReadingRecord();
  });
  // Every file in the bookshelf folder is checked, so no drawing or note file was written under
  // any name.
  for (const auto& entry : fs::directory_iterator(fnBookshelf())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".drw") || name.ends_with(".txd")) << name;
  }
}

TEST_F(ReadingRecord, AnnotationsOfAnotherBookAreStoredBeforeTheOpenBooksAreTaken) {
  using namespace shelf_test;
  fnWithDialog([&](CqTamsoViewerDlg& dlg) {
    dlg.m_strBookId = kBook;
    dlg.m_bLibraryMode = 0;
    // The first book's drawing is taken without any lists being loaded.
    dlg.fnOnAnnotationCommand(u"MN_SAVE_DRAWDATA", u"1<first/>");
    // Another book opens before a record closed the first.
    dlg.m_strBookId = kOther;
    // Taking a drawing for a different book stores the earlier book's list first. The list then
    // holds only the new book's single entry.
    dlg.fnOnAnnotationCommand(u"MN_SAVE_DRAWDATA", u"2<second/>");
    EXPECT_EQ(dlg.m_strAnnotationBookId, kOther);
    ASSERT_EQ(dlg.m_DrawDataList.m_arrEntries.size(), 1u);
    // This save writes kOther's drawing, and kBook's file was already written by the switch above.
    dlg.fnSaveReadingRecord();
  });
  CqDrawDataList first, second;
  first.fnLoadDrawData(fnBookshelf() / (fnUtf16ToUtf8(kBook) + ".drw"));
  second.fnLoadDrawData(fnBookshelf() / (fnUtf16ToUtf8(kOther) + ".drw"));
  ASSERT_EQ(first.m_arrEntries.size(), 1u);
  EXPECT_EQ(first.m_arrEntries[0].m_strPage, u"1");
  ASSERT_EQ(second.m_arrEntries.size(), 1u);
  EXPECT_EQ(second.m_arrEntries[0].m_strPage, u"2");
}
