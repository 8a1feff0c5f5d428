// The account records in the registry and the other registry values.
#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "ViewerBoxes.h"
#include "TestPeers.h"
#include "app/TamsoViewerDlg.h"
#include "net/RegistryCipher.h"
#include "platform/Crypto.h"
#include "platform/Folders.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kBook = u"6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr std::u16string_view kIdInfo = u"Software\\Vellora\\TamsoViewer\\IDInfo";

// Returns marker texts for a missing key or a missing value, so a stored empty string can be told
// apart from both.
std::u16string fnStored(std::u16string_view key, std::u16string_view name) {
  CqRegKey k;
  if (!k.fnOpen(HKEY_CURRENT_USER, key)) return u"<no key>";
  return k.fnQueryString(name).value_or(u"<no value>");
}

// On failure these ASSERTs end only this helper, not the calling test, because a fatal assertion
// returns from the function it is in.
void fnStore(std::u16string_view key, std::u16string_view name, std::u16string_view value) {
  CqRegKey k;
  ASSERT_TRUE(k.fnCreate(HKEY_CURRENT_USER, key));
  ASSERT_TRUE(k.fnSetString(name, value));
}

}  // namespace

class RegistryRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { fnClearShownMessageBoxes(); }
  CqScratchFolder m_scratch;
  CqViewerBoxes m_viewerBoxes;
  CqTamsoViewerDlg m_dlg;
};

TEST_F(RegistryRecordsTest, RecordsReadBackUnderTheirOwnNameOnly) {
  const std::u16string book(kBook);
  m_dlg.fnWriteIDInfo(u"reader-042", book);
  const std::u16string first = fnStored(kIdInfo, book);
  // The stored text must not hold the user id as it was written.
  EXPECT_EQ(first.find(u"reader"), std::u16string::npos) << "stored in the clear";
  // Cleared so that the check below shows a successful read sets the member.
  m_dlg.m_strUserId.clear();
  EXPECT_EQ(m_dlg.fnReadIDInfo(book), u"reader-042");
  EXPECT_EQ(m_dlg.m_strUserId, u"reader-042");

  // Written again: only the two filler digits may differ.
  m_dlg.fnWriteIDInfo(u"reader-042", book);
  const std::u16string second = fnStored(kIdInfo, book);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    // Positions 3 and 7 may change between writes; every other character of the stored text must
    // repeat exactly.
    if (i != 3 && i != 7) {
      EXPECT_EQ(first[i], second[i]) << i;
    }
  }
  EXPECT_EQ(m_dlg.fnReadIDInfo(book), u"reader-042");

  // A record copied under another book's name reads as absent, and so do a
  // changed record, an empty text and a record whose second text is empty.
  const std::u16string other = u"11111111-2222-3333-4444-555555555555";
  // The same stored text, which reads correctly under the first book's name, is placed under
  // another name.
  fnStore(kIdInfo, other, first);
  m_dlg.m_strUserId = u"kept";
  // A rejected record returns empty and leaves m_strUserId as it was.
  EXPECT_EQ(m_dlg.fnReadIDInfo(other), u"");
  EXPECT_EQ(m_dlg.m_strUserId, u"kept");
  std::u16string changed = first;
  // Switching position 3 between 'F' and '0' turns a text that was valid for this book into one
  // that must fail to read.
  changed[3] = changed[3] == u'F' ? u'0' : u'F';  // a filler outside the range
  fnStore(kIdInfo, book, changed);
  EXPECT_EQ(m_dlg.fnReadIDInfo(book), u"");
  // The cases are empty text, non-hex letters, a 17-character text whose last digit is not hex,
  // and a four-digit text too short for a record.
  for (const std::u16string bad : {u"", u"ZZ", u"0123456789ABCDEFG", u"0123"}) {
    fnStore(kIdInfo, book, bad);
    EXPECT_EQ(m_dlg.fnReadIDInfo(book), u"") << fnUtf16ToUtf8(bad);
  }
  // An empty user id, written and then read back, also gives empty, the same as an absent record.
  m_dlg.fnWriteIDInfo(u"", book);
  EXPECT_EQ(m_dlg.fnReadIDInfo(book), u"");
  EXPECT_EQ(m_dlg.fnReadIDInfo(u"never-written"), u"");
}

TEST_F(RegistryRecordsTest, StoredRecordsAreTheProvidersRcFourOfTheRecordLayout) {
  // Undo the scramble by hand and decipher with openssl: the record is the
  // book id's bytes, the token's length (32 bits, little-endian), the token.
  fnWriteTestFile(fnGetAppProfilePath(), "[Service]\nRegistryPassPhrase=Ab12Cd34\n");
  const std::u16string book(kBook);
  m_dlg.fnWriteOTPInfo(u"SESSION-77", book);
  std::u16string hex = fnStored(u"Software\\Vellora\\TamsoViewer\\OTPInfo", book);
  // Each byte becomes two hex digits, and two extra characters are mixed in. With the 36-character
  // book id and the 10-character token, that is (36 + 4 + 10) * 2 + 2 = 102.
  ASSERT_EQ(hex.size(), (book.size() + 4 + 10) * 2 + 2);
  // Position 7 is removed first, so that removing position 3 does not shift it.
  hex.erase(7, 1);
  hex.erase(3, 1);
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(fnUtf16ToUtf8(hex.substr(i, 2)), nullptr, 16));
  // The three pairs share no index, so each swap undoes itself and their order does not matter.
  // Together they restore the first six bytes.
  std::swap(bytes[2], bytes[4]);
  std::swap(bytes[1], bytes[5]);
  std::swap(bytes[0], bytes[3]);
  // The key: MD5 of the UTF-16LE pass phrase, 40 bits and 88 zero bits.
  std::string phrase;
  // Each ASCII character gets a zero high byte, which is UTF-16LE only for ASCII input.
  for (const char c : std::string("Ab12Cd34")) phrase += {c, '\0'};
  const auto digest = fnMd5(std::span(reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size()));
  std::string keyHex;
  char digit[3];
  for (int i = 0; i < 16; ++i) {
    // keyHex ends as 32 hex digits, the 16-byte key that openssl -K is given here.
    snprintf(digit, sizeof digit, "%02x", i < 5 ? digest[i] : 0);
    keyHex += digit;
  }
  fnWriteTestFile(m_scratch / "rec.bin", bytes);
  // RC4 sits in OpenSSL 3's legacy provider. The default provider is named as well, since naming
  // any provider stops the default one from loading by itself.
  ASSERT_EQ(fnRunProgram({"openssl", "enc", "-d", "-rc4", "-provider", "legacy", "-provider", "default", "-K", keyHex,
                          "-in", (m_scratch / "rec.bin").string(), "-out", (m_scratch / "rec.txt").string()}),
            0);
  // The length bytes are built with an explicit size of 4, because a plain literal would end at
  // its first zero byte.
  const std::string expected = fnUtf16ToUtf8(book) + std::string("\x0a\0\0\0", 4) + "SESSION-77";
  EXPECT_EQ(fnReadTestFile(m_scratch / "rec.txt"), expected);

  // The same pass phrase reads it; another one does not.
  m_dlg.m_strUserId.clear();
  // fnAppSilentSignIn returns a reference. The session record is read only with this option on, as
  // the next test shows.
  m_dlg.fnAppSilentSignIn() = 1;
  EXPECT_TRUE(m_dlg.fnReadOTPInfo(book));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"SESSION-77");
  // A different pass phrase gives a different key, so the same stored record no longer reads.
  fnWriteTestFile(fnGetAppProfilePath(), "[Service]\nRegistryPassPhrase=other\n");
  m_dlg.m_strSessionToken.clear();
  EXPECT_FALSE(m_dlg.fnReadOTPInfo(book));
}

TEST_F(RegistryRecordsTest, SessionRecordsNeedTheOptionAndTheSameUser) {
  const std::u16string book(kBook);
  m_dlg.fnWriteIDInfo(u"reader-1", book);
  m_dlg.fnWriteOTPInfo(u"SESSION-1", book);
  m_dlg.fnAppSilentSignIn() = 0;
  // With the option off, the read fails and leaves the token empty.
  EXPECT_FALSE(m_dlg.fnReadOTPInfo(book));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"");
  m_dlg.fnAppSilentSignIn() = 1;
  EXPECT_TRUE(m_dlg.fnReadOTPInfo(book));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"SESSION-1");
  // Another user signed in and no user record for the book: not taken.
  const std::u16string other = u"A0000000-0000-0000-0000-000000000000";
  m_dlg.fnWriteOTPInfo(u"SESSION-2", other);
  // The other book has no user record, so with a user signed in its session record is refused.
  m_dlg.m_strUserId = u"someone";
  EXPECT_FALSE(m_dlg.fnReadOTPInfo(other));
  // No user at all on either side: taken.
  m_dlg.m_strUserId.clear();
  // With no signed-in user and no user record, the session record is taken.
  EXPECT_TRUE(m_dlg.fnReadOTPInfo(other));
  EXPECT_EQ(m_dlg.m_strSessionToken, u"SESSION-2");

  std::u16string token;
  // The mute record is kept under its own name, here "M-1", and is absent until written.
  EXPECT_FALSE(m_dlg.fnReadMuteOTPInfo(u"M-1", token));
  m_dlg.fnWriteMuteOTPInfo(u"MUTE-9", u"M-1");
  EXPECT_TRUE(m_dlg.fnReadMuteOTPInfo(u"M-1", token));
  EXPECT_EQ(token, u"MUTE-9");
}

TEST_F(RegistryRecordsTest, WithoutAProviderNothingIsStoredOrFoundAndStartUpSaysSo) {
  // A plain file is put where the state folder's crypto folder goes, so no provider is available
  // for the rest of the test.
  fnWriteTestFile(fnGetStateFolder() / "crypto", "not a folder");
  const std::u16string book(kBook);
  m_dlg.fnWriteIDInfo(u"reader-1", book);
  // An empty string here, rather than a marker, means the value exists but is empty.
  EXPECT_EQ(fnStored(kIdInfo, book), u"");
  EXPECT_EQ(m_dlg.fnReadIDInfo(book), u"");
  // Drains boxes shown earlier, so that the count below covers only the check.
  CqViewerBoxes::fnTake();
  EXPECT_FALSE(m_dlg.fnCheckRegistryCipher());
  const auto shown = CqViewerBoxes::fnTake();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(fnUtf16ToUtf8(shown[0]).starts_with("The Guest account you are currently using"));

  // A second scratch folder is expected to give a state folder without the blocking file, so the
  // check passes and shows no box.
  CqScratchFolder fine;
  EXPECT_TRUE(m_dlg.fnCheckRegistryCipher());
  EXPECT_TRUE(CqViewerBoxes::fnTake().empty());
}

TEST_F(RegistryRecordsTest, PathKeyAssociationMerchantAndHandOffValues) {
  constexpr std::u16string_view kTmb = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.tmb";
  // The first call writes the program path and version but no .tmb association; the second call
  // adds the association.
  m_dlg.fnWritePathKey();
  EXPECT_EQ(fnStored(u"Software\\Vellora\\TamsoViewer\\Path", u"Path"), (fnGetProgramFolder() / "Tamso.exe").u16string());
  EXPECT_EQ(fnStored(u"Software\\Vellora\\TamsoViewer\\Path", u"Version"), u"3.1.8");
  EXPECT_EQ(fnStored(kTmb, u"Progid"), u"<no key>");
  m_dlg.fnWritePathKey();
  EXPECT_EQ(fnStored(kTmb, u"Progid"), u"TamsoViewer.Document");

  EXPECT_EQ(m_dlg.fnReadMerchant(u"M-1"), u"");
  // The empty value name is the key's default value, which is read back for an empty merchant id.
  fnStore(u"Software\\TamsoViewer\\Merchant", u"", u"school=7");
  fnStore(u"Software\\TamsoViewer\\Merchant", u"M-1", u"a b&c");
  EXPECT_EQ(m_dlg.fnReadMerchant(u""), u"school=7");
  EXPECT_EQ(m_dlg.fnReadMerchant(u"M-1"), u"a b&c");
  EXPECT_EQ(m_dlg.fnReadMerchant(u"M-2"), u"");

  EXPECT_EQ(m_dlg.fnReadBHOFilePath(), u"");
  fnStore(u"Software\\Vellora\\TamsoViewer\\BHOFilePath", u"Path", u"/books/a.tmb");
  EXPECT_EQ(m_dlg.fnReadBHOFilePath(), u"/books/a.tmb");
}

TEST(DefaultBrowserPath, QuotesOrTheFirstBlankAfterTheLastBackslash) {
  CqScratchFolder scratch;
  std::u16string empty;
  EXPECT_EQ(fnGetDefaultBrowserPath(empty), u"");
  // A quoted command loses only its first and last quote and keeps what lies between. An unquoted
  // one ends at the first blank after the last backslash. With no closing quote, or no backslash,
  // the command comes back whole.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"\"C:\\Program Files\\Web\\web.exe\" -- \"%1\"", u"C:\\Program Files\\Web\\web.exe\" -- \"%1"},
      {u"\"C:\\Program Files\\Web\\web.exe\"", u"C:\\Program Files\\Web\\web.exe"},
      {u"C:\\Web\\web.exe -url %1", u"C:\\Web\\web.exe"},
      {u"C:\\Program Files\\Web\\web.exe", u"C:\\Program Files\\Web\\web.exe"},
      {u"\"C:\\odd path -x", u"\"C:\\odd path -x"},
      {u"web.exe %1", u"web.exe %1"},
  };
  for (const auto& [command, path] : cases) {
    CqRegKey key;
    ASSERT_TRUE(key.fnCreate(HKEY_CLASSES_ROOT, u"http\\shell\\open\\command"));
    ASSERT_TRUE(key.fnSetString(u"", command));
    // An empty cache makes each call read the registry again.
    std::u16string cache;
    EXPECT_EQ(fnGetDefaultBrowserPath(cache), path) << fnUtf16ToUtf8(command);
  }
  // A non-empty cache is returned as it is, whatever the registry holds.
  std::u16string cached = u"/usr/bin/browser";
  EXPECT_EQ(fnGetDefaultBrowserPath(cached), u"/usr/bin/browser");
}
