// User.dat: every version it reads, what it writes, and damaged files that
// must lose nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "../library/BookshelfTestBytes.h"
#include "AppFixture.h"
#include "app/App.h"
#include "platform/Registry.h"

using namespace catalogue_test;
namespace fs = std::filesystem;

namespace {

std::string fnRecord(const std::u16string& id) {
  // One book record: five 32-bit values with the id after the third, then sixteen text fields,
  // several of them file names built from the id, then two more values.
  std::string out = fnLe32(3) + fnLe32(3) + fnLe32(4) + fnText(id) + fnLe32(5) + fnLe32(0);
  for (const std::u16string& t : std::initializer_list<std::u16string>{
           u"title", u"i2", u"i3", u"i4", u"1.00MB", u"i5", id + u".tmb.tmp3", id + u"_FullText.xml", id + u"_Prev.tmb",
           u"i6", id + u"_Big.tmb", u"2012/05/07 14:05:09", u"", id + u".drw", id + u".txd", id + u"_Note.xml"})
    out += fnText(t);
  return out + fnLe32(1) + fnLe32(4);
}

// The header takes 4 + 22 = 26 bytes, so the version occupies bytes 26 to 29 and the options start
// at byte 30.
const std::string kHeader = "\xFF\xFE\xFF\x0B" + std::string("T\0a\0m\0s\0o\0V\0i\0e\0w\0e\0r\0", 22);
const std::string kMenu = fnLe32(1) + fnLe32(3) + fnLe32(1) + fnText(u"Magazines") + fnLe32(1) + fnLe32(3) +
                          fnLe32(1) + fnLe32(4) + fnLe32(1) + fnText(u"Weekly");
const std::string kBooks = fnLe32(2) + fnRecord(u"A1") + fnRecord(u"B2");
const std::string kLogs = fnLe32(1) + fnText(u"2012/05/07 14:05:09;3.1.8;user;;O;");
const std::string kEntries = fnLe32(1) + fnText(u"2012") + fnText(u"5") + fnText(u"7") + fnText(u"i.swf") +
                             fnText(u"") + fnText(u"memo");
const std::string kSpare = fnLe32(0) + fnLe32(0);
const std::string kCalendar = fnLe32(0) + kEntries;
const std::string kQueue = fnLe32(1) + fnLe32(0) + fnLe32(0) + fnLe32(0) + fnText(u"A1") + fnText(u"A1.tmb") +
                           fnLe32(1000) + fnText(u"/dl") + fnText(u"A1.tmb.torrent");
// The sections' order in the current form: spare calendar, calendar, the catalogue's menu, books
// and logs, then the download queue.
const std::string kSections = kSpare + kCalendar + kMenu + kBooks + kLogs + kQueue;

// The defaults here are deliberately not the program's own, so a load that ignored the file would
// fail. The fields follow fnCurrentFile's write order.
struct CqOptions {
  std::u16string openBook = u"A1";
  uint32_t lastPage = 12, autoPlay = 5, flip = 0, language = 2, silent = 0, option2 = 0, tips = 0, skin = 1;
};

std::string fnCurrentFile(const CqOptions& o, const std::string& sections = kSections) {
  return kHeader + fnLe32(0x40001) + fnText(o.openBook) + fnLe32(o.lastPage) + fnLe32(o.autoPlay) + fnLe32(o.flip) +
         fnLe32(o.language) + fnLe32(o.silent) + fnLe32(o.option2) + fnLe32(o.tips) + fnLe32(o.skin) + sections;
}

class UserData : public CqAppTest {};

}  // namespace

TEST_F(UserData, ANewFileHoldsTheDefaultsInTheCurrentForm) {
  ASSERT_TRUE(theApp.fnSaveUserData());
  const std::string bytes = fnReadTestFile(theApp.fnGetUserDataPath());
  // The program's defaults: no open book, page 0, auto-play 3, flip, language, silent sign-in,
  // option2 and tips 1, skin 0.
  CqOptions defaults{u"", 0, 3, 1, 1, 1, 1, 1, 0};
  // Spare calendar and calendar (value, count), catalogue (five menu
  // counts, books, logs), download queue: twelve zero counts.
  EXPECT_EQ(bytes, fnCurrentFile(defaults, std::string(12 * 4, '\0')));
  EXPECT_EQ(bytes.substr(0, 4), "\xFF\xFE\xFF\x0B");
  // 0x40001 stored little-endian gives the bytes 01 00 04 00.
  EXPECT_EQ(bytes.substr(26, 4), std::string("\x01\x00\x04\x00", 4));
  EXPECT_EQ(theApp.fnGetUserDataPath(), fs::path(theApp.fnGetPath(kPathData)) / "User.dat");
}

TEST_F(UserData, EveryVersionLoadsAndIsWrittenBackInTheCurrentForm) {
  const CqOptions o;
  const std::string options20001 = fnText(o.openBook) + fnLe32(o.lastPage) + fnLe32(o.autoPlay) + fnLe32(o.flip) +
                                   fnLe32(o.language);
  // Fields a version lacks keep the defaults (silent sign-in 1, tips 1).
  struct Case {
    uint32_t version;
    std::string body;
    CqOptions expected;
  };
  // Version 0x10001 keeps every default except skin, which comes out as 1.
  CqOptions only20001 = o, only30001 = o, only10001{u"", 0, 3, 1, 1, 1, 1, 1, 1};
  // 0x20001 has no silent or tips field, so both keep the default 1.
  only20001.silent = 1, only20001.tips = 1;
  // 0x30001 has tips but no silent field.
  only30001.silent = 1;
  // The version 1 queue lacks one zero value and the torrent name. Once saved, it gains both, and
  // the name is the package name plus ".torrent".
  const std::string queueV1 = fnLe32(1) + fnLe32(1) + fnLe32(0) + fnText(u"A1") + fnText(u"A1.tmb") + fnLe32(1000) +
                              fnText(u"/dl");
  const std::string queueFromV1 = fnLe32(1) + fnLe32(1) + fnLe32(0) + fnLe32(0) + fnText(u"A1") + fnText(u"A1.tmb") +
                                  fnLe32(1000) + fnText(u"/dl") + fnText(u"A1.tmb.torrent");
  // Version 1 orders its sections differently and ends with an extra value, so the loader must
  // stop where the sections end and succeed anyway.
  const Case cases[] = {
      {0x40001, fnCurrentFile(o).substr(30), o},
      {0x30001, options20001 + fnLe32(o.option2) + fnLe32(o.tips) + fnLe32(o.skin) + kSections, only30001},
      {0x20001, options20001 + fnLe32(o.option2) + fnLe32(o.skin) + kSections, only20001},
      {0x10001, fnLe32(1) + kSections, only10001},
      {1, kMenu + kEntries + kBooks + queueV1 + fnLe32(1) + kLogs + fnLe32(0xDEAD), only10001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Resetting between cases keeps one version's values from hiding a field another version
    // failed to read.
    fnResetApp();
    const std::string file = kHeader + fnLe32(c.version) + c.body;
    fnWriteTestFile(theApp.fnGetUserDataPath(), file);
    ASSERT_TRUE(theApp.fnLoadUserData());
    EXPECT_TRUE(fnTakeMessages().empty());
    EXPECT_EQ(theApp.m_strOpenBookId, c.expected.openBook);
    EXPECT_EQ(theApp.m_nLastPage, int(c.expected.lastPage));
    EXPECT_EQ(theApp.m_nAutoPlayTime, int(c.expected.autoPlay));
    EXPECT_EQ(theApp.m_bFlipEffect, int(c.expected.flip));
    EXPECT_EQ(theApp.m_bSilentSignIn, int(c.expected.silent));
    EXPECT_EQ(theApp.m_bShowTooltips, int(c.expected.tips));
    EXPECT_EQ(theApp.m_nSkinOption, int(c.expected.skin));
    EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 2);
    ASSERT_TRUE(theApp.fnSaveUserData());
    // Version 1 has no spare calendar and no calendar value; its queue gets
    // the current form.
    std::string sections = kSections;
    // Version 1 is saved with an empty spare calendar and a zero calendar value before its
    // entries.
    if (c.version == 1) sections = kSpare + fnLe32(0) + kEntries + kMenu + kBooks + kLogs + queueFromV1;
    const std::string expected = fnCurrentFile(c.expected, sections);
    EXPECT_EQ(fnReadTestFile(theApp.fnGetUserDataPath()), expected);
    if (c.version == 0x40001) {
      EXPECT_EQ(expected, file);  // byte for byte
    }
    // The library movie's lists were written from the loaded catalogue.
    EXPECT_TRUE(fs::exists(fs::path(theApp.fnGetFilePath(kFileBookshelf))));
  }
}

TEST_F(UserData, APublicComputerAlwaysAllowsTheSilentSignIn) {
  CqRegKey key;
  ASSERT_TRUE(key.fnCreate(HKEY_CURRENT_USER, u"Software\\Vellora\\TamsoViewer"));
  ASSERT_TRUE(key.fnSetString(u"PublicComputer", u"1"));
  ASSERT_TRUE(theApp.fnIsPublicComputer());
  fnWriteTestFile(theApp.fnGetUserDataPath(), fnCurrentFile(CqOptions{}));
  ASSERT_TRUE(theApp.fnLoadUserData());
  EXPECT_EQ(theApp.m_bSilentSignIn, 1);
  ASSERT_TRUE(key.fnSetString(u"PublicComputer", u"1 "));
  EXPECT_FALSE(theApp.fnIsPublicComputer());
}

TEST_F(UserData, AFileOfAnotherKindIsAFirstRunAndIsKeptAside) {
  const std::string file = "\xFF\xFE\xFF\x0C" + std::string("T\0a\0m\0s\0o\0V\0i\0e\0w\0e\0r\0 \0", 24) +
                           fnCurrentFile(CqOptions{}).substr(26);
  fnWriteTestFile(theApp.fnGetUserDataPath(), file);
  // The load fails, message 205 is shown and the defaults stay (page 0), as on a first run.
  EXPECT_FALSE(theApp.fnLoadUserData());
  EXPECT_EQ(fnTakeMessages(), std::vector<std::u16string>{theApp.fnLoadLangString(205)});
  EXPECT_EQ(theApp.m_nLastPage, 0);
  // The save first keeps the unreadable file under ".damaged", then writes a new one.
  ASSERT_TRUE(theApp.fnSaveUserData());
  const fs::path aside = theApp.fnGetUserDataPath().string() + ".damaged";
  EXPECT_EQ(theApp.fnGetKeptAsidePath(), aside);
  EXPECT_EQ(fnReadTestFile(aside), file);
  // A second damaged file does not replace the first one kept.
  fnWriteTestFile(theApp.fnGetUserDataPath(), "garbage");
  EXPECT_FALSE(theApp.fnLoadUserData());
  ASSERT_TRUE(theApp.fnSaveUserData());
  EXPECT_EQ(fnReadTestFile(aside), file);
  // A second damaged file gets the suffix "-2", so the first copy kept survives.
  EXPECT_EQ(fnReadTestFile(aside.string() + "-2"), "garbage");
}

TEST_F(UserData, AnUnknownVersionIsNotAFirstRunAndIsKeptAside) {
  const std::string file = kHeader + fnLe32(0x50001) + "whatever a newer program wrote";
  fnWriteTestFile(theApp.fnGetUserDataPath(), file);
  // An unknown version loads "successfully" with the defaults in effect and message 205. Its file
  // is kept aside under a name carrying the version in hex.
  EXPECT_TRUE(theApp.fnLoadUserData());
  EXPECT_EQ(fnTakeMessages(), std::vector<std::u16string>{theApp.fnLoadLangString(205)});
  EXPECT_EQ(theApp.m_nAutoPlayTime, 3);
  ASSERT_TRUE(theApp.fnSaveUserData());
  EXPECT_EQ(fnReadTestFile(theApp.fnGetUserDataPath().string() + ".version-50001"), file);
}

TEST_F(UserData, ACutFileKeepsWhatWasReadAndLosesNothing) {
  const std::string file = fnCurrentFile(CqOptions{});
  // The byte offset where the catalogue's menu begins, counted back from the end.
  const size_t catalogueAt = file.size() - (kMenu + kBooks + kLogs + kQueue).size();
  // Every cut inside the file: a clear message, never a crash, and the
  // managers hold whole sections or their old state.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    // Every prefix, from empty to one byte short, must fail with exactly one message. The book
    // count must be 0 or 2, never a partial list.
    SCOPED_TRACE(cut);
    fnResetApp();
    fnWriteTestFile(theApp.fnGetUserDataPath(), file.substr(0, cut));
    EXPECT_FALSE(theApp.fnLoadUserData());
    EXPECT_EQ(fnTakeMessages().size(), 1u);
    const int books = theApp.m_BookshelfMngr.fnGetBookCount();
    EXPECT_TRUE(books == 0 || books == 2);
  }
  fnResetApp();
  // Forty bytes into the catalogue: the options before it apply, no books load, and the cut file
  // is kept aside on save.
  fnWriteTestFile(theApp.fnGetUserDataPath(), file.substr(0, catalogueAt + 40));
  EXPECT_FALSE(theApp.fnLoadUserData());
  EXPECT_EQ(theApp.m_nLastPage, 12);  // the options before the cut are in effect
  EXPECT_EQ(theApp.m_BookshelfMngr.fnGetBookCount(), 0);
  ASSERT_TRUE(theApp.fnSaveUserData());
  EXPECT_EQ(fnReadTestFile(theApp.fnGetUserDataPath().string() + ".damaged"), file.substr(0, catalogueAt + 40));
}

TEST_F(UserData, AFailedSaveIsReportedAndKeepsTheOldFile) {
  const std::string file = fnCurrentFile(CqOptions{});
  fnWriteTestFile(theApp.fnGetUserDataPath(), file);
  ASSERT_TRUE(theApp.fnLoadUserData());
  theApp.m_nLastPage = 99;
  // The file's place is taken by a folder: the rename cannot happen.
  const fs::path path = theApp.fnGetUserDataPath();
  // The real file moves to ".old" and a non-empty folder takes its name, so saving cannot replace
  // it.
  fs::rename(path, path.string() + ".old");
  fs::create_directories(path / "inside");
  EXPECT_FALSE(theApp.fnSaveUserData());
  const auto messages = fnTakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  // Only the start of the message is compared, because text may follow string 208.
  EXPECT_EQ(messages[0].substr(0, theApp.fnLoadLangString(208).size()), theApp.fnLoadLangString(208));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(fnReadTestFile(path.string() + ".old"), file);
}
