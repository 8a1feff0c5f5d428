// An online book (header 0x50001, eight pages made by the store's packager)
// whose page server answers badly, played through the driver: page 3 (the
// fourth file) trickles, never ends, is too large, is sent to another host,
// is an error page, breaks off or fails, or the whole server is gone or
// silent. Whatever it does, the session answers every line, the other pages
// come, the bad page is tried three times and never stored, and the
// program ends when asked, keeping the pages it fetched.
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
  // The store's control for the page (ADDRESS and AWAY stand for the page's
  // address and the same page on another host).
  const char* m_pControl;
};

// Named in a test's report by its name.
void PrintTo(const CqBadAnswer& answer, std::ostream* out) { *out << answer.m_pName; }

class OneBadPage : public HostilePages, public ::testing::WithParamInterface<CqBadAnswer> {};

TEST_P(OneBadPage, IsTriedThreeTimesWhileTheOthersComeAndIsNeverStored) {
  std::string control = GetParam().m_pControl;
  const std::string path = "/pages/" + kBook + "/P0004.tmb";
  for (const auto& [word, address] : {std::pair<std::string, std::string>{"ADDRESS", s_pStore->fnUrl(path)},
                                      {"AWAY", "https://localhost:" + std::to_string(s_pStore->m_nPort) + path}})
    if (const size_t at = control.find(word); at != std::string::npos) control.replace(at, word.size(), address);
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
                      CqBadAnswer{"RedirectToAnotherHost", R"("redirects": {"ADDRESS": "AWAY"})"},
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
