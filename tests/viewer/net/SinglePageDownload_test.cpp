// The page store of online books and the page-download list: page names,
// the order pages are fetched in, the page-store file and Dl.dat (written
// and read by python as well), and downloads from the fake bookstore's page
// server with its slow and failing modes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "FakeBookstore.h"
#include "PageStoreFile.h"
#include "ScratchFolder.h"
#include "TestPeers.h"
#include "Waiting.h"
#include "net/SinglePageDownloadBookData.h"
#include "net/SinglePageDownloadMngr.h"
#include "platform/Archive.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::u16string U(const std::string& s) { return fnUtf8ToUtf16(s); }
std::string A(const std::u16string& s) { return fnUtf16ToUtf8(s); }

std::string fnPageBytes(int index) {
  // A page file of a few kilobytes whose bytes say which page it is.
  std::string bytes = "FWS page " + std::to_string(index) + " ";
  bytes.resize(3000 + static_cast<size_t>(index) * 17, static_cast<char>('a' + index % 26));
  return bytes;
}

std::string fnMemText(const std::shared_ptr<CqMemFile>& file) {
  if (!file) return {};
  auto data = file->fnData();
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Page-store bytes as the file format gives them: u32 index, u32 length, bytes.
std::string fnStoreRecord(uint32_t index, const std::string& bytes) {
  std::string out;
  for (uint32_t v : {index, static_cast<uint32_t>(bytes.size())})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift));
  return out + bytes;
}

// The finished-page messages a list posted.
struct CqPosted {
  std::mutex m_lock;
  std::vector<intptr_t> m_serials;
  CqSinglePageDownloadMngr::CqPoster fnPoster() {
    return [this](uintptr_t wParam, intptr_t lParam) {
      EXPECT_EQ(wParam, 1u);
      std::lock_guard lock(m_lock);
      m_serials.push_back(lParam);
    };
  }
  size_t fnCount() {
    std::lock_guard lock(m_lock);
    return m_serials.size();
  }
};

class PageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_data = m_scratch / "shelf";
    m_work = m_scratch / "work";
    fs::create_directories(m_data);
    fs::create_directories(m_work);
  }
  std::unique_ptr<CqSinglePageDownloadBookData> fnBook(const std::string& id, int pages) {
    auto book = std::make_unique<CqSinglePageDownloadBookData>(m_data, U(id), m_work, nullptr);
    book->fnInitPages(pages);
    return book;
  }
  // The book's page-store file holding pages 0..pages-1 (fnPageBytes).
  void fnWriteWholeStore(const std::string& id, int pages) {
    std::string file;
    for (int i = 0; i < pages; ++i) file += fnStoreRecord(static_cast<uint32_t>(i), fnPageBytes(i));
    fnWriteTestFile(m_data / (id + ".tmp"), file);
  }
  CqScratchFolder m_scratch;
  fs::path m_data, m_work;
};

}  // namespace

TEST_F(PageStoreTest, PagesAreNamedFromTheListOrByNumber) {
  auto book = fnBook("B1", 1200);
  book->fnSetPageUrl(u"https://pages.example/b1/");
  const std::pair<int, const char*> numbered[] = {{0, "P0001"}, {9, "P0010"}, {99, "P0100"}, {999, "P1000"}, {1199, "P1200"}};
  for (const auto& [index, name] : numbered) EXPECT_EQ(A(book->fnGetPageName(index)), name) << index;
  EXPECT_EQ(A(book->fnGetPageFileUrl(0)), "https://pages.example/b1/P0001.tmb");

  book->fnSetPageList(u"cover|intro|ch1");
  EXPECT_EQ(A(book->fnGetPageName(0)), "cover");
  EXPECT_EQ(A(book->fnGetPageName(1)), "intro");
  EXPECT_EQ(A(book->fnGetPageName(2)), "ch1");
  EXPECT_EQ(A(book->fnGetPageName(3)), "P0004");  // beyond the list: by number
  EXPECT_EQ(A(book->fnGetPageList()), "cover|intro|ch1");
  book->fnSetPageList(u"");  // an empty list changes nothing
  EXPECT_EQ(A(book->fnGetPageName(0)), "cover");
  // A "|" that begins the rest ends the splitting.
  book->fnSetPageList(u"a||b");
  EXPECT_EQ(A(book->fnGetPageName(0)), "a");
  EXPECT_EQ(A(book->fnGetPageName(1)), "|b");
  // Names beyond ASCII come back as given.
  book->fnSetPageList(u"\u5c01\u9762|p\u00e9ge 2|P\U0001F600");
  EXPECT_TRUE(book->fnGetPageName(0) == u"\u5c01\u9762");
  EXPECT_TRUE(book->fnGetPageName(1) == u"p\u00e9ge 2");
  EXPECT_TRUE(book->fnGetPageName(2) == u"P\U0001F600");
  EXPECT_TRUE(book->fnGetPageList() == u"\u5c01\u9762|p\u00e9ge 2|P\U0001F600");
  EXPECT_TRUE(book->fnGetPageFileUrl(1) == u"https://pages.example/b1/p\u00e9ge 2.tmb");
}

// A list is narrowed several units at a time: a unit past ASCII in any place
// of a block, or in the units after the last whole block, keeps the list as
// given, in a shared block or not.
TEST_F(PageStoreTest, ListsComeBackAsGivenWhereverAUnitPastAsciiStands) {
  auto book = fnBook("B2", 20);
  CqLargeArena<char> lists(64);
  for (size_t length = 1; length <= 11; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (char16_t unit : {u'\u0080', u'\u0100', u'\u00FF', u'\uFF7F', u'\u7F00'}) {
        std::u16string list(length, u'p');
        list[length / 2] = u'|';
        if (at < length) list[at] = unit;  // at == length: all ASCII, the highest unit too
        else list[0] = u'\u007F';
        for (CqLargeArena<char>* shared : {static_cast<CqLargeArena<char>*>(nullptr), &lists}) {
          book->fnSetPageList(list, shared);
          EXPECT_TRUE(book->fnGetPageList() == list) << length << " " << at;
          EXPECT_TRUE(book->fnGetPageName(0) == list.substr(0, list.find(u'|'))) << length << " " << at;
        }
      }
    }
  }
}

TEST_F(PageStoreTest, InitPagesMakesDistinctNamesWithoutFiles) {
  auto book = fnBook("B1", 4);
  EXPECT_EQ(book->fnGetPageCount(), 4);
  std::set<fs::path> names;
  for (int i = 0; i < 4; ++i) {
    for (const auto& path : {book->fnGetPagePath(i), book->fnGetDecodedPagePath(i)}) {
      EXPECT_EQ(path.parent_path(), m_work);
      EXPECT_EQ(path.filename().string().rfind("~qd", 0), 0u) << path;
      EXPECT_FALSE(fs::exists(path));
      names.insert(path);
    }
    EXPECT_EQ(book->fnFindPageByPath(book->fnGetPagePath(i)), i);
  }
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(book->fnFindPageByPath(m_work / "other"), -1);
  // Indexes are checked at both ends.
  for (int index : {-1, 4, 1000}) {
    EXPECT_EQ(book->fnGetPageState(index), 0);
    EXPECT_TRUE(book->fnGetPagePath(index).empty());
    EXPECT_EQ(book->fnGetPageData(index), nullptr);
  }
}

TEST_F(PageStoreTest, RequestsGoFirstOldestFirstThenTheRestInOrder) {
  auto book = fnBook("B1", 10);
  // While page 1 downloads the reader asks for 7, then 3.
  book->fnRequestPage(7);
  book->fnRequestPage(3);
  book->fnRequestPage(7);  // already asked: nothing changes
  EXPECT_EQ(book->fnGetNextMissingPage(2), 7);
  EXPECT_EQ(book->fnGetNextMissingPage(8), 3);
  EXPECT_EQ(book->fnGetNextMissingPage(4), 4);
  // From the end, the missing pages before the start follow.
  EXPECT_EQ(book->fnGetNextMissingPage(10), 0);
  EXPECT_EQ(book->fnGetNextMissingPage(-5), 0);
}

TEST_F(PageStoreTest, PercentAndFinishedFollowThePresentPages) {
  auto none = fnBook("B0", 0);
  EXPECT_DOUBLE_EQ(none->fnGetPercentDone(), 100.0);
  EXPECT_FALSE(none->fnIsFinished());
  EXPECT_EQ(none->fnGetNextMissingPage(0), -1);  // nothing to fetch, ever

  auto book = fnBook("B1", 4);
  fnWriteTestFile(book->fnGetPagePath(2), fnPageBytes(2));
  EXPECT_EQ(book->fnLoadDownloadedPage(book->fnGetPagePath(2)), 2);
  EXPECT_EQ(book->fnGetPageState(2), 1);
  EXPECT_EQ(fnMemText(book->fnGetPageData(2)), fnPageBytes(2));
  EXPECT_DOUBLE_EQ(book->fnGetPercentDone(), 25.0);
  EXPECT_FALSE(book->fnIsFinished());
  // A page that is present is dropped from the requests.
  book->fnRequestPage(2);
  EXPECT_EQ(book->fnGetNextMissingPage(2), 3);
  for (int i : {0, 1, 3}) {
    fnWriteTestFile(book->fnGetPagePath(i), fnPageBytes(i));
    EXPECT_EQ(book->fnLoadDownloadedPage(book->fnGetPagePath(i)), i);
  }
  EXPECT_DOUBLE_EQ(book->fnGetPercentDone(), 100.0);
  EXPECT_TRUE(book->fnIsFinished());
  EXPECT_EQ(book->fnGetNextMissingPage(0), -1);
  EXPECT_EQ(book->fnLoadDownloadedPage(m_work / "unknown"), -1);
}

TEST_F(PageStoreTest, SettingThePageCountAgainMakesEveryPageMissing) {
  auto book = fnBook("B1", 4);
  // A page loaded twice counts once.
  for (int load = 0; load < 2; ++load) {
    fnWriteTestFile(book->fnGetPagePath(1), fnPageBytes(1));
    EXPECT_EQ(book->fnLoadDownloadedPage(book->fnGetPagePath(1)), 1);
  }
  EXPECT_DOUBLE_EQ(book->fnGetPercentDone(), 25.0);
  // A page address that does not parse gives the page up at once.
  book->fnSetPageUrl(u"no address");
  book->fnAddPageDownload(2);
  EXPECT_TRUE(book->fnIsPageFailed(2));
  EXPECT_FALSE(book->fnIsDownloadRunning());
  EXPECT_EQ(book->fnGetNextMissingPage(2), 3);  // a given-up page is passed over

  book->fnInitPages(5);
  EXPECT_EQ(book->fnGetPageCount(), 5);
  EXPECT_DOUBLE_EQ(book->fnGetPercentDone(), 0.0);
  EXPECT_FALSE(book->fnIsFinished());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(book->fnGetPageState(i), 0) << i;
    EXPECT_FALSE(book->fnIsPageFailed(i)) << i;
    EXPECT_EQ(book->fnGetPageData(i), nullptr) << i;
  }
  EXPECT_EQ(book->fnGetNextMissingPage(1), 1);
  EXPECT_EQ(book->fnGetNextMissingPage(7), 0);
}

TEST_F(PageStoreTest, LoadedAndPreparedPagesInMemory) {
  auto book = fnBook("B1", 3);
  fnWriteTestFile(m_scratch / "p.swf", "FWSpage");
  book->fnLoadPageFromFile(m_scratch / "p.swf", 1);
  EXPECT_EQ(book->fnGetPageData(1), nullptr);  // not present: never handed out
  EXPECT_THROW(book->fnLoadPageFromFile(m_scratch / "missing.swf", 1), CqFileException);

  auto prepared = std::make_unique<CqMemFile>(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("CWSxyz"), 6));
  book->fnSetDecodedPage(std::move(prepared), 1);
  fnWriteTestFile(book->fnGetPagePath(1), "FWSpage");
  ASSERT_EQ(book->fnLoadDownloadedPage(book->fnGetPagePath(1)), 1);
  auto decoded = book->fnGetDecodedPageData(1);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->fnGetPosition(), 3u);
}

TEST_F(PageStoreTest, RestoresThePageStoreRecordByRecord) {
  // Three records; a record beyond the page count is read past.
  fnWriteTestFile(m_data / "B1.tmp", fnStoreRecord(0, fnPageBytes(0)) + fnStoreRecord(9, "far") +
                                         fnStoreRecord(2, fnPageBytes(2)) + fnStoreRecord(3, fnPageBytes(3)));
  auto book = fnBook("B1", 5);
  EXPECT_EQ(book->fnRestoreNext(), -1);  // nothing opened yet
  book->fnOpenPageStore();
  EXPECT_TRUE(book->fnIsRestoring());
  EXPECT_EQ(book->fnRestoreNext(), 0);
  EXPECT_EQ(book->fnRestoreNext(), -1);  // page 9 does not exist
  EXPECT_FALSE(book->fnIsRestoreFinished());
  EXPECT_EQ(book->fnRestoreNext(), 2);
  EXPECT_EQ(book->fnRestoreNext(), 3);
  EXPECT_TRUE(book->fnIsRestoreFinished());
  EXPECT_FALSE(book->fnIsRestoring());
  EXPECT_EQ(fnMemText(book->fnGetPageData(3)), fnPageBytes(3));
  EXPECT_EQ(book->fnGetPageState(1), 0);
  EXPECT_EQ(book->fnOpenPageStore(), 0);  // finished: nothing more
}

TEST_F(PageStoreTest, DamagedOrMissingStoresRestoreWhatIsWhole) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<int> present;
  };
  const std::string cut = fnStoreRecord(1, fnPageBytes(1)) + fnStoreRecord(2, fnPageBytes(2)).substr(0, 100);
  const Case cases[] = {
      {"missing", std::nullopt, {}},
      {"empty", std::string(), {}},
      {"cut record", cut, {1}},
      {"cut header", fnStoreRecord(1, "FWS") + "\x02\x00", {1}},
      {"huge length", std::string("\x00\x00\x00\x00\xff\xff\xff\xff", 8) + "abc", {}},
  };
  for (const auto& c : cases) {
    fs::remove(m_data / "B1.tmp");
    if (c.file) fnWriteTestFile(m_data / "B1.tmp", *c.file);
    auto book = fnBook("B1", 3);
    book->fnRestoreAll();
    EXPECT_TRUE(book->fnIsRestoreFinished()) << c.name;
    for (int i = 0; i < 3; ++i) {
      const bool want = std::find(c.present.begin(), c.present.end(), i) != c.present.end();
      EXPECT_EQ(book->fnGetPageState(i), want ? 1 : 0) << c.name << " page " << i;
    }
  }
}

TEST_F(PageStoreTest, AnIdThatLeavesTheFolderNamesNoStore) {
  fnWriteTestFile(m_scratch / "escape.tmp", fnStoreRecord(0, "x"));
  for (const char* id : {"../escape", "a/b", ""}) {
    auto book = fnBook(id, 2);
    EXPECT_TRUE(book->fnGetPageStorePath().empty()) << id;
    book->fnRestoreAll();
    EXPECT_EQ(book->fnGetPageState(0), 0) << id;
    EXPECT_FALSE(book->fnSavePageStore()) << id;
  }
  EXPECT_EQ(fnReadTestFile(m_scratch / "escape.tmp"), fnStoreRecord(0, "x"));
}

TEST_F(PageStoreTest, RewritingTheStoreKeepsPagesNeverRestored) {
  // The last run stored pages 0, 2 and 4; this one restores only page 0,
  // then downloads page 1 before the book closes.
  fnWriteTestFile(m_data / "B1.tmp",
                  fnStoreRecord(0, fnPageBytes(0)) + fnStoreRecord(2, fnPageBytes(2)) + fnStoreRecord(4, fnPageBytes(4)));
  {
    auto book = fnBook("B1", 6);
    book->fnOpenPageStore();
    EXPECT_EQ(book->fnRestoreNext(), 0);
    fnWriteTestFile(book->fnGetPagePath(1), fnPageBytes(1));
    EXPECT_EQ(book->fnLoadDownloadedPage(book->fnGetPagePath(1)), 1);
    EXPECT_TRUE(book->fnSavePageStore());
  }
  const auto pages = fnReadStoreWithPython(m_data / "B1.tmp", m_scratch.fnPath());
  ASSERT_EQ(pages.size(), 4u);
  for (uint32_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(pages.at(i), fnPageBytes(static_cast<int>(i))) << i;

  // Restored to the end, the store holds exactly the pages in memory.
  auto book = fnBook("B1", 6);
  book->fnRestoreAll();
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(fnMemText(book->fnGetPageData(i)), fnPageBytes(i));
  EXPECT_EQ(book->fnGetPageState(3), 0);
}

// Pages are copied out of the store while other threads use the store: the
// reader asking for pages meanwhile, a second restore, a save.
TEST_F(PageStoreTest, PagesAskedForDuringTheRestoreAreWholeOrAbsent) {
  constexpr int kPages = 60;
  fnWriteWholeStore("B1", kPages);
  auto book = fnBook("B1", kPages);
  book->fnOpenPageStore();
  // Two restores at once (the restore thread and a resumed book): each
  // record is published once, by one of them.
  std::atomic<int> published{0};
  auto fnRestorer = [&] {
    while (book->fnIsRestoring())
      if (book->fnRestoreNext() >= 0) ++published;
  };
  std::thread first(fnRestorer), second(fnRestorer);
  // The reader asks for pages all along: a page said present is whole.
  int torn = 0;
  while (book->fnIsRestoring())
    for (int i = 0; i < kPages; ++i)
      if (auto page = book->fnGetPageData(i); page && fnMemText(page) != fnPageBytes(i)) ++torn;
  first.join();
  second.join();
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(book->fnIsRestoreFinished());
  EXPECT_EQ(published.load(), kPages);
  for (int i = 0; i < kPages; ++i) EXPECT_EQ(fnMemText(book->fnGetPageData(i)), fnPageBytes(i)) << i;
}

TEST_F(PageStoreTest, ASaveDuringTheRestoreKeepsEveryPage) {
  constexpr int kPages = 40;
  fnWriteWholeStore("B1", kPages);
  {
    auto book = fnBook("B1", kPages);
    book->fnOpenPageStore();
    std::thread restorer([&] {
      while (book->fnIsRestoring()) book->fnRestoreNext();
    });
    // Wherever the restore stands, even with a page being copied, the
    // saved file holds every page: restored ones from memory, the others
    // from the old file. The save takes the restore over and it ends.
    EXPECT_TRUE(book->fnSavePageStore());
    restorer.join();
  }
  const auto pages = fnReadStoreWithPython(m_data / "B1.tmp", m_scratch.fnPath());
  ASSERT_EQ(pages.size(), static_cast<size_t>(kPages));
  for (uint32_t i = 0; i < kPages; ++i) EXPECT_EQ(pages.at(i), fnPageBytes(static_cast<int>(i))) << i;
}

TEST(PageAddressCheck, PagesPassOnTheServiceOrOnTheServerOfTheirPageBase) {
  // The service's check lets its own host through.
  const CqAddressCheck service = [](std::u16string_view url) { return url.starts_with(u"https://store.example/"); };
  struct Case {
    const char16_t* base;
    const char16_t* address;
    bool allowed;
  };
  const Case cases[] = {
      // The page base's server: its scheme, host (any case) and port, any path.
      {u"https://Pages.Example:8443/books/b1/", u"https://pages.example:8443/books/b1/P0001.tmb", true},
      {u"https://Pages.Example:8443/books/b1/", u"https://PAGES.example:8443/other/cover.tmb", true},
      {u"https://pages.example/b1/", u"https://pages.example:443/b1/P0001.tmb", true},
      {u"http://pages.example/b1/", u"http://pages.example:80/b1/P0001.tmb", true},
      {u"HTTP://pages.example:8080/b1/", u"http://pages.example:8080/b1/P0001.tmb", true},
      // Another port, host or scheme is not it.
      {u"https://pages.example:8443/b1/", u"https://pages.example/b1/P0001.tmb", false},
      {u"https://pages.example:8443/b1/", u"https://cdn.pages.example:8443/b1/P0001.tmb", false},
      {u"https://pages.example:8443/b1/", u"http://pages.example:8443/b1/P0001.tmb", false},
      {u"http://pages.example/b1/", u"https://pages.example/b1/P0001.tmb", false},
      {u"http://pages.example/b1/", u"http://pages.example:8080/b1/P0001.tmb", false},
      {u"https://pages.example/b1/", u"ftp://pages.example/b1/P0001.tmb", false},
      // A host part a reader and a parser would read apart names no server.
      {u"https://pages.example/b1/", u"https://evil.example@pages.example/b1/P0001.tmb", false},
      {u"https://user@pages.example/b1/", u"https://pages.example/b1/P0001.tmb", false},
      // The service's hosts pass whatever the base.
      {u"https://pages.example/b1/", u"https://store.example/pages/P0001.tmb", true},
      {u"", u"https://store.example/pages/P0001.tmb", true},
      {u"no address", u"https://store.example/pages/P0001.tmb", true},
      {u"", u"https://pages.example/b1/P0001.tmb", false},
  };
  for (const auto& c : cases) {
    const CqAddressCheck check = fnPageAddressCheck(service, c.base);
    ASSERT_TRUE(check) << A(c.base);
    EXPECT_EQ(check(c.address), c.allowed) << A(c.base) << " " << A(c.address);
  }
  // Without the service's check nothing passes: a road that forgot its rule
  // fetches nothing, its own page base's server included.
  EXPECT_FALSE(fnPageAddressCheck({}, u"https://pages.example/b1/"));
}

// ---------------------------------------------------------------------------
// Downloads from the fake bookstore's page server.

class PageDownloadTest : public PageStoreTest {
 protected:
  static void SetUpTestSuite() {
    s_pStore = CqFakeBookstore::fnStartNew();
    if (!s_pStore) return;
    for (int i = 0; i < 8; ++i) {
      std::string name = std::to_string(i + 1);
      name = "P" + std::string(4 - name.size(), '0') + name + ".tmb";
      s_pStore->fnAddPage("book8", name, fnPageBytes(i));
    }
  }
  static void TearDownTestSuite() {
    delete s_pStore;
    s_pStore = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_pStore, nullptr) << "the fake bookstore did not start";
    PageStoreTest::SetUp();
    setenv("TAMSO_CA_BUNDLE", s_pStore->fnCertificates().m_caCert.c_str(), 1);
    s_pStore->fnSetControl("{}");
    s_pStore->fnClearRecords();
  }
  void TearDown() override { unsetenv("TAMSO_CA_BUNDLE"); }

  // The pages the service was asked for, in order ("P0001"...).
  static std::vector<std::string> fnPagesAsked() {
    std::vector<std::string> pages;
    for (const auto& line : s_pStore->fnRequests()) {
      const auto at = line.find("/pages/book8/");
      if (at != std::string::npos) pages.push_back(line.substr(at + 13, 5));
    }
    return pages;
  }
  static std::string fnUrlBase() { return s_pStore->fnPageUrlBase("book8"); }
  // The rules the program's settings give for this service: its own host
  // only, `deadlineMs` a page, `maxBytes` at most.
  static CqPageRulesSource fnRules(uint32_t deadlineMs = 0, uint64_t maxBytes = 64u << 20) {
    return [deadlineMs, maxBytes] {
      CqPageRules rules;
      const std::string own = s_pStore->fnUrl("/");
      rules.m_fnAllowAddress = [own](std::u16string_view url) { return fnUtf16ToUtf8(url).rfind(own, 0) == 0; };
      rules.m_nDeadlineMs = deadlineMs;
      rules.m_nMaxBytes = maxBytes;
      return rules;
    };
  }
  std::unique_ptr<CqSinglePageDownloadBookData> fnServedBook(int pages) {
    auto book = fnBook("book8", pages);
    book->fnSetPageUrl(U(fnUrlBase()));
    book->fnSetRulesSource(fnRules());
    return book;
  }
  // Moves the program's clock on and gives the store its pulse; then waits
  // until nothing runs.
  static void fnTick(CqTestClock& clock, CqSinglePageDownloadBookData& book, uint32_t ms) {
    clock.fnAdvance(ms);
    book.fnOnTick();
    ASSERT_TRUE(fnWaitUntil([&] { return !CqEventLoop::fnGet().fnHasPendingTransfers(); }));
  }

  static CqFakeBookstore* s_pStore;
  CqPosted m_posted;
};

CqFakeBookstore* PageDownloadTest::s_pStore = nullptr;

TEST_F(PageDownloadTest, AWholeBookComesPageByPageAndAJumpGoesFirst) {
  CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
  list.fnSetRulesSource(fnRules());
  auto* book = list.fnGetBookData(u"book8");
  ASSERT_NE(book, nullptr);
  book->fnSetPageUrl(U(fnUrlBase()));
  book->fnInitPages(8);
  // Page 0 is held at the server, so that the jump arrives while it is in
  // transfer.
  s_pStore->fnSetControl(R"({"hold": ["P0001.tmb"]})");
  book->fnContinue();
  EXPECT_TRUE(book->fnIsDownloadRunning());
  ASSERT_TRUE(fnWaitUntil([&] { return !fnPagesAsked().empty(); }));
  book->fnRequestPage(5);
  s_pStore->fnSetControl("{}");
  ASSERT_TRUE(fnWaitUntil([&] { return book->fnIsFinished(); }));
  // The last page's arrival ended the downloads: nothing runs any more.
  EXPECT_FALSE(book->fnIsDownloadRunning());
  EXPECT_EQ(fnPagesAsked(), (std::vector<std::string>{"P0001", "P0006", "P0007", "P0008", "P0002", "P0003", "P0004",
                                                      "P0005"}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fnMemText(book->fnGetPageData(i)), fnPageBytes(i)) << i;
  // One message per page, each naming the book while it lives.
  ASSERT_TRUE(fnWaitUntil([&] { return m_posted.fnCount() >= 8; }));
  EXPECT_EQ(list.fnFromMessage(m_posted.m_serials.back()), book);
  EXPECT_TRUE(list.fnGetDisplayData().empty());
}

TEST_F(PageDownloadTest, NobodySeesAFinishedBookWithItsDownloadRunning) {
  // A page arrives in one step: present, its download over and the next
  // one started. A watcher that looks all the time never sees the last page
  // present while a download still runs.
  auto book = fnServedBook(8);
  std::atomic<bool> seen{false}, done{false};
  std::thread watcher([&] {
    while (!done) {
      // In this order: once finished, nothing may run any more.
      if (book->fnIsFinished() && book->fnIsDownloadRunning()) seen = true;
    }
  });
  book->fnContinue();
  EXPECT_TRUE(fnWaitUntil([&] { return book->fnIsFinished(); }));
  done = true;
  watcher.join();
  EXPECT_FALSE(seen.load());
  EXPECT_FALSE(book->fnIsDownloadRunning());
}

TEST_F(PageDownloadTest, AFailingPageWaitsOutItsPauseWhileTheOthersComeThenIsGivenUp) {
  CqTestClock clock;
  // The settings are read only when a pulse has something to do (asked
  // until the book is gone: its save reads the page bound).
  std::atomic<int> rulesAsked{0};
  auto book = fnServedBook(4);
  book->fnSetRulesSource([&rulesAsked, rules = fnRules()] {
    ++rulesAsked;
    return rules();
  });
  book->fnSetRetryPause(1000ms);
  // Page 2 fails once and then comes; page 4 never comes.
  s_pStore->fnSetControl(R"({"page_fail": {"P0002.tmb": 1, "P0004.tmb": -1}})");
  book->fnContinue();
  ASSERT_TRUE(fnWaitUntil([] { return !CqEventLoop::fnGet().fnHasPendingTransfers(); }));
  // The pages after a failed one came at once; the failed ones wait.
  EXPECT_EQ(fnPagesAsked(), (std::vector<std::string>{"P0001", "P0002", "P0003", "P0004"}));
  EXPECT_EQ(book->fnGetPageState(2), 1);
  // Nothing before their pause is over.
  const int asked = rulesAsked;
  ASSERT_NO_FATAL_FAILURE(fnTick(clock, *book, 999));
  EXPECT_EQ(fnPagesAsked().size(), 4u);
  EXPECT_EQ(rulesAsked, asked);
  // Then both, oldest request of the clock first; page 4's second pause is
  // twice as long.
  ASSERT_NO_FATAL_FAILURE(fnTick(clock, *book, 1));
  EXPECT_EQ(fnPagesAsked(), (std::vector<std::string>{"P0001", "P0002", "P0003", "P0004", "P0002", "P0004"}));
  ASSERT_NO_FATAL_FAILURE(fnTick(clock, *book, 1999));
  EXPECT_EQ(fnPagesAsked().size(), 6u);
  EXPECT_FALSE(book->fnIsPageFailed(3));
  ASSERT_NO_FATAL_FAILURE(fnTick(clock, *book, 1));
  EXPECT_TRUE(book->fnIsPageFailed(3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(book->fnGetPageState(i), 1) << i;
  EXPECT_EQ(book->fnGetPageState(3), 0);
  EXPECT_FALSE(book->fnIsFinished());
  EXPECT_EQ(fnPagesAsked().size(), 7u);
  // Given up: the pulse rests and continuing fetches nothing more...
  EXPECT_FALSE(book->fnOnTick());
  s_pStore->fnClearRecords();
  book->fnContinue();
  EXPECT_FALSE(book->fnIsDownloadRunning());
  // ...until the reader asks for the page again.
  s_pStore->fnSetControl("{}");
  book->fnRequestPage(3);
  book->fnContinue();
  ASSERT_TRUE(fnWaitUntil([&] { return book->fnIsFinished(); }));
  EXPECT_EQ(fnPagesAsked(), (std::vector<std::string>{"P0004"}));
}

TEST_F(PageDownloadTest, ABookWithoutAPageAddressFetchesNothingAndSpendsNoAttempt) {
  // Before the service's page list came (a reading before the sign-in):
  // no page has an address to fetch from. (The clock stands: no retry
  // comes due on the way.)
  CqTestClock clock;
  auto book = fnBook("book8", 2);
  book->fnSetRulesSource(fnRules());
  book->fnContinue();
  book->fnAddPageDownload(0);
  ASSERT_TRUE(fnWaitUntil([] { return !CqEventLoop::fnGet().fnHasPendingTransfers(); }));
  // No transfer failed: no retry waits for the pulse.
  EXPECT_FALSE(book->fnIsDownloadRunning());
  EXPECT_FALSE(book->fnOnTick());
  // Once it has one, every page has its attempts.
  book->fnSetPageUrl(U(fnUrlBase()));
  s_pStore->fnSetControl(R"({"page_fail": {"P0001.tmb": -1, "P0002.tmb": -1}})");
  book->fnContinue();
  ASSERT_TRUE(fnWaitUntil([] { return !CqEventLoop::fnGet().fnHasPendingTransfers(); }));
  EXPECT_FALSE(book->fnIsPageFailed(0));
  EXPECT_EQ(fnPagesAsked(), (std::vector<std::string>{"P0001", "P0002"}));
}

TEST_F(PageDownloadTest, APageServerThatIsDownDoesNotStallTheBook) {
  CqTestClock clock;
  auto book = fnBook("book8", 2);
  const std::string gone = "https://127.0.0.1:" + std::to_string(fnFreeLoopbackPort()) + "/";
  book->fnSetPageUrl(U(gone));
  book->fnSetRulesSource([] {
    CqPageRules rules;
    rules.m_fnAllowAddress = [](std::u16string_view) { return true; };
    return rules;
  });
  book->fnSetRetryPause(1ms);
  book->fnContinue();
  for (int pulse = 0; pulse < 3; ++pulse) {
    ASSERT_TRUE(fnWaitUntil([] { return !CqEventLoop::fnGet().fnHasPendingTransfers(); }));
    clock.fnAdvance(4);
    book->fnOnTick();
  }
  EXPECT_TRUE(fnWaitUntil([&] { return book->fnIsPageFailed(0) && book->fnIsPageFailed(1); }));
}

TEST_F(PageDownloadTest, HostilePageAnswersAreTriedThreeTimesAndNeverStored) {
  // Page 2 of 3 answers badly; pages 1 and 3 are good. Each bad answer
  // fails its transfer (it is retried after its pause and given up after
  // three), page 3 comes meanwhile, and nothing of page 2 is kept: not in
  // memory, not in the page store, not in the work folder.
  CqTestClock clock;
  const std::string page2 = s_pStore->fnUrl("/pages/book8/P0002.tmb");
  const std::string away = "https://localhost:" + std::to_string(s_pStore->m_nPort) + "/pages/book8/P0002.tmb";
  struct Case {
    const char* name;
    std::string control;
    uint32_t deadlineMs;  // of a page, on the program's clock
    uint64_t maxBytes;
  };
  const Case cases[] = {
      {"a byte every second", R"({"trickle": {"P0002.tmb": 1}})", 5000, 64u << 20},
      {"a body that never ends", R"({"unsized": ["P0002.tmb"]})", 0, 1u << 20},
      {"a length past the bound", R"({"huge": {"P0002.tmb": 2147483648}})", 0, 1u << 20},
      {"a redirect to another host", "{\"redirects\": {\"" + page2 + "\": \"" + away + "\"}}", 0, 64u << 20},
      {"an error page in place of the movie", R"({"page_body": {"P0002.tmb": "<html>Not here</html>"}})", 0, 64u << 20},
      {"a body cut short", R"({"broken": {"P0002.tmb": "truncate"}})", 0, 64u << 20},
      {"the connection reset", R"({"broken": {"P0002.tmb": "close"}})", 0, 64u << 20},
      {"a server error", R"({"page_fail": {"P0002.tmb": -1}})", 0, 64u << 20},
  };
  for (const auto& c : cases) {
    s_pStore->fnClearRecords();
    s_pStore->fnSetControl(c.control);
    std::vector<std::string> asked;
    {
      auto book = fnBook("book8", 3);
      book->fnSetPageUrl(U(fnUrlBase()));
      book->fnSetRulesSource(fnRules(c.deadlineMs, c.maxBytes));
      book->fnSetRetryPause(1000ms);
      book->fnContinue();
      // Page 1, page 2 (still in transfer while it trickles), then page 3
      // once page 2 failed; then page 2 again after each pause.
      const size_t inTransfer[] = {2, 4, 5};
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (c.deadlineMs) {
          ASSERT_TRUE(fnWaitUntil([&] { return s_pStore->fnRequests().size() == inTransfer[attempt]; })) << c.name;
          EXPECT_TRUE(book->fnIsDownloadRunning()) << c.name;
          clock.fnAdvance(c.deadlineMs);
          book->fnOnTick();  // dropped at its deadline
        }
        // Settled: page 3 came, and no transfer (a dropped one included)
        // is in flight.
        ASSERT_TRUE(fnWaitUntil([&] {
          return book->fnGetPageState(2) == 1 && !CqEventLoop::fnGet().fnHasPendingTransfers();
        })) << c.name;
        if (attempt == 2) break;
        clock.fnAdvance(1000u << attempt);
        book->fnOnTick();  // the retry
      }
      EXPECT_TRUE(book->fnIsPageFailed(1)) << c.name;
      EXPECT_FALSE(book->fnOnTick()) << c.name;
      EXPECT_EQ(book->fnGetPageState(1), 0) << c.name;
      EXPECT_EQ(book->fnGetPageData(1), nullptr) << c.name;
      EXPECT_EQ(book->fnGetPageState(0) + book->fnGetPageState(2), 2) << c.name;
      asked = fnPagesAsked();
    }
    // The redirect's target was never asked: every request went to P0002's
    // own address or another page.
    EXPECT_EQ(asked, (std::vector<std::string>{"P0001", "P0002", "P0003", "P0002", "P0002"})) << c.name;
    const auto stored = fnReadStoreWithPython(m_data / "book8.tmp", m_scratch.fnPath());
    EXPECT_EQ(stored.size(), 2u) << c.name;
    EXPECT_EQ(stored.count(1), 0u) << c.name;
    EXPECT_TRUE(fs::is_empty(m_work)) << c.name;
    fs::remove(m_data / "book8.tmp");
  }
}

TEST_F(PageDownloadTest, AStoredRecordThatIsNoPageIsNotRestoredAndGoesWithTheNextSave) {
  // An earlier run kept an error page and a page past the bound: neither is
  // served, both are fetched again, and the store then holds pages only.
  fnWriteTestFile(m_data / "book8.tmp", fnStoreRecord(0, fnPageBytes(0)) + fnStoreRecord(1, "<html>Not found</html>") +
                                            fnStoreRecord(2, "FWS" + std::string(5000, 'x')));
  {
    auto book = fnServedBook(3);
    book->fnSetRulesSource(fnRules(0, 4000));
    book->fnRestoreAll();
    EXPECT_EQ(book->fnGetPageState(0), 1);
    EXPECT_EQ(book->fnGetPageState(1), 0);
    EXPECT_EQ(book->fnGetPageState(2), 0);
    book->fnContinue();
    ASSERT_TRUE(fnWaitUntil([&] { return book->fnIsFinished(); }));
    EXPECT_EQ(fnPagesAsked(), (std::vector<std::string>{"P0002", "P0003"}));
  }
  const auto stored = fnReadStoreWithPython(m_data / "book8.tmp", m_scratch.fnPath());
  ASSERT_EQ(stored.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(stored.at(i), fnPageBytes(static_cast<int>(i))) << i;
}

TEST_F(PageDownloadTest, ClosingMidDownloadKeepsThePagesAndTheNextRunRestoresThem) {
  // The third page is held at the server: it is in transfer when the list goes.
  s_pStore->fnSetControl(R"({"hold": ["P0003.tmb"]})");
  std::vector<int> first;
  {
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    list.fnSetRulesSource(fnRules());
    auto* book = list.fnGetBookData(u"book8");
    book->fnSetPageUrl(U(fnUrlBase()));
    book->fnInitPages(8);
    book->fnContinue();
    ASSERT_TRUE(fnWaitUntil([&] { return book->fnGetPageState(1) == 1 && fnPagesAsked().size() == 3; }));
    for (int i = 0; i < 8; ++i)
      if (book->fnGetPageState(i)) first.push_back(i);
    EXPECT_EQ(first, (std::vector<int>{0, 1}));
    // The list goes (the program ends) while a page is in transfer.
  }
  ASSERT_TRUE(fs::exists(m_data / "Dl.dat"));
  ASSERT_TRUE(fs::exists(m_data / "book8.tmp"));
  const auto stored = fnReadStoreWithPython(m_data / "book8.tmp", m_scratch.fnPath());
  EXPECT_GE(stored.size(), first.size());
  for (const auto& [index, bytes] : stored) EXPECT_EQ(bytes, fnPageBytes(static_cast<int>(index)));
  // No page files are left behind in the work folder.
  EXPECT_TRUE(fs::is_empty(m_work));

  // The next run finds the book in Dl.dat with its pages, restores the store
  // and fetches only what is missing.
  s_pStore->fnSetControl("{}");
  s_pStore->fnClearRecords();
  CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
  list.fnSetRulesSource(fnRules());
  ASSERT_EQ(list.fnGetDisplayData().size(), 1u);
  EXPECT_EQ(A(list.fnGetDisplayData()[0].m_strBookId), "book8");
  auto* book = list.fnGetBookData(u"book8");
  EXPECT_EQ(book->fnGetPageCount(), 8);
  EXPECT_EQ(A(book->fnGetPageUrl()), fnUrlBase());
  book->fnContinue();
  ASSERT_TRUE(fnWaitUntil([&] { return book->fnIsFinished(); }));
  EXPECT_EQ(fnPagesAsked().size(), 8 - stored.size());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fnMemText(book->fnGetPageData(i)), fnPageBytes(i)) << i;
}

TEST_F(PageDownloadTest, RemovingABookWhileItDownloadsWritesItsStore) {
  // The second page is held at the server: it is in transfer when the book goes.
  s_pStore->fnSetControl(R"({"hold": ["P0002.tmb"]})");
  CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
  list.fnSetRulesSource(fnRules());
  auto* book = list.fnGetBookData(u"book8");
  book->fnSetPageUrl(U(fnUrlBase()));
  book->fnInitPages(8);
  book->fnContinue();
  ASSERT_TRUE(fnWaitUntil([&] { return book->fnGetPageState(0) == 1 && fnPagesAsked().size() == 2; }));
  const auto serial = static_cast<intptr_t>(book->fnGetSerial());
  list.fnRemoveBook(u"book8");
  EXPECT_EQ(list.fnFindBook(u"book8"), nullptr);
  // A message still on its way names nothing now.
  EXPECT_EQ(list.fnFromMessage(serial), nullptr);
  EXPECT_FALSE(fnReadStoreWithPython(m_data / "book8.tmp", m_scratch.fnPath()).empty());
}

// ---------------------------------------------------------------------------
// Dl.dat

class DownloadListTest : public PageStoreTest {
 protected:
  // Writes Dl.dat with python: archive texts (0xFF 0xFFFE marker, length,
  // UTF-16LE), little-endian numbers.
  void fnWriteDlDat(const std::string& header, uint32_t version, const std::string& books) {
    const std::string script =
        "import struct,sys\n"
        "def s(t):\n"
        "  u=t.encode('utf-16-le'); n=len(u)//2\n"
        "  return b'\\xff\\xfe\\xff'+(bytes([n]) if n<255 else b'\\xff'+struct.pack('<H',n))+u\n"
        "hdr,ver=sys.argv[2],int(sys.argv[3]); books=eval(sys.argv[4])\n"
        "b=s(hdr)+struct.pack('<II',ver,len(books))\n"
        "for bk in books:\n"
        "  b+=s(bk[0])+struct.pack('<d',bk[1])\n"
        "  if ver>=0x10001: b+=struct.pack('<I',bk[2])+s(bk[3])\n"
        "  if ver>=0x20001: b+=s(bk[4])\n"
        "open(sys.argv[1],'wb').write(b)\n";
    ASSERT_EQ(fnRunProgram({"python3", "-c", script, (m_data / "Dl.dat").string(), header, std::to_string(version),
                            books}),
              0);
  }
  CqPosted m_posted;
};

TEST_F(DownloadListTest, ReadsEveryVersionWrittenByAnotherTool) {
  fnWriteDlDat("TamsoViewer", 0x20001, "[('A1', 25.0, 4, 'https://p/a1/', 'x|y|z|w'), ('A2', 0.0, 2, 'https://p/a2/', '')]");
  {
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    auto display = list.fnGetDisplayData();
    ASSERT_EQ(display.size(), 2u);
    EXPECT_EQ(A(display[0].m_strBookId), "A1");
    EXPECT_DOUBLE_EQ(display[0].m_dblPercent, 25.0);
    auto* a1 = list.fnFindBook(u"A1");
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->fnGetPageCount(), 4);
    EXPECT_EQ(A(a1->fnGetPageFileUrl(2)), "https://p/a1/z.tmb");
    EXPECT_EQ(A(list.fnFindBook(u"A2")->fnGetPageFileUrl(1)), "https://p/a2/P0002.tmb");
  }
  fnWriteDlDat("TamsoViewer", 0x10001, "[('B1', 50.0, 3, 'https://p/b1/')]");
  {
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    EXPECT_EQ(list.fnFindBook(u"B1")->fnGetPageCount(), 3);
  }
  fnWriteDlDat("TamsoViewer", 1, "[('C1', 10.0)]");
  {
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    ASSERT_NE(list.fnFindBook(u"C1"), nullptr);
    EXPECT_EQ(list.fnFindBook(u"C1")->fnGetPageCount(), 0);
    EXPECT_DOUBLE_EQ(list.fnGetDisplayData().at(0).m_dblPercent, 10.0);
  }
}

TEST_F(DownloadListTest, AListReadAndWrittenBackUnusedKeepsItsBytes) {
  // Long and short lists, ASCII and not, a book without a list.
  std::string longList;
  for (int p = 1; p <= 600; ++p) longList += (p > 1 ? "|" : "") + std::to_string(100000 + p);
  fnWriteDlDat("TamsoViewer", 0x20001,
               "[('A1', 0.0, 600, 'https://p/a1/', '" + longList +
                   "'), ('A2', 0.0, 3, 'https://p/a2/', '\\u5c01\\u9762|p\\u00e9ge|c'), "
                   "('A3', 0.0, 2, 'https://p/a3/', '')]");
  const std::string before = fnReadTestFile(m_data / "Dl.dat");
  {
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    EXPECT_TRUE(list.fnFindBook(u"A2")->fnGetPageName(0) == u"\u5c01\u9762");
    EXPECT_EQ(A(list.fnFindBook(u"A1")->fnGetPageName(599)), "100600");
  }
  EXPECT_EQ(fnReadTestFile(m_data / "Dl.dat"), before);
}

TEST_F(DownloadListTest, ForeignDamagedOrHostileListsLoadNothingHarmful) {
  struct Case {
    const char* name;
    std::string header;
    uint32_t version;
    std::string books;
    size_t loaded;
  };
  const Case cases[] = {
      {"foreign header", "OtherViewer", 0x20001, "[('A1', 1.0, 1, 'u', 'n')]", 0},
      {"unknown version", "TamsoViewer", 0x30001, "[('A1', 1.0, 1, 'u', 'n')]", 0},
      {"id leaving the folder", "TamsoViewer", 0x20001, "[('../x', 1.0, 1, 'u', 'n'), ('A2', 1.0, 1, 'u', 'n')]", 1},
      {"impossible page count", "TamsoViewer", 0x20001, "[('A1', 1.0, 4000000000, 'u', 'n')]", 0},
  };
  for (const auto& c : cases) {
    fnWriteDlDat(c.header, c.version, c.books);
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    EXPECT_EQ(list.fnGetDisplayData().size(), c.loaded) << c.name;
    EXPECT_EQ(list.fnGetBookCount(), c.loaded) << c.name;
  }
  // Cut short: what came before the cut stays.
  fnWriteDlDat("TamsoViewer", 0x20001, "[('A1', 1.0, 1, 'u', 'n'), ('A2', 2.0, 1, 'u', 'n')]");
  const std::string whole = fnReadTestFile(m_data / "Dl.dat");
  fnWriteTestFile(m_data / "Dl.dat", whole.substr(0, whole.size() - 6));
  CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
  EXPECT_EQ(list.fnGetBookCount(), 1u);
}

TEST_F(DownloadListTest, ListsThatClaimMoreThanTheyHoldLoadWhatTheyHold) {
  // Counts and text lengths beyond the file are refused before anything is
  // made for them: the books before them load.
  auto fnEntry = [](CqArchive& ar, const std::u16string& id) {
    ar << id << 10.0 << uint32_t{4} << std::u16string(u"https://p/") << std::u16string(u"a|b|c|d");
  };
  // An archive text whose length says 0xFFFFFFFE units.
  const uint8_t hugeText[] = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::function<void(CqArchive&)> books;  // after the header and version
    size_t loaded;
  };
  const Case cases[] = {
      {"four billion books, two there",
       [&](CqArchive& ar) {
         ar << uint32_t{0xFFFFFFFF};
         fnEntry(ar, u"A1");
         fnEntry(ar, u"A2");
       },
       2},
      {"an id longer than the file",
       [&](CqArchive& ar) {
         ar << uint32_t{2};
         fnEntry(ar, u"A1");
         ar.fnWrite(hugeText, sizeof hugeText);
       },
       1},
      {"a page list longer than the file",
       [&](CqArchive& ar) {
         ar << uint32_t{2};
         fnEntry(ar, u"A1");
         ar << std::u16string(u"A2") << 0.0 << uint32_t{4} << std::u16string(u"https://p/");
         ar.fnWrite(hugeText, sizeof hugeText);
       },
       1},
  };
  for (const auto& c : cases) {
    CqMemFile file(4096);
    {
      CqArchive ar(file, CqArchive::store);
      ar << std::u16string(u"TamsoViewer") << CqSinglePageDownloadMngr::kDlDatVersion;
      c.books(ar);
      ar.fnClose();
    }
    ASSERT_TRUE(fnWriteFileAtomic(m_data / "Dl.dat", file.fnData())) << c.name;
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    EXPECT_EQ(list.fnGetBookCount(), c.loaded) << c.name;
    EXPECT_EQ(list.fnGetDisplayData().size(), c.loaded) << c.name;
    EXPECT_NE(list.fnFindBook(u"A1"), nullptr) << c.name;
  }
}

TEST_F(DownloadListTest, MemoryRunningOutWhileALoadMakesItsBooksFailsTheLoadAndKeepsTheBooksBefore) {
  // Each book is made as it is read; making one may run out of memory (a
  // long list on a small machine). The load then fails as for a damaged
  // list, and the program goes on.
  CqMemFile file(4096);
  {
    CqArchive ar(file, CqArchive::store);
    std::vector<CqDownloadListEntry> entries(3);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].m_strBookId = U("A" + std::to_string(i + 1));
    CqSinglePageDownloadMngr::fnWriteDownloadList(ar, entries);
    ar.fnClose();
  }
  file.fnSeekToBegin();
  CqArchive ar(file, CqArchive::load);
  std::vector<std::string> made;
  bool complete = true;
  const bool ours = CqSinglePageDownloadMngr::fnReadDownloadList(
      ar,
      [&made](CqDownloadListEntry&& entry) {
        if (made.size() == 1) throw std::bad_alloc();
        made.push_back(A(entry.m_strBookId));
      },
      complete);
  EXPECT_TRUE(ours);
  EXPECT_FALSE(complete);
  EXPECT_EQ(made, std::vector<std::string>{"A1"});
}

TEST_F(DownloadListTest, WritesOnlyUnfinishedBooksAndReadsThemBack) {
  {
    CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
    auto* open = list.fnGetBookData(u"Open");
    open->fnSetPageUrl(u"https://p/open/");
    open->fnInitPages(4);
    open->fnSetPageList(u"a|b|c|d");
    fnWriteTestFile(open->fnGetPagePath(0), "FWS page");
    open->fnLoadDownloadedPage(open->fnGetPagePath(0));
    auto* done = list.fnGetBookData(u"Done");
    done->fnInitPages(1);
    fnWriteTestFile(done->fnGetPagePath(0), "FWS page");
    done->fnLoadDownloadedPage(done->fnGetPagePath(0));
    EXPECT_TRUE(list.fnGetBookData(u"Open")->fnIsStopped() == false);
    EXPECT_TRUE(done->fnIsStopped());  // selecting one book stops the others
  }
  // Read back by python: header, version, one book with its fields.
  const fs::path out = m_scratch / "dl.txt";
  ASSERT_EQ(fnRunProgram({"python3", "-c",
                          "import struct,sys\n"
                          "b=open(sys.argv[1],'rb').read(); p=0\n"
                          "def s():\n"
                          "  global p\n"
                          "  assert b[p:p+3]==b'\\xff\\xfe\\xff'; n=b[p+3]; p+=4\n"
                          "  t=b[p:p+2*n].decode('utf-16-le'); p+=2*n; return t\n"
                          "h=s(); v,c=struct.unpack_from('<II',b,p); p+=8\n"
                          "r=[h,hex(v),str(c)]\n"
                          "for i in range(c):\n"
                          "  i=s(); d,=struct.unpack_from('<d',b,p); p+=8; n,=struct.unpack_from('<I',b,p); p+=4\n"
                          "  r+=[i,str(d),str(n),s(),s()]\n"
                          "assert p==len(b)\n"
                          "open(sys.argv[2],'w').write(' '.join(r))\n",
                          (m_data / "Dl.dat").string(), out.string()}),
            0);
  EXPECT_EQ(fnReadTestFile(out), "TamsoViewer 0x20001 1 Open 25.0 4 https://p/open/ a|b|c|d");
}

TEST_F(DownloadListTest, OpeningAFifthBookPrunesFinishedBooksThatFetchedNothing) {
  CqSinglePageDownloadMngr list(m_data, m_work, m_posted.fnPoster());
  // Four books: two finished by restoring their stores, two unfinished.
  for (const char* id : {"F1", "F2"}) fnWriteTestFile(m_data / (std::string(id) + ".tmp"), fnStoreRecord(0, "FWS p"));
  for (const char* id : {"F1", "F2", "D1", "U1"}) {
    auto* book = list.fnGetBookData(U(id));
    book->fnInitPages(1);
    book->fnRestoreAll();
  }
  EXPECT_EQ(list.fnGetBookCount(), 4u);
  // D1 started a download in this run (to a server that is down).
  auto* d1 = list.fnFindBook(u"D1");
  d1->fnSetPageUrl(U("http://127.0.0.1:" + std::to_string(fnFreeLoopbackPort()) + "/"));
  d1->fnAddPageDownload(0);
  EXPECT_TRUE(d1->fnHasPagesToSave());
  list.fnGetBookData(u"N1");
  // Three or fewer before: nothing was pruned then; now F1 and F2 go.
  EXPECT_EQ(list.fnFindBook(u"F1"), nullptr);
  EXPECT_EQ(list.fnFindBook(u"F2"), nullptr);
  EXPECT_NE(list.fnFindBook(u"U1"), nullptr);
  EXPECT_NE(list.fnFindBook(u"D1"), nullptr);
  EXPECT_NE(list.fnFindBook(u"N1"), nullptr);
  EXPECT_EQ(list.fnGetBookCount(), 3u);
}
