// An online book (header 0x50001, eight pages made by the store's packager)
// whose page server answers badly, played through the driver: page 3 (the
// fourth file) trickles, never ends, is too large, is sent to another host,
// is an error page, breaks off or fails, or the whole server is gone or
// silent. Whatever it does, the session answers every line, the other pages
// come, the bad page is tried three times and never stored, and the
// program ends when asked, keeping the pages it fetched.
//
// The page server is the one the service's page list names: the service
// itself, or a file server of its own on another host and port, over HTTPS
// or HTTP, which no setting has to name; it may not send a page on to
// another server, nor an HTTPS page to HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "OnlineBookFixture.h"
#include "PageStoreFile.h"
#include "TestPeers.h"
#include "library/BookHeader.h"
#include "platform/Profile.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(TAMSO_TEST_DATA) / "pages";
constexpr const char* kSessions = R"("sessions": ["SESSION-STORED"], "version": "3.1.8")";

class HostilePages : public CqOnlineBookTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fnUseBookstore("{" + std::string(kSessions) + "}"));
    fnPackage(kBookVersion50001, 8);
    fnStoreSignIn();
  }

  // The profile's service section with further lines (a page bound, a host).
  void fnSettings(const std::string& lines) {
    fnWriteTestFile(fnGetAppProfilePath(), s_pStore->fnProfileSection() + lines);
  }
  // The store's control with the sessions it knows.
  void fnControl(const std::string& more) { s_pStore->fnSetControl("{" + std::string(kSessions) + ", " + more + "}"); }

  // The page files the page server was asked for, in order ("P0004"...),
  // whatever host the request named.
  static std::vector<std::string> fnPagesAsked() {
    std::vector<std::string> pages;
    for (const auto& line : s_pStore->fnRequests()) {
      const size_t at = line.find("/pages/");
      if (at != std::string::npos) pages.push_back(line.substr(line.rfind('/') + 1, 5));
    }
    return pages;
  }
  // The book's page store as python reads it, once the program has ended.
  std::map<uint32_t, std::string> fnStored() const {
    return fnReadStoreWithPython(fnShelf() / (kBook + ".tmp"), m_scratch.fnPath());
  }
  // Every page of the book but `missing` is stored as the packager made it.
  void fnExpectStoredBut(int missing) const {
    const auto stored = fnStored();
    for (int i = 0; i < 8; ++i) {
      if (i == missing) {
        EXPECT_EQ(stored.count(static_cast<uint32_t>(i)), 0u) << i;
      } else {
        ASSERT_EQ(stored.count(static_cast<uint32_t>(i)), 1u) << i;
        EXPECT_EQ(stored.at(static_cast<uint32_t>(i)), CqFakeBookstore::fnPackagedPage(i)) << i;
      }
    }
  }
};

}  // namespace

// Answers of page 3 that fail its transfer at once. They share one
// transcript: the session answers, pages 4 to 7 come while page 3 waits out
// its pause, and page 3 is given up after its third attempt.
struct CqBadAnswer {
  const char* m_pName;
  // The store's control for the page. Page bases stand in braces: {service}
  // the service's own (the page list's unless "page_base" names another),
  // {https} and {http} its page servers; each also under the other name of
  // its server ({service-by-name}: localhost, {https-by-ip} and
  // {http-by-ip}: 127.0.0.1), which reaches the same files.
  const char* m_pControl;
};

// Named in a test's report by its name.
void PrintTo(const CqBadAnswer& answer, std::ostream* out) { *out << answer.m_pName; }

class OneBadPage : public HostilePages, public ::testing::WithParamInterface<CqBadAnswer> {};

TEST_P(OneBadPage, IsTriedThreeTimesWhileTheOthersComeAndIsNeverStored) {
  std::string control = GetParam().m_pControl;
  const std::string serviceByName = "https://localhost:" + std::to_string(s_pStore->m_nPort) + "/pages/" + kBook + "/";
  const std::pair<std::string, std::string> bases[] = {
      {"{service}", s_pStore->fnPageUrlBase(kBook)},
      {"{service-by-name}", serviceByName},
      {"{https}", s_pStore->fnPageServerBase(kBook, true)},
      {"{https-by-ip}", s_pStore->fnPageServerBase(kBook, true, "127.0.0.1")},
      {"{http}", s_pStore->fnPageServerBase(kBook, false)},
      {"{http-by-ip}", s_pStore->fnPageServerBase(kBook, false, "127.0.0.1")}};
  for (const auto& [word, base] : bases)
    for (size_t at; (at = control.find(word)) != std::string::npos;) control.replace(at, word.size(), base);
  // A page is a few kilobytes: a megabyte is far above it.
  fnSettings("PageMaxBytes=1048576\n");
  fnControl(control);
  ASSERT_NO_FATAL_FAILURE(fnRunScriptIn(kData, "one-bad-page"));
  // Pages 0 to 2, page 3, then 4 to 7 while it waits, then page 3 twice
  // more; a redirect's target was never asked.
  EXPECT_EQ(fnPagesAsked(), (std::vector<std::string>{"P0001", "P0002", "P0003", "P0004", "P0005", "P0006", "P0007",
                                                      "P0008", "P0004", "P0004"}));
  fnExpectStoredBut(3);
}

INSTANTIATE_TEST_SUITE_P(
    HostilePages, OneBadPage,
    ::testing::Values(CqBadAnswer{"BodyThatNeverEnds", R"("unsized": ["P0004.tmb"])"},
                      CqBadAnswer{"TwoGigabytes", R"("huge": {"P0004.tmb": 2147483648})"},
                      CqBadAnswer{"RedirectToAnotherHost",
                                  R"("redirects": {"{service}P0004.tmb": "{service-by-name}P0004.tmb"})"},
                      // From a page server of the service's own, which the
                      // page list names and no setting does.
                      CqBadAnswer{"RedirectFromItsPageServerToAnotherHost",
                                  R"("page_base": "{https}",)"
                                  R"( "redirects": {"{https}P0004.tmb": "{https-by-ip}P0004.tmb"})"},
                      CqBadAnswer{"RedirectFromItsPageServerToAnotherPort",
                                  R"("page_base": "{https}",)"
                                  R"( "redirects": {"{https}P0004.tmb": "{service-by-name}P0004.tmb"})"},
                      CqBadAnswer{"RedirectFromAnHttpsPageServerToHttp",
                                  R"("page_base": "{https}", "redirects": {"{https}P0004.tmb": "{http}P0004.tmb"})"},
                      CqBadAnswer{"RedirectFromAnHttpPageServerToAnotherHost",
                                  R"("page_base": "{http}",)"
                                  R"( "redirects": {"{http}P0004.tmb": "{http-by-ip}P0004.tmb"})"},
                      CqBadAnswer{"ErrorPageInPlaceOfTheMovie",
                                  R"("page_body": {"P0004.tmb": "<html><body>Not found</body></html>"})"},
                      CqBadAnswer{"BodyCutShort", R"("broken": {"P0004.tmb": "truncate"})"},
                      CqBadAnswer{"ConnectionReset", R"("broken": {"P0004.tmb": "close"})"},
                      CqBadAnswer{"ServerError", R"("page_fail": {"P0004.tmb": -1})"}),
    [](const ::testing::TestParamInfo<CqBadAnswer>& info) { return std::string(info.param.m_pName); });

TEST_F(HostilePages, APageThatTricklesIsDroppedAtItsDeadlineAndTheProgramEndsWhileItTrickles) {
  // A byte every ten seconds never reaches the wait for data: the page's
  // deadline (a minute of the program's clock) ends each attempt, and the
  // others come meanwhile. The program ends while the second attempt
  // trickles.
  fnControl(R"("trickle": {"P0004.tmb": 10})");
  ASSERT_NO_FATAL_FAILURE(fnRunScriptIn(kData, "trickling-page"));
  // The other pages in their order: the ones asked for (5, 6), then those
  // after them, then 4. (Whether page 3's request reached the server before
  // the clock passed its deadline, a minute of the test clock in no time,
  // is the machine's; the store's tests count its attempts.)
  std::vector<std::string> others = fnPagesAsked();
  const auto trickled = std::erase(others, "P0004");
  EXPECT_EQ(others, (std::vector<std::string>{"P0001", "P0002", "P0003", "P0006", "P0007", "P0008", "P0005"}));
  EXPECT_LE(trickled, 2u);
  fnExpectStoredBut(3);
}

TEST_F(HostilePages, APageServerThatIsGoneHoldsNeitherTheSessionNorItsEnd) {
  // Nothing listens at the page server's address: every page fails at once.
  const std::string host = "127.0.0.1:" + std::to_string(fnFreeLoopbackPort());
  fnSettings("AllowedHosts=" + host + "\n");
  fnControl("\"page_base\": \"https://" + host + "/pages/" + kBook + "/\"");
  ASSERT_NO_FATAL_FAILURE(fnRunScriptIn(kData, "server-gone"));
  EXPECT_TRUE(fnStored().empty());
}

TEST_F(HostilePages, APageServerThatNeverAnswersHoldsNeitherTheSessionNorItsEnd) {
  // The page server takes the connection and says nothing: each page ends
  // at its deadline, and the program ends while one waits.
  CqSilentServer silent;
  ASSERT_NE(silent.m_nPort, 0);
  const std::string host = "127.0.0.1:" + std::to_string(silent.m_nPort);
  fnSettings("AllowedHosts=" + host + "\n");
  fnControl("\"page_base\": \"https://" + host + "/pages/" + kBook + "/\"");
  ASSERT_NO_FATAL_FAILURE(fnRunScriptIn(kData, "server-gone"));
  EXPECT_TRUE(fnStored().empty());
}

// ------------------------------------- page files on a server of their own

namespace {

// Where the book's page list comes from and which page server it names.
struct CqPageServer {
  const char* m_pName;
  bool m_bHttps;
  // The page base is the one Dl.dat kept from an earlier run; the service
  // gives no page list in this one.
  bool m_bFromDownloadList;
};

void PrintTo(const CqPageServer& server, std::ostream* out) { *out << server.m_pName; }

class PagesOnTheirOwnServer : public HostilePages, public ::testing::WithParamInterface<CqPageServer> {};

}  // namespace

TEST_P(PagesOnTheirOwnServer, EveryPageComesFromThePageServerTheServiceNamedWithNoSetting) {
  const CqPageServer& server = GetParam();
  // Another host ("localhost" beside the service's "127.0.0.1") and port,
  // named by no setting.
  const std::string base = s_pStore->fnPageServerBase(kBook, server.m_bHttps);
  if (server.m_bFromDownloadList) {
    ASSERT_NO_FATAL_FAILURE(fnKnownPageServer(*s_pStore, 8, kBook, base));
    fnControl(R"("error": {"GETPAGE": "9000"})");
  } else {
    fnControl("\"page_base\": \"" + base + "\"");
  }
  ASSERT_NO_FATAL_FAILURE(fnRunScriptIn(kData, "every-page"));
  // Each page asked once, in order, at the page server; none elsewhere.
  std::vector<std::string> pages, expected;
  for (const auto& line : s_pStore->fnServed())
    if (line.find("/pages/") != std::string::npos) pages.push_back(line);
  for (int i = 1; i <= 8; ++i) expected.push_back("GET " + base + "P000" + std::to_string(i) + ".tmb");
  EXPECT_EQ(pages, expected);
  fnExpectStoredBut(-1);  // every page, as the packager made it
}

INSTANTIATE_TEST_SUITE_P(HostilePages, PagesOnTheirOwnServer,
                         ::testing::Values(CqPageServer{"Https", true, false}, CqPageServer{"Http", false, false},
                                           CqPageServer{"HttpsKeptInTheDownloadList", true, true},
                                           CqPageServer{"HttpKeptInTheDownloadList", false, true}),
                         [](const ::testing::TestParamInfo<CqPageServer>& info) {
                           return std::string(info.param.m_pName);
                         });
