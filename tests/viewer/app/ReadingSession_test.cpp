// A reading session end to end: a package made by the store's packager is
// opened from the library, the reader reports its statistics and records,
// a spoken note is recorded for the page being read (espeak-ng through the
// WAV-file microphone), a drawing is made, and leaving the book closes its
// statistics: the voice movie (listed by python3-yaswfp), the drawing file,
// the last-read time in User.dat and the usage records the fake bookstore
// received.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "AudioPeers.h"
#include "BookstoreSuite.h"
#include "DriverTest.h"
#include "../../moviekit/SoundTestHelpers.h"
#include "app/App.h"
#include "app/TamsoViewerDlg.h"
#include "library/Annotations.h"
#include "library/BookHeader.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "TestPeers.h"
#include "VoiceMovieListing.h"

namespace fs = std::filesystem;

namespace {

const std::string kBook = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

class ReadingSession : public CqBookstoreSuite<CqDriverTest> {
 protected:
  void SetUp() override {
    if (!fnHaveTool("sox") || !fnHaveTool("espeak-ng")) GTEST_SKIP() << "sox and espeak-ng are needed";
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TAMSO_OPEN_COMMAND", "true", 1);
    theApp.fnReset();
    theApp.fnSetupFolders();
    ASSERT_NO_FATAL_FAILURE(fnUseBookstore(R"({"sessions": ["SESSION-STORED"], "version": "3.1.8"})"));
    ASSERT_TRUE(fnMakeSpeechWav(m_mic, "This page explains the heart."));
    m_pInput = std::make_unique<CqScopedSetting>("TAMSO_AUDIO_INPUT", "file:" + m_mic.string());
    fnWriteVoiceTemplate(theApp.fnGetFsPath(kPathMovies) / "TvVRtmp.tv");
    // The user signed in before.
    CqTamsoViewerDlg records;
    records.fnWriteIDInfo(u"reader-042", fnUtf8ToUtf16(kBook));
    records.fnWriteOTPInfo(u"SESSION-STORED", fnUtf8ToUtf16(kBook));
  }
  void TearDown() override {
    unsetenv("TAMSO_OPEN_COMMAND");
    theApp.fnReset();
  }
  static fs::path fnShelf() { return theApp.fnGetFsPath(kPathBookshelf); }

  // The transcript with the temporary and documents folders inside texts as
  // tokens.
  static std::vector<std::string> fnTokenized(std::vector<std::string> lines) {
    const std::string folders[][2] = {{fnGetTempFolder().string(), "{temp}"},
                                      {fnGetDocumentsFolder().string(), "{documents}"}};
    for (auto& line : lines)
      for (const auto& [folder, token] : folders)
        for (size_t at; (at = line.find(folder)) != std::string::npos;) line.replace(at, folder.size(), token);
    return lines;
  }

  fs::path m_mic = m_scratch / "mic.wav";
  std::unique_ptr<CqScopedSetting> m_pInput;
};

}  // namespace

TEST_F(ReadingSession, ABookReadLeavesItsNoteDrawingStatisticsAndRecords) {
  ASSERT_TRUE(s_pStore->fnMakePackage(kBookVersion30001, kBook, 6, fnShelf() / (kBook + ".tmb")));
  const fs::path data = fs::path(TAMSO_TEST_DATA) / "voice";
  const auto lines = fnPlay(fnReadLines(data / "session.script"), [&] { theApp.InitInstance({}); });
  fnCompareWithGolden(fnTokenized(lines), data / "session.golden");

  // The note of page 2 is in frame 2 of the book's voice movie.
  const fs::path vrf = fnShelf() / (kBook + ".vrf");
  ASSERT_TRUE(fs::exists(vrf));
  const std::string listing = fnListVoiceMovie(vrf, m_scratch.fnPath());
  EXPECT_NE(listing.find("2 PlaceObject2 S\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("PlaceObject2"), listing.rfind("PlaceObject2")) << "one note only";

  // The drawing went to the book's file when the book was left.
  CqDrawDataList drawings;
  drawings.fnLoadDrawData(fnShelf() / (kBook + ".drw"));
  ASSERT_EQ(drawings.m_arrEntries.size(), 1u);
  EXPECT_EQ(drawings.m_arrEntries[0].m_strPage, u"2");

  // User.dat holds the book's last-read time.
  theApp.fnReset();
  theApp.fnSetupFolders();
  ASSERT_TRUE(theApp.fnLoadUserData());
  const CqBookData* book = theApp.m_BookshelfMngr.fnFindBook(fnUtf8ToUtf16(kBook));
  ASSERT_NE(book, nullptr);
  EXPECT_TRUE(std::regex_match(fnUtf16ToUtf8(book->fnGetLastReadTime()), std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)")))
      << fnUtf16ToUtf8(book->fnGetLastReadTime());

  // The reader's records reached the service's log as they came.
  std::vector<std::string> events;
  for (const auto& line : s_pStore->fnReceivedLogs()) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex(";" + kBook + ";(\\w);([^;]*);3\\.1\\.8$")))
      events.push_back(match[1].str() + "=" + match[2].str());
  }
  EXPECT_EQ(events, (std::vector<std::string>{"R=2", "C=contents", "M=menu"}));
}
