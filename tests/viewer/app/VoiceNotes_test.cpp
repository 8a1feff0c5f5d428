// Voice notes through the driver: the voice-recording dialog on its own and
// "MN_VOICE_RECORD" of the reader with an open book, takes from a WAV-file
// microphone (espeak-ng speech) under the test clock. The book's voice movie
// is listed by python3-yaswfp, voice.tmp and the note's stream decoded by
// ffmpeg; a damaged voice movie and one that cannot be written lose nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../moviekit/SoundTestHelpers.h"
#include "AudioPeers.h"
#include "VoiceMovieListing.h"
#include "DialogFixture.h"
#include "TestPeers.h"
#include "app/App.h"
#include "app/DlgVoiceRecord.h"
#include "app/ErrorMessageBox.h"
#include "app/TamsoViewerDlg.h"
#include "moviekit/Movie.h"
#include "moviekit/Parser.h"
#include "moviekit/Saver.h"
#include "net/SingleBookData.h"
#include "platform/Driver.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/Window.h"

namespace fs = std::filesystem;

namespace {

const std::u16string kBook = u"0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kBook8 = "0f8fad5b-d9cb-469f-a165-70867728950e";


class VoiceNotes : public CqDialogTest {
 protected:
  void SetUp() override {
    if (!fnHaveTool("sox") || !fnHaveTool("espeak-ng") || !fnHaveTool("ffmpeg"))
      GTEST_SKIP() << "sox, espeak-ng and ffmpeg are needed";
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    ASSERT_TRUE(fnMakeSpeechWav(m_mic, "Page three. Remember the diagram of the heart and the note below it."));
    m_pInput = std::make_unique<CqScopedSetting>("TAMSO_AUDIO_INPUT", "file:" + m_mic.string());
    fnWriteVoiceTemplate(fnMovies() / "TvVRtmp.tv");
  }

  // `inProgram` runs first once the driver is up.
  void fnRun(const std::string& name, const std::function<void(CqTamsoViewerDlg&)>& setUp,
             const std::function<void()>& inProgram = {}) {
    const fs::path data = fs::path(TAMSO_TEST_DATA) / "voice";
    std::vector<std::string> transcript = fnPlay(fnReadLines(data / (name + ".script")), [&] {
      if (inProgram) inProgram();
      CqEventLoop::fnGet().fnPostTask([&] {
        CqTamsoViewerDlg* dlg = fnMainDialog();
        ASSERT_NE(dlg, nullptr);
        setUp(*dlg);
      });
      theApp.InitInstance({});
    });
    fnCompareWithGolden(fnTokenized(transcript), data / (name + ".golden"));
  }
  // Texts the movies get name files in the scratch folder; the golden file
  // holds them as tokens.
  static std::vector<std::string> fnTokenized(std::vector<std::string> lines) {
    const std::string documents = fnGetDocumentsFolder().string();
    for (std::string& line : lines)
      for (size_t at; (at = line.find(documents)) != std::string::npos;) line.replace(at, documents.size(), "{documents}");
    return lines;
  }

  // The book open in the MagLoader reader at `page` of a book of ten pages:
  // what opening a "Tamso2" package of version 0x50001 leaves.
  static void fnOpenBook(CqTamsoViewerDlg& dlg, int page) {
    dlg.m_strBookId = theApp.m_strOpenBookId = kBook;
    dlg.m_bLibraryMode = 0;
    dlg.m_bReaderView = 1;
    dlg.m_nViewMode = kViewReader;
    dlg.m_bPackageV50001 = 1;
    dlg.m_strBookXmlPath = theApp.fnGetPath(kPathBookshelf) + u"book.xml";
    dlg.m_nCurrentPage = page;
    dlg.m_nPageCount = 10;
    dlg.m_strLangCode = u"TC";
  }

  std::string fnListMovie(const fs::path& movie) { return fnListVoiceMovie(movie, m_scratch.fnPath()); }

  // The samples the first `ms` test-clock milliseconds of the microphone
  // give, as a decoder gets them back from the stream.
  std::vector<int16_t> fnExpectedTake(const CqSSoundStream& stream, unsigned ms) {
    const auto data = fnWavData(m_mic);
    const size_t bytes = size_t(ms) * 44100 / 1000;
    std::vector<int16_t> samples(bytes / 2);
    for (size_t i = 0; i < samples.size() && 2 * i + 1 < data.size(); ++i)
      samples[i] = int16_t(data[2 * i] | data[2 * i + 1] << 8);
    return fnReconstruction(fnWaveFromSamples(samples, 2, 11025), stream);
  }

  // The sprite of the note at `frame` of a voice movie, in a movie of its own.
  static bool fnExtractNote(const fs::path& vrf, unsigned frame, const fs::path& out,
                            std::unique_ptr<CqSSoundStream>& stream) {
    CqSMovie saved;
    CqSParser().fnLoad(vrf, saved);
    const CqSFrameList& frames = saved.fnGetFrames();
    if (frame >= frames.size() || !frames[frame]) return false;
    for (const auto& record : *frames[frame]) {
      if (record->m_nType != CqSFrameRecord::placeObject) continue;
      auto* place = static_cast<const CqSPlaceObject*>(record.get());
      auto* sprite = dynamic_cast<CqSSprite*>(saved.fnGetCharacter(place->m_nCharId));
      if (place->m_strName != "S" || !sprite || !sprite->m_pSoundStream) continue;
      CqSMovie own;
      own.fnSetSize(100, 100);
      own.fnGetFrames() = fnCopyFrameList(sprite->m_frames);
      own.m_nFrameCount = int(own.fnGetFrames().size());
      own.fnGetSoundStreamSlot() = std::make_unique<CqSSoundStream>(*sprite->m_pSoundStream);
      stream = std::make_unique<CqSSoundStream>(*sprite->m_pSoundStream);
      CqSSaver::fnSave(out, own);
      return true;
    }
    return false;
  }

  static fs::path fnMovies() { return theApp.fnGetFsPath(kPathMovies); }
  static fs::path fnBookshelf() { return theApp.fnGetFsPath(kPathBookshelf); }
  fs::path fnVrf() const { return fnBookshelf() / (kBook8 + ".vrf"); }

  fs::path m_mic = m_scratch / "mic.wav";
  std::unique_ptr<CqScopedSetting> m_pInput;
};

}  // namespace

TEST_F(VoiceNotes, TheDialogRecordsATakeAndPlaysItBack) {
  std::unique_ptr<CqDlgVoiceRecord> dialog;
  intptr_t result = 0;
  std::vector<int16_t> decoded, expected;
  const fs::path data = fs::path(TAMSO_TEST_DATA) / "voice";
  auto transcript = fnPlay(fnReadLines(data / "dialog.script"), [&] {
    dialog = std::make_unique<CqDlgVoiceRecord>(u"content.xml", 0, u"SC", 1);
    result = dialog->DoModal();
  });
  fnCompareWithGolden(fnTokenized(transcript), data / "dialog.golden");
  EXPECT_EQ(result, IDOK);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->fnIsSaved());
  // The second take is the one kept: 600 ms of the microphone.
  CqSMovie* movie = dialog->fnGetRecorder().fnGetSMovie();
  ASSERT_TRUE(movie && movie->fnGetSoundStream());
  EXPECT_EQ(dialog->fnGetRecorder().fnGetWave().fnGetSamples().fnGetBytes(), 26460u);
  // voice.tmp is that take as ffmpeg decodes it.
  EXPECT_EQ(fnFfmpegDecode(fnMovies() / "voice.tmp", "swf"), fnExpectedTake(*movie->fnGetSoundStream(), 600));
  const fs::path wave = dialog->fnGetRecorder().fnGetSaveFile();
  EXPECT_TRUE(fs::exists(wave));
  dialog.reset();
  EXPECT_FALSE(fs::exists(wave)) << "the recorder's wave file goes with the dialog";
}

TEST_F(VoiceNotes, NotesOfABookGoToItsVoiceMovie) {
  fnRun("notes", [&](CqTamsoViewerDlg& dlg) { fnOpenBook(dlg, 3); });
  ASSERT_TRUE(fs::exists(fnVrf()));
  // Page 3 holds the first note, page 7 the second; the book of ten pages
  // got twelve frames, while the header's frame count is the movie's own 0;
  // nothing python3-yaswfp does not know.
  const std::string listing = fnListMovie(fnVrf());
  EXPECT_EQ(listing,
            "3 DefineSprite \n3 PlaceObject2 S\n4 RemoveObject2 \n7 DefineSprite \n7 PlaceObject2 S\n"
            "8 RemoveObject2 \nframes 12 0\n");
  // Each note's stream, in a movie of its own, is its take as ffmpeg decodes it.
  for (const auto& [frame, ms] : {std::pair<unsigned, unsigned>{3, 1000}, {7, 700}}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    std::unique_ptr<CqSSoundStream> stream;
    const fs::path note = m_scratch / ("note" + std::to_string(frame) + ".swf");
    ASSERT_TRUE(fnExtractNote(fnVrf(), frame, note, stream));
    const auto expected = fnExpectedTake(*stream, ms);
    ASSERT_FALSE(expected.empty()) << "the stream is the microphone's sound";
    EXPECT_EQ(fnFfmpegDecode(note, "swf"), expected);
  }
}

TEST_F(VoiceNotes, ADamagedVoiceMovieStaysAsItWas) {
  fnWriteTestFile(fnVrf(), "FWS\x07 not a movie");
  fnRun("damaged", [&](CqTamsoViewerDlg& dlg) { fnOpenBook(dlg, 2); });
  EXPECT_EQ(fnReadTestFile(fnVrf()), "FWS\x07 not a movie");
}

TEST_F(VoiceNotes, AVoiceMovieThatCannotBeWrittenStaysAsItWas) {
  // While the book's first note is recorded, a folder takes the voice
  // movie's place: no file can replace it.
  const fs::path blocker = fnVrf();
  std::function<void(CqDialog&)> previous;
  fnRun(
      "unwritable", [&](CqTamsoViewerDlg& dlg) { fnOpenBook(dlg, 4); },
      [&] {
        previous = fnSetDialogResponder([&](CqDialog& dialog) {
          if (previous) previous(dialog);
          if (dynamic_cast<CqDlgVoiceRecord*>(&dialog)) fs::create_directories(blocker / "kept");
        });
      });
  EXPECT_TRUE(fs::is_directory(blocker / "kept"));
  for (const auto& entry : fs::directory_iterator(fnBookshelf()))
    EXPECT_EQ(entry.path().filename().string().find("~qd"), std::string::npos) << entry.path();
}

TEST_F(VoiceNotes, TheDialogIsGivenTheBooksContentPageAndLanguage) {
  struct Case {
    const char* name;
    bool packaged;  // a package of the newer header versions
    bool magLoader;
    int page;
    bool pagesWritten;
  };
  const Case cases[] = {
      {"a newer package in the MagLoader reader", true, true, 0, true},
      {"a newer package in the AS3 reader", true, false, 5, false},
      {"an older package", false, true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string content, language;
    int page = -1;
    uint8_t flag = 9;
    const fs::path pageFile = m_scratch / "page1.swf";
    fnWithDialog([&](CqTamsoViewerDlg& dlg) {
      fnOpenBook(dlg, c.page);
      dlg.m_bPackageV50001 = c.packaged;
      dlg.m_strLangCode = u"CH";
      // A local book whose page file is gone since it was read.
      fnWriteTestFile(pageFile, "page one");
      dlg.m_pSingleBook = std::make_unique<CqSingleBookData>();
      dlg.m_pSingleBook->fnAdd(pageFile);
      dlg.m_pSingleBook->fnLoadPageFile(pageFile);
      fs::remove(pageFile);
      // The user records half a second and ends the dialog.
      std::function<void(CqDialog&)> previous;
      previous = fnSetDialogResponder([&](CqDialog& dialog) {
        if (previous) previous(dialog);
        auto* voice = dynamic_cast<CqDlgVoiceRecord*>(&dialog);
        if (!voice) return;
        content = voice->fnGetContentPath();
        page = voice->fnGetCurrentPage();
        language = voice->fnGetLanguageCode();
        flag = voice->fnGetBookFlag();
        voice->fnOnCommand(u"MN_START_RECORD", u"");
        m_clock->fnAdvance(500);
        voice->fnOnCommand(u"MN_END_RECORD", u"");
        voice->fnOnCommand(u"MN_EXIT", u"");
      });
      if (c.magLoader)
        dlg.fnOnReaderCommand(u"MN_VOICE_RECORD", u"", 0);
      else
        dlg.fnOnReaderCommandAS3(u"MN_VOICE_RECORD", u"", 0);
      fnSetDialogResponder(std::move(previous));
      EXPECT_EQ(fs::exists(pageFile), c.pagesWritten);
      dlg.m_pSingleBook.reset();
    });
    EXPECT_EQ(content, c.packaged ? theApp.fnGetPath(kPathBookshelf) + u"book.xml"
                                  : theApp.fnGetPath(kPathBookshelf) + kBook + u".tmb.tmp2");
    EXPECT_EQ(flag, c.packaged ? 1 : 0);
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(language, u"CH");
    // The note is in the page's frame; page 0 shares frame 1.
    const std::string listing = fnListMovie(fnVrf());
    const std::string frame = std::to_string(c.page == 0 ? 1 : c.page);
    EXPECT_NE(listing.find(frame + " PlaceObject2 S\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("frames 12 0\n"), std::string::npos) << listing;
    fs::remove(fnVrf());
  }
}
