// The usage log: records kept in the catalogue's pending list and uploaded
// newest first, removed only when the service answers with a 2xx status.
#include <regex>

#include "ServiceFixture.h"

namespace {

constexpr char16_t kBook[] = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";

// "status otp record" lines of the fake's log.
struct CqReceived {
  std::string status, otp, record;
};
std::vector<CqReceived> fnReceived(const CqFakeBookstore& store) {
  std::vector<CqReceived> out;
  for (const auto& line : store.fnReceivedLogs()) {
    const auto a = line.find(' '), b = line.find(' ', a + 1);
    out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return out;
}

}  // namespace

class UsageLogTest : public ServiceTest {
 protected:
  std::vector<std::u16string> fnPending() { return m_pDlg->fnAppCatalogue().fnGetLogs(); }
};

TEST_F(UsageLogTest, RecordsBeforeSignInGoWithTheWordStartAndComeOffOnlyWhenTaken) {
  m_pDlg->fnGetLogServiceUrl();
  EXPECT_EQ(A(m_pDlg->m_strLogUrl), fnStore().fnUrl("/svc/LOG.aspx"));
  EXPECT_EQ(m_pDlg->m_strSessionToken, u"start");
  EXPECT_EQ(fnServicesAsked(), std::vector<std::string>{"entry:LOG@/GlobalAPIs/"});

  // Start and exit records wait; a book event is sent at once.
  m_pDlg->fnAddUsageLog(u"O", u"");
  m_pDlg->fnAddUsageLog(u"R", u"12");  // no book open: nothing
  ASSERT_EQ(fnPending().size(), 1u);
  EXPECT_TRUE(fnStore().fnReceivedLogs().empty());
  m_pDlg->m_strBookId = kBook;
  m_pDlg->m_strUserId = u"reader-042";
  m_pDlg->fnAddUsageLog(u"S", u"word;with;semicolons");
  auto received = fnReceived(fnStore());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, "200");
  EXPECT_EQ(received[0].otp, "start");
  const std::regex record(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d;reader-042;6F9619FF-8B86-D011-B42D-00C04FC964FF;S;)"
                          R"(word;with;semicolons;3\.1\.8)");
  EXPECT_TRUE(std::regex_match(received[0].record, record)) << received[0].record;
  ASSERT_EQ(fnPending().size(), 1u);
  EXPECT_TRUE(std::regex_match(A(fnPending()[0]), std::regex(R"(.{19};;;O;;3\.1\.8)"))) << A(fnPending()[0]);

  // A refused upload keeps the record; the next accepted one takes it.
  fnStore().fnSetControl("{\"log_status\": 500}");
  m_pDlg->fnUploadLog();
  EXPECT_EQ(fnPending().size(), 1u);
  fnStore().fnSetControl("{\"log_status\": 204}");
  m_pDlg->fnUploadLog();
  EXPECT_TRUE(fnPending().empty());
  received = fnReceived(fnStore());
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].status, "500");
  EXPECT_EQ(received[2].status, "204");
  EXPECT_EQ(received[2].record, received[1].record);
  m_pDlg->fnUploadLog();  // nothing left: nothing sent
  EXPECT_EQ(fnReceived(fnStore()).size(), 3u);
}

TEST_F(UsageLogTest, PendingRecordsGoNewestFirstOnePerCall) {
  m_pDlg->fnGetLogServiceUrl();
  m_pDlg->m_strSessionToken = u"SESSION-1&x=y";
  for (const char16_t* detail : {u"first", u"second", u"third"}) m_pDlg->fnAppCatalogue().fnPushLog(detail);
  for (const char* expected : {"third", "second", "first"}) {
    m_pDlg->fnUploadLog();
    const auto received = fnReceived(fnStore());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().record, expected);
    // The session goes URL-encoded: it cannot add parameters.
    EXPECT_EQ(received.back().otp, "SESSION-1&x=y");
  }
  EXPECT_TRUE(fnPending().empty());
}

TEST_F(UsageLogTest, NothingIsRecordedWithTheSwitchOffAndNothingLostWithoutAService) {
  m_pDlg->m_bUsageLog = 0;
  m_pDlg->m_strBookId = kBook;
  for (const char16_t* code : {u"O", u"X", u"R", u"M", u"S"}) m_pDlg->fnAddUsageLog(code, u"1");
  EXPECT_TRUE(fnPending().empty());

  // No log address (the lookup failed) or no answer: the record stays.
  m_pDlg->m_bUsageLog = 1;
  fnStore().fnSetControl("{\"broken\": {\"entry:LOG\": \"close\"}}");
  m_pDlg->fnGetLogServiceUrl();
  EXPECT_EQ(m_pDlg->m_strLogUrl, u"");
  m_pDlg->fnAddUsageLog(u"M", u"5");
  EXPECT_EQ(fnPending().size(), 1u);
  fnStore().fnSetControl("{\"broken\": {\"LOG\": \"close\"}}");
  m_pDlg->fnGetLogServiceUrl();
  m_pDlg->fnUploadLog();
  EXPECT_EQ(fnPending().size(), 1u);
  EXPECT_TRUE(fnTakeMessages().empty());
}
