// The open book's services against the fake bookstore: the keep-alive of its
// session, the page list of an online book, the dictionary with its results
// file for the reader movie, the pure helpers of the dictionary, and the
// institution's library.
#include <unistd.h>

#include <filesystem>

#include "ServiceFixture.h"
#include "Waiting.h"
#include "net/SinglePageDownloadBookData.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// The open book's id, used both in the dialog and as the book asked for in dictionary look-ups.
// The keep-alive record shows it unchanged.
constexpr char16_t kBook[] = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";

// A UTF-16LE file's text after its byte-order mark; "?" when it has none.
std::u16string fnReadUtf16File(const fs::path& path) {
  const std::string bytes = fnReadTestFile(path);
  // Fewer than two bytes, or no FF FE mark, gives "?". No expected text equals that, so a file in
  // another encoding fails visibly.
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return u"?";
  std::u16string text;
  // Two bytes make one unit, low byte first, and a last odd byte is dropped: bytes FF FE 42 00
  // give u"B".
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
  return text;
}

}  // namespace

class BookServices : public ServiceTest {
 protected:
  // The folders are set up before the temp path is set, and the dialog gets a known book, user and
  // session. Which sessions count as valid is decided per test by the fake store's control.
  void SetUp() override {
    ServiceTest::SetUp();
    theApp.fnSetupFolders();
    m_pDlg->fnSetTempPath();
    m_pDlg->m_strBookId = kBook;
    m_pDlg->m_strUserId = u"reader-042";
    m_pDlg->m_strSessionToken = u"SESSION-KNOWN";
  }
  // The Command.dat text after "command=".
  static std::u16string fnCommandText() {
    const std::u16string text = fnReadUtf16File(fs::path(theApp.fnGetFilePath(kFileCommand)));
    // rfind with position 0 tests only for the prefix. Without the prefix, the whole text comes
    // back behind a "?", so a mismatch shows what was there.
    return text.rfind(u"command=", 0) == 0 ? text.substr(8) : u"?" + text;
  }
};

TEST_F(BookServices, KeepAliveSendsTheSessionTheBookAndTheCodedUser) {
  // The store accepts only the sessions its control lists.
  fnStore().fnSetControl(R"({"sessions": ["SESSION-KNOWN"]})");
  EXPECT_TRUE(m_pDlg->fnKeepAlive());
  EXPECT_EQ(fnStore().fnRecords("keepalive"),
            std::vector<std::string>{"SESSION-KNOWN 6F9619FF-8B86-D011-B42D-00C04FC964FF reader-042"});
  // The user id never travels in the clear.
  for (const auto& line : fnStore().fnRequests()) EXPECT_EQ(line.find("reader-042"), std::string::npos) << line;

  // An expired session, an error of the service, or no service at all: false
  // and nothing shown.
  fnStore().fnSetControl("{}");
  EXPECT_FALSE(m_pDlg->fnKeepAlive());
  fnStore().fnSetControl(R"({"sessions": ["SESSION-KNOWN"], "broken": {"KEEPALIVE": "status500"}})");
  EXPECT_FALSE(m_pDlg->fnKeepAlive());
  fnStore().fnSetControl(R"({"entry_error": {"KEEPALIVE": "0003"}})");
  EXPECT_FALSE(m_pDlg->fnKeepAlive());
  fnWriteTestFile(fnGetAppProfilePath(), "[Service]\n");
  // Records are cleared after the profile loses its service address, so the empty list below
  // covers only this last call.
  fnStore().fnClearRecords();
  EXPECT_FALSE(m_pDlg->fnKeepAlive());
  EXPECT_TRUE(fnStore().fnRequests().empty());
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST_F(BookServices, KeepAliveAsksTheBooksBasesFirst) {
  fnStore().fnSetControl(R"({"sessions": ["SESSION-KNOWN"], "entry_down": ["/book1/"]})");
  m_pDlg->m_strPackageUrl1 = U(fnStore().fnUrl("/book1/"));
  m_pDlg->m_strPackageUrl2 = U(fnStore().fnUrl("/book2/"));
  EXPECT_TRUE(m_pDlg->fnKeepAlive());
  // /book1/ is down, so /book2/ gives the entry and the service itself is then called; the
  // built-in base is never tried.
  EXPECT_EQ(fnServicesAsked(),
            (std::vector<std::string>{"entry:KEEPALIVE@/book1/", "entry:KEEPALIVE@/book2/", "KEEPALIVE"}));
}

class PageList : public BookServices {
 protected:
  void SetUp() override {
    BookServices::SetUp();
    // Three pages of bookP in the fake store; the page store below is built over scratch folders
    // for data and downloads.
    fnStore().fnAddPage("bookP", "P0001.tmb", "page one");
    fnStore().fnAddPage("bookP", "P0002.tmb", "page two");
    fnStore().fnAddPage("bookP", "P0010.tmb", "page ten");
    m_pStore = std::make_unique<CqSinglePageDownloadBookData>(m_scratch.fnPath() / "data", u"bookP",
                                                              m_scratch.fnPath() / "dl", nullptr);
    m_pDlg->m_pPageStore = m_pStore.get();
    // The session stored for the open book is the one sent.
    m_pDlg->fnWriteIDInfo(u"reader-042", kBook);
    m_pDlg->fnWriteOTPInfo(u"SESSION-STORED", kBook);
    // A token unlike the stored one, so the test can see fnGetPage replace it with the stored
    // session.
    m_pDlg->m_strSessionToken = u"start";
  }
  void TearDown() override {
    // The dialog's pointer is cleared before the store is destroyed, so it never refers to a freed
    // object.
    m_pDlg->m_pPageStore = nullptr;
    m_pStore.reset();
    BookServices::TearDown();
  }
  std::unique_ptr<CqSinglePageDownloadBookData> m_pStore;
};

TEST_F(PageList, TheAnswerGivesThePageAddressBaseAndTheNames) {
  fnStore().fnSetControl(R"({"sessions": ["SESSION-STORED"]})");
  EXPECT_TRUE(m_pDlg->fnGetPage());
  EXPECT_EQ(A(m_pDlg->m_strGetPageAnswer), fnStore().fnPageUrlBase("bookP"));
  // The names come without their .tmb ending, joined by "|".
  EXPECT_EQ(m_pDlg->m_strGetPageAnswer2, u"P0001|P0002|P0010");
  EXPECT_EQ(m_pDlg->m_strSessionToken, u"SESSION-STORED");
  const auto requests = fnStore().fnRequests();
  ASSERT_FALSE(requests.empty());
  // The dash in the session travels percent-encoded as %2D. The book id sent is the page store's,
  // not the open book's.
  EXPECT_NE(requests.back().find("/svc/GETPAGE.aspx?otp=SESSION%2DSTORED&bookid=bookP"), std::string::npos)
      << requests.back();
}

TEST_F(PageList, ThePageStoresBasesAreAskedBeforeTheBuiltInOne) {
  fnStore().fnSetControl(R"({"sessions": ["SESSION-STORED"], "entry_down": ["/store1/", "/store2/"]})");
  m_pStore->fnSetServiceUrl(U(fnStore().fnUrl("/store1/")));
  m_pStore->fnSetServiceUrl2(U(fnStore().fnUrl("/store2/")));
  // The book's own bases are not the page store's.
  m_pDlg->m_strPackageUrl1 = U(fnStore().fnUrl("/book1/"));
  EXPECT_TRUE(m_pDlg->fnGetPage());
  // Both page-store bases are down, so the built-in /GlobalAPIs/ gives the entry, and the book's
  // /book1/ is never tried.
  EXPECT_EQ(fnServicesAsked(), (std::vector<std::string>{"entry:GETPAGE@/store1/", "entry:GETPAGE@/store2/",
                                                         "entry:GETPAGE@/GlobalAPIs/", "GETPAGE"}));
}

TEST_F(PageList, FailuresLeaveTheValuesAndOnlyEntryPointErrorsAreShown) {
  // Old values are set first so that any failure that overwrites them shows.
  m_pDlg->m_strGetPageAnswer = u"old base";
  m_pDlg->m_strGetPageAnswer2 = u"old list";
  struct Case {
    const char* control;
    bool shown;
  };
  // Only an error reported by the entry point itself reaches the user. An unknown session, a
  // service error code, a closed connection and an unreachable entry point fail silently.
  for (const Case& c : {Case{R"({})", false},  // the service does not know the session
                        Case{R"({"sessions": ["SESSION-STORED"], "error": {"GETPAGE": "9000"}})", false},
                        Case{R"({"sessions": ["SESSION-STORED"], "broken": {"GETPAGE": "close"}})", false},
                        Case{R"({"entry_error": {"GETPAGE": "0004"}})", true},
                        Case{R"({"entry_down": ["/GlobalAPIs/"]})", false}}) {
    fnStore().fnSetControl(c.control);
    EXPECT_FALSE(m_pDlg->fnGetPage()) << c.control;
    EXPECT_EQ(m_pDlg->m_strGetPageAnswer, u"old base") << c.control;
    EXPECT_EQ(m_pDlg->m_strGetPageAnswer2, u"old list") << c.control;
    const auto shown = fnTakeMessages();
    EXPECT_EQ(shown.size(), c.shown ? 1u : 0u) << c.control;
    if (c.shown && !shown.empty()) {
      // The shown text is the one fnSystemErrorText gives for the entry point's code.
      EXPECT_EQ(shown[0], fnSystemErrorText("0004"));
    }
  }
  // Without a page store nothing is asked.
  m_pDlg->m_pPageStore = nullptr;
  fnStore().fnClearRecords();
  EXPECT_FALSE(m_pDlg->fnGetPage());
  EXPECT_TRUE(fnStore().fnRequests().empty());
}

// ------------------------------------------------------------ dictionary

TEST_F(BookServices, ALookedUpWordReachesTheReaderAsAResultsFile) {
  ASSERT_TRUE(m_pDlg->fnGetDict(kBook, u"Book"));
  EXPECT_EQ(fnStore().fnRecords("dict"), std::vector<std::string>{"Book"});
  // The size the service gives, 420 by 380, lands in the dialog's fields and is also written into
  // the results file.
  EXPECT_EQ(m_pDlg->m_nDictWidth, 420);
  EXPECT_EQ(m_pDlg->m_nDictHeight, 380);
  const fs::path file(m_pDlg->m_strDictFile);
  // The results file has a ~qd name, the .xml ending, and lies in the folder that parent_path
  // gives for the temp path.
  EXPECT_EQ(file.parent_path(), fs::path(m_pDlg->m_strTempPath).parent_path());
  EXPECT_EQ(file.filename().string().substr(0, 3), "~qd");
  EXPECT_EQ(file.extension(), ".xml");
  // The file the temporary name made first is gone; only the ".xml" stays.
  fs::path plain = file;
  plain.replace_extension();
  EXPECT_FALSE(fs::exists(plain));
  const std::string origin = fnStore().fnUrl("");
  // The file is UTF-16 with its mark. Each result becomes an Item whose label is the word, two
  // spaces, a dash and the description, and whose Url is the entry's address on the store.
  EXPECT_EQ(A(fnReadUtf16File(file)),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Results><Width>420</Width><Height>380</Height>"
            "<Item  label='book  - a written work of pages bound together' Url='" +
                origin + "/dict/entry/book'></Item><Item  label='bookshelf  - a shelf for books' Url='" + origin +
                "/dict/entry/bookshelf'></Item></Results>");
  // Command.dat then names the results file for the reader movie.
  EXPECT_EQ(fnCommandText(), m_pDlg->m_strDictFile);
}

TEST_F(BookServices, TheWordTravelsEncodedAndATemplateWithoutItIsAskedUnchanged) {
  ASSERT_TRUE(m_pDlg->fnGetDict(kBook, u"read & write #1"));
  // Spaces, "&" and "#" reach the store intact, so the word was encoded in the request.
  EXPECT_EQ(fnStore().fnRecords("dict"), std::vector<std::string>{"read & write #1"});
  fnStore().fnClearRecords();
  fnStore().fnSetControl(R"({"dict_template": ")" + fnStore().fnUrl("/dict/search.aspx?q=read") + R"("})");
  ASSERT_TRUE(m_pDlg->fnGetDict(kBook, u"ignored"));
  // The template has no place for the word, so its address is asked unchanged and the store
  // records "read", not "ignored".
  EXPECT_EQ(fnStore().fnRecords("dict"), std::vector<std::string>{"read"});
}

TEST_F(BookServices, NoResultsStillGiveTheReaderAnEmptyFileAndTheDefaultSize) {
  fnStore().fnSetControl(R"({"dict_size": null})");
  m_pDlg->m_nDictWidth = 1, m_pDlg->m_nDictHeight = 2;
  ASSERT_TRUE(m_pDlg->fnGetDict(kBook, u"unknown"));
  // With no size in the answer, the dialog's 1 by 2 is replaced by the default 350 by 360.
  EXPECT_EQ(m_pDlg->m_nDictWidth, 350);
  EXPECT_EQ(m_pDlg->m_nDictHeight, 360);
  // The file holds only the UTF-16 mark, so the reader gets an empty list.
  EXPECT_EQ(fnReadTestFile(fs::path(m_pDlg->m_strDictFile)), "\xFF\xFE");
}

TEST_F(BookServices, ABookWithoutDictionaryOrAFailingServiceEndsTheLookUp) {
  struct Case {
    std::string control;
    bool shown;
  };
  const std::string book = A(kBook);
  for (const Case& c : {Case{R"({"no_dict": [")" + book + R"("]})", false},
                        Case{R"({"error": {"GETDICT": "9001"}})", false},
                        Case{R"({"broken": {"GETDICT": "garbage"}})", false},
                        // a search that gives nothing is no empty result
                        Case{R"({"dict_template": "https://127.0.0.1:1/nothing-here"})", false},
                        Case{R"({"entry_error": {"GETDICT": "9002"}})", true},
                        Case{R"({"entry_down": ["/GlobalAPIs/"]})", false}}) {
    fnStore().fnSetControl(c.control);
    fnStore().fnClearRecords();
    // Cleared first, so an empty name afterwards proves no results file was named.
    m_pDlg->m_strDictFile.clear();
    EXPECT_FALSE(m_pDlg->fnGetDict(kBook, u"book")) << c.control;
    EXPECT_TRUE(m_pDlg->m_strDictFile.empty()) << c.control;
    EXPECT_TRUE(fnStore().fnRecords("dict").empty()) << c.control;
    // As with the page list, only the entry point's own error is shown.
    EXPECT_EQ(fnTakeMessages().size(), c.shown ? 1u : 0u) << c.control;
  }
}

TEST(DictionaryText, TagValues) {
  struct Case {
    std::u16string text, tag;
    size_t position;
    std::u16string value;
  };
  // The expected values fit a search for the tag twice. The value runs from after the first match
  // to two characters before the second, and the result is the index just past the second:
  // 3+5+25+6 = 39 in the first case. With one match or none, it returns 0 and leaves the value
  // alone.
  const Case cases[] = {
      {u"<a><Url>http://x/?q={searchTerms}</Url></a>", u"Url>", 39, u"http://x/?q={searchTerms}"},
      {u"<Width>420</Width><Width>9</Width>", u"Width>", 18, u"420"},
      {u"<Url>only one", u"Url>", 0, u"unchanged"},
      {u"nothing", u"Url>", 0, u"unchanged"},
      {u"Url>Url>", u"Url>", 8, u""},  // closer than "</": empty, never a negative length
      {u"<Url></Url>", u"Url>", 11, u""},
  };
  for (const auto& c : cases) {
    std::u16string value = u"unchanged";
    EXPECT_EQ(CqTamsoViewerDlg::fnGetTagValue(c.text, value, c.tag), c.position) << fnUtf16ToUtf8(c.text);
    EXPECT_EQ(value, c.value) << fnUtf16ToUtf8(c.text);
  }
}

TEST(DictionaryText, ResultsBecomeItemsWithLabelAndAddress) {
  // The Dictionary element and the DictionaryResults wrapper go. Each Item's Entry, Description
  // and Url become one Item with label and Url attributes.
  EXPECT_EQ(CqTamsoViewerDlg::fnBuildDictionaryXml(
                u"<R><Dictionary>Name</Dictionary><DictionaryResults><Item><Entry>w</Entry><Description>d</Description>"
                u"<Url>u</Url></Item></DictionaryResults></R>"),
            u"<R><Item  label='w  - d' Url='u'></Item></R>");
  // No items give an empty string, whether the results element is empty or holds an empty Item.
  EXPECT_EQ(CqTamsoViewerDlg::fnBuildDictionaryXml(u"<Dictionary>N</Dictionary><DictionaryResults />"), u"");
  EXPECT_EQ(CqTamsoViewerDlg::fnBuildDictionaryXml(u"<DictionaryResults><Item/></DictionaryResults>"), u"");
  // Tags in the wrong order are no Dictionary element, so the text comes back unchanged.
  EXPECT_EQ(CqTamsoViewerDlg::fnBuildDictionaryXml(u"</Dictionary>x<Dictionary>"), u"</Dictionary>x<Dictionary>");
}

// --------------------------------------------------- institution's library

class InstitutionLibrary : public BookServices {
 protected:
  void SetUp() override {
    BookServices::SetUp();
    // The opener records what it is given.
    m_opened = m_scratch.fnPath() / "opened.txt";
    const fs::path opener = m_scratch.fnPath() / "opener.sh";
    // The opener script appends its first argument as one line to opened.txt.
    fnWriteTestFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_opened.string() + "'\n");
    // owner_all makes the script executable by the test's user.
    fs::permissions(opener, fs::perms::owner_all);
    setenv("TAMSO_OPEN_COMMAND", opener.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    BookServices::TearDown();
  }
  // What the opener was given, once it has run (the program does not wait
  // for it); each run adds its line with one write.
  std::string fnOpened() {
    EXPECT_TRUE(fnWaitUntil([&] { return fs::exists(m_opened) && !fnReadTestFile(m_opened).empty(); }));
    // After a timed-out wait, a missing file gives an empty string.
    return fs::exists(m_opened) ? fnReadTestFile(m_opened) : "";
  }
  fs::path m_opened;
};

TEST_F(InstitutionLibrary, TheAddressIsOpenedUpToItsPage) {
  m_pDlg->fnOpenInstitutionLibrary();
  // With the store's default answer, the address, which ends in its Home.aspx page, is opened as
  // given on one line. The last request asked with id=2.
  EXPECT_EQ(fnOpened(), fnStore().fnUrl("/library/Home.aspx") + "\n");
  EXPECT_NE(fnStore().fnRequests().back().find("/GlobalAPIs/InstitutionLibraryAsk.aspx?id=2"), std::string::npos);
  EXPECT_TRUE(fnTakeMessages().empty());
}

TEST_F(InstitutionLibrary, AnAddressEndingWithItsPageStaysWhole) {
  fnStore().fnSetControl(R"({"library_answer": "220 OK https://library.example/Inst/Main.aspx"})");
  m_pDlg->fnOpenInstitutionLibrary();
  EXPECT_EQ(fnOpened(), "https://library.example/Inst/Main.aspx\n");
}

TEST_F(InstitutionLibrary, OtherAnswersAreShownAndOpenNothing) {
  struct Case {
    const char* control;
    const char* shown;  // null: nothing shown
  };
  // Only a 220 answer with a web address opens anything. Other codes and a closed connection show
  // "Connection error" followed by the answer, if any, while a non-web or missing address shows
  // nothing.
  for (const Case& c : {Case{R"({"library_answer": "ERROR 9000 no library"})", "Connection errorERROR 9000 no library"},
                        Case{R"({"library_answer": "221 OK https://x.example/a.aspx"})",
                             "Connection error221 OK https://x.example/a.aspx"},
                        Case{R"({"broken": {"LIBRARY": "close"}})", "Connection error"},
                        // Not a web page: the desktop would run it.
                        Case{R"({"library_answer": "220 OK file:///bin/sh"})", nullptr},
                        Case{R"({"library_answer": "220 OK"})", nullptr}}) {
    fnStore().fnSetControl(c.control);
    m_pDlg->fnOpenInstitutionLibrary();
    const auto shown = fnTakeMessages();
    if (c.shown) {
      EXPECT_EQ(shown, std::vector<std::string>{c.shown}) << c.control;
    } else {
      EXPECT_TRUE(shown.empty()) << c.control;
    }
  }
  // An answer that opens its page last: what the opener was given is that
  // page alone.
  fnStore().fnSetControl(R"({"library_answer": "220 OK https://library.example/Inst/Main.aspx"})");
  // Earlier cases opened nothing, so the file's only line is this page.
  m_pDlg->fnOpenInstitutionLibrary();
  EXPECT_EQ(fnOpened(), "https://library.example/Inst/Main.aspx\n");
}
