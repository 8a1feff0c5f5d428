// The coding of parameters and answers, checked against the openssl command.
#include <regex>

#include "ServiceFixture.h"
#include "ViewerBoxes.h"
#include "net/ServiceRequest.h"

namespace fs = std::filesystem;

namespace {

// Converts Base64 to lowercase hex; for example, "QUJD" gives the bytes 41 42 43 and so "414243".
// Decoding stops at the first character outside the alphabet, so '=' padding ends it, and leftover
// bits short of a byte are dropped.
std::string fnHex(const std::string& base64) {
  std::string out;
  std::vector<uint8_t> bytes;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : base64) {
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) break;
    // Older bits shift out of the top of buffer. Only the eight bits just above the leftover count
    // are ever taken, so losing the older ones changes no output byte.
    buffer = buffer << 6 | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  static const char* digits = "0123456789abcdef";
  for (const uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// AES-256-CBC with the test key through openssl enc, no padding.
std::string fnOpenssl(const fs::path& folder, const std::string& input, bool decrypt, bool base64Io) {
  const fs::path in = folder / "in.bin", out = folder / "out.bin";
  fnWriteTestFile(in, input);
  // With -nopad, openssl takes only whole 16-byte blocks, so callers must fill the plaintext with
  // zeros first.
  std::vector<std::string> argv = {"openssl", "enc", "-aes-256-cbc", "-nopad", "-K", fnHex(CqFakeBookstore::kAesKey),
                                   "-iv", fnHex(CqFakeBookstore::kAesIv), "-in", in.string(), "-out", out.string()};
  if (decrypt) argv.push_back("-d");
  // With -a -A, openssl writes Base64 output when encrypting and reads Base64 input when
  // decrypting, all on one line.
  if (base64Io) argv.insert(argv.end(), {"-a", "-A"});
  EXPECT_EQ(fnRunProgram(argv), 0);
  return fnReadTestFile(out);
}

}  // namespace

class ServiceCodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fnWriteTestFile(fnGetAppProfilePath(), std::string("[Service]\nHost=127.0.0.1:1\nAesKey=") +
                                               CqFakeBookstore::kAesKey + "\nAesIV=" + CqFakeBookstore::kAesIv + "\n");
    fnClearShownMessageBoxes();
  }
  // A coded answer made by openssl from the plaintext (zero-filled).
  std::u16string fnCode(std::string plain) {
    // Rounds up to whole blocks: "abc##" (5 bytes) becomes 16, 16 bytes stay 16, and 17 become 32.
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    return fnUtf8ToUtf16(fnOpenssl(m_scratch / "x", plain, false, true));
  }
  CqScratchFolder m_scratch;
  CqViewerBoxes m_viewerBoxes;
  CqTamsoViewerDlg m_dlg;
};

TEST_F(ServiceCodingTest, ParametersAreZeroFilledWholeBlocksThatOpensslReadsBack) {
  // Empty text gives empty output, not one coded block.
  EXPECT_EQ(m_dlg.fnEncryptParam(u""), u"");
  // Sixteen bytes fill exactly one block with no extra padding block; seventeen bytes need two
  // blocks.
  struct Case {
    std::string text;
    size_t blocks;
  } cases[] = {{"a", 1}, {std::string(16, 'b'), 1}, {std::string(17, 'c'), 2}, {"2026/01/02;user;book;R;3;3.1.8", 2}};
  for (const auto& c : cases) {
    const std::u16string coded = m_dlg.fnEncryptParam(fnUtf8ToUtf16(c.text));
    // The Base64 length of n bytes is ceil(n / 3) * 4, so one block gives 24 characters and two
    // blocks give 44.
    EXPECT_EQ(coded.size(), (c.blocks * 16 + 2) / 3 * 4) << c.text;
    std::string expected = c.text;
    expected.resize(c.blocks * 16, '\0');
    EXPECT_EQ(fnOpenssl(m_scratch / "x", fnUtf16ToUtf8(coded), true, true), expected) << c.text;
  }
  // No key set: nothing is coded with a made-up one.
  fnWriteTestFile(fnGetAppProfilePath(), "[Service]\nHost=127.0.0.1:1\n");
  // Without AesKey, coding and decoding both return empty text.
  EXPECT_EQ(m_dlg.fnEncryptParam(u"abc"), u"");
  EXPECT_EQ(m_dlg.fnDecryptAnswer(fnCode("abc##")), u"");
}

TEST_F(ServiceCodingTest, UrlEncodingKeepsLettersAndDigitsOnly) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"abcXYZ019", u"abcXYZ019"},
      {u"a b", u"a+b"},
      {u"\t\n\v\f\r", u"+++++"},
      {u"-_.~", u"%2D%5F%2E%7E"},
      {u"a+b/c=d&e", u"a%2Bb%2Fc%3Dd%26e"},
      {u"\u00e9", u"%C3%A9"},
      {u"", u""},
  };
  // Only ASCII letters and digits stay as they are. A space and the other whitespace become '+',
  // and everything else is percent-coded per UTF-8 byte in uppercase hex, so é gives two escapes.
  for (const auto& [text, encoded] : cases) EXPECT_EQ(m_dlg.fnUrlEncode(text), encoded) << fnUtf16ToUtf8(text);
}

TEST_F(ServiceCodingTest, ValuesEndAtTheirLastMarkerAndPairsSplitAtTheFirst) {
  // The value ends before the last "##". With no marker the whole text comes back, and the zero
  // fill never appears in the result.
  EXPECT_EQ(m_dlg.fnDecryptAnswer(fnCode("https://h/svc/A.aspx##filler")), u"https://h/svc/A.aspx");
  EXPECT_EQ(m_dlg.fnDecryptAnswer(fnCode("one##two##rest")), u"one##two");
  EXPECT_EQ(m_dlg.fnDecryptAnswer(fnCode("no marker")), u"no marker");
  EXPECT_EQ(m_dlg.fnDecryptAnswer(u""), u"");

  // The first value ends at the first "##". The second runs to the last "$$", where "$$$" counts
  // as a marker at its first two dollars.
  struct Case {
    std::string plain, first, second;
  } pairs[] = {
      {"SESSION##MUTE$$filler", "SESSION", "MUTE"},
      {"a##b##c$$$x", "a", "b##c"},
      {"only$$", "only", ""},
      {"##second$$", "", "second"},
      {"x##y$$z$$tail", "x", "y$$z"},
  };
  for (const auto& c : pairs) {
    // Both outputs start as "old", so the test shows that each is overwritten, even with empty
    // text.
    std::u16string first = u"old", second = u"old";
    EXPECT_EQ(m_dlg.fnDecryptAnswerPair(fnCode(c.plain), first, second), fnUtf8ToUtf16(c.first)) << c.plain;
    EXPECT_EQ(first, fnUtf8ToUtf16(c.first)) << c.plain;
    EXPECT_EQ(second, fnUtf8ToUtf16(c.second)) << c.plain;
  }
  // A text that is not Base64 throughout decodes the groups before the bad
  // character; nothing valid gives nothing.
  const std::u16string good = fnCode(std::string(16, 'q') + "abc##");
  // Decoding stops after 24 characters, which give 18 bytes. Only the first whole 16-byte block is
  // deciphered, which gives the sixteen q's.
  EXPECT_EQ(m_dlg.fnDecryptAnswer(good.substr(0, 24) + u"!!!!" + good.substr(24)), fnUtf8ToUtf16(std::string(16, 'q')));
  EXPECT_EQ(m_dlg.fnDecryptAnswer(u"!!not base64!!"), u"");
}

TEST_F(ServiceCodingTest, ErrorAnswersShowTheFirstCodeOfTheTableTheyHold) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"ERROR 0003", fnSystemErrorText("0003")},
      {u"ERROR 0004", fnSystemErrorText("0004")},
      {u"ERROR 0005", fnSystemErrorText("0005")},
      {u"ERROR 0006",
       "A new version of Tamso Viewer is available now. \n Please re-start the Tamso Viewer to upgrade."},
      {u"ERROR 0007", fnSystemErrorText("0007")},
      {u"ERROR 9000", fnSystemErrorText("9000")},
      {u"ERROR 9001", fnSystemErrorText("9001")},
      {u"ERROR 9002", fnSystemErrorText("9002")},
      {u"ERROR 9003", fnSystemErrorText("9003")},
      {u"ERROR 9900", fnSystemErrorText("9900")},
      {u"ERROR 9003 after 0003", fnSystemErrorText("0003")},
      {u"ERROR 1234 unknown", "ERROR 1234 unknown"},
  };
  // Each answer must show exactly one box. The table's order, not the position in the answer,
  // picks the code, so "9003 after 0003" shows 0003. An answer with no known code is shown as it
  // is, and 0006 has its own text.
  for (const auto& [answer, message] : cases) {
    CqViewerBoxes::fnTake();
    m_dlg.fnShowServiceError(answer);
    const auto shown = CqViewerBoxes::fnTake();
    ASSERT_EQ(shown.size(), 1u) << fnUtf16ToUtf8(answer);
    EXPECT_EQ(fnUtf16ToUtf8(shown[0]), message);
  }
}

TEST_F(ServiceCodingTest, TimeTextsAndAnswerForms) {
  // The local time uses slashes, a space and colons; the timestamp uses underscores throughout.
  EXPECT_TRUE(std::regex_match(fnUtf16ToUtf8(fnGetLocalTimeText()),
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(fnUtf16ToUtf8(m_dlg.fnGetTimeStamp()), std::regex(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d)")));
  EXPECT_EQ(fnViewerVersionText(), u"3.1.8");

  // Success needs "220 OK" at the very start, with exactly that case.
  EXPECT_TRUE(fnIsServiceSuccess(u"220 OK abc"));
  EXPECT_FALSE(fnIsServiceSuccess(u"220 Ok abc"));
  EXPECT_FALSE(fnIsServiceSuccess(u" 220 OK"));
  // The payload is what follows "220 OK ". Without the trailing space the whole answer is
  // returned, and with only the space the payload is empty.
  EXPECT_EQ(fnServiceAnswerPayload(u"220 OK abc def"), u"abc def");
  EXPECT_EQ(fnServiceAnswerPayload(u"220 OK"), u"220 OK");
  EXPECT_EQ(fnServiceAnswerPayload(u"220 OK "), u"");
}

TEST_F(ServiceCodingTest, OnlyHttpsBasesOfTheServiceOrAllowedHostsAreUsed) {
  // AllowedHosts is comma-separated, and the blanks around each entry are ignored.
  fnWriteTestFile(fnGetAppProfilePath(),
                  "[Service]\nHost=Store.Example:8443\nAllowedHosts=cdn.example, books.example:444 \n");
  const CqServiceSettings settings = CqServiceSettings::fnLoad();
  // The built-in base keeps the host's case as written and adds https and the /GlobalAPIs/ path.
  EXPECT_EQ(settings.fnBuiltInBase(), u"https://Store.Example:8443/GlobalAPIs/");
  // Scheme and host match without regard to case, and the port must equal the entry's. An entry
  // without a port admits only the default port, so books.example needs :444. Addresses whose host
  // part carries '@' or a backslash, any scheme other than https, and the empty text are refused.
  const std::pair<std::u16string, bool> cases[] = {
      {u"https://store.example:8443/GlobalAPIs/", true},
      {u"HTTPS://STORE.EXAMPLE:8443/x", true},
      {u"https://cdn.example/api/", true},
      {u"https://books.example:444/", true},
      {u"https://books.example/", false},
      {u"http://store.example:8443/", false},
      {u"https://store.example/", false},
      {u"https://evil.example/", false},
      {u"https://cdn.example@evil.example/", false},
      {u"https://evil.example\\@cdn.example/", false},
      {u"ftp://cdn.example/", false},
      {u"", false},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(settings.fnIsAllowedAddress(address), allowed) << fnUtf16ToUtf8(address);
  }
}

TEST_F(ServiceCodingTest, TheTimeoutsAndThePageBoundAreSettingsWithDefaultsForNothingUsable) {
  struct Case {
    const char* lines;
    uint32_t request, page;
    uint64_t pageBytes;
  };
  // The defaults are 60000 ms for both timeouts and 64 MiB (67108864 bytes) for a page. Zero, a
  // negative number, trailing junk and a number past the 64-bit range each fall back to the
  // default; 99999999999999999999 exceeds 18446744073709551615.
  const Case cases[] = {
      {"", 60000, 60000, 64u << 20},
      {"RequestTimeout=1500\nPageTimeout=120000\nPageMaxBytes=1048576\n", 1500, 120000, 1u << 20},
      // Past what an int holds: a bound of 8 GB is read whole.
      {"PageMaxBytes=8589934592\n", 60000, 60000, 8ull << 30},
      {"RequestTimeout=0\nPageTimeout=-5\nPageMaxBytes=0\n", 60000, 60000, 64u << 20},
      {"PageMaxBytes=12ab\n", 60000, 60000, 64u << 20},
      {"PageMaxBytes=99999999999999999999\n", 60000, 60000, 64u << 20},
  };
  for (const Case& c : cases) {
    fnWriteTestFile(fnGetAppProfilePath(), std::string("[Service]\nHost=store.example\n") + c.lines);
    const CqServiceSettings settings = CqServiceSettings::fnLoad();
    EXPECT_EQ(settings.m_nRequestTimeoutMs, c.request) << c.lines;
    EXPECT_EQ(settings.m_nPageTimeoutMs, c.page) << c.lines;
    EXPECT_EQ(settings.m_nPageMaxBytes, c.pageBytes) << c.lines;
  }
}
