// The driver's texts, folder tokens and the lines it refuses.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "DriverTest.h"
#include "platform/Controls.h"
#include "platform/Driver.h"
#include "platform/EventSink.h"
#include "platform/Folders.h"
#include "platform/Gdi.h"
#include "platform/MessageBox.h"
#include "platform/MovieCtrl.h"
#include "platform/Text.h"
#include "platform/WebCtrl.h"

namespace {

// Each case pairs a text with the only form fnDriverQuote may give it. A plain word stays bare. An
// empty text, a space, a quote, a backslash, a control byte or 0x7f forces quotes, with NUL and
// 0x7f written as two-digit \x escapes. UTF-8 letters above ASCII stay bare.
TEST(DriverText, QuotesOnlyWhatNeedsItAndSplitsItBack) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"中文", "中文"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnDriverQuote(c.text), c.quoted);
    // Set between two other words, the quoted form must split back into exactly one word equal to
    // the text, which shows where the quoting ends.
    auto words = fnDriverSplit("verb " + c.quoted + " end");
    ASSERT_TRUE(words) << c.quoted;
    EXPECT_EQ(*words, (std::vector<std::string>{"verb", c.text, "end"}));
  }
  // Each case must fail and leave a message in error: a quote never closed, an unknown escape, a
  // backslash at the very end, and a \x escape with one digit before the closing quote.
  for (const char* bad : {"\"open", "\"bad \\q\"", "\"x\\", "\"\\x4\""}) {
    std::string error;
    EXPECT_FALSE(fnDriverSplit(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

class DriverLines : public CqDriverTest {};

TEST_F(DriverLines, FoldersBecomeTokensOnlyAsWholeFolders) {
  CqDriver driver(nullptr, &*m_clock);
  const std::string program = fnGetProgramFolder().string();
  driver.fnSetFolder("bookshelf", fnGetDocumentsFolder() / "Tamso" / "Bookshelf");
  EXPECT_EQ(driver.fnTokenize(program + "/Tamso/a.tv"), "{program}/Tamso/a.tv");
  // A known folder is replaced by its token wherever it stands in the text, here inside XML tags.
  EXPECT_EQ(driver.fnTokenize("<string>" + program + "</string>"), "<string>{program}</string>");
  // The program path followed by 2 is another folder that only shares the prefix, so it stays as
  // it is: a token replaces only a whole folder.
  EXPECT_EQ(driver.fnTokenize(program + "2/x"), program + "2/x");
  // The bookshelf folder lies inside documents, and the set folder wins, giving {bookshelf}/b.tmb
  // rather than {documents}/Tamso/Bookshelf/b.tmb.
  EXPECT_EQ(driver.fnTokenize((fnGetDocumentsFolder() / "Tamso" / "Bookshelf" / "b.tmb").string()),
            "{bookshelf}/b.tmb");
  EXPECT_EQ(driver.fnTokenize((fnGetDocumentsFolder() / "x").string()), "{documents}/x");
  // Expanding turns tokens back into folders, temp included, and leaves an unknown token as
  // written.
  EXPECT_EQ(driver.fnExpand("{program}/a {temp}"), program + "/a " + fnGetTempFolder().string());
  EXPECT_EQ(driver.fnExpand("{unknown}"), "{unknown}");
}

// A window that hosts one movie control and records its events.
class CqSinkWnd : public CqWnd, public CqEventSink {
 public:
  // Records each event as the control id, the kind and its texts, so an empty args leaves a
  // trailing space, as in the expected 1019 fs MN_EXIT line.
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override {
    m_events.push_back(std::to_string(nCtrlId) + " fs " + fnUtf16ToUtf8(command) + " " + fnUtf16ToUtf8(args));
  }
  void OnFlashCall(int nCtrlId, const std::u16string& request) override {
    m_events.push_back(std::to_string(nCtrlId) + " call " + fnUtf16ToUtf8(request));
  }
  std::vector<std::string> m_events;
};

TEST_F(DriverLines, MovieEventsReachTheParentByControlIdAndGoWithTheControl) {
  CqSinkWnd host;
  ASSERT_TRUE(host.fnCreate(u"", WS_POPUP, {0, 0, 100, 100}));
  CqMovieCtrl first, second;
  ASSERT_TRUE(first.fnCreate({0, 0, 50, 50}, &host, 1019));
  ASSERT_TRUE(second.fnCreate({0, 0, 50, 50}, &host, 1027));
  // fnFind looks a control up by its id alone, whatever its parent.
  EXPECT_EQ(CqMovieCtrl::fnFind(1027), &second);
  first.fnFireFSCommand(u"MN_EXIT", u"");
  second.fnFireFlashCall(u"<invoke/>");
  EXPECT_TRUE(host.m_events.empty());  // posted, not called
  CqEventLoop::fnGet().fnPumpWaiting();
  // The pump delivers the two posted events in the order they were fired.
  EXPECT_EQ(host.m_events, (std::vector<std::string>{"1019 fs MN_EXIT ", "1027 call <invoke/>"}));
  // An event still queued when its control goes is dropped.
  host.m_events.clear();
  second.fnFireFSCommand(u"late", u"");
  second.DestroyWindow();
  CqEventLoop::fnGet().fnPumpWaiting();
  EXPECT_TRUE(host.m_events.empty());
  // Destroying the control also takes it out of the lookup by id.
  EXPECT_EQ(CqMovieCtrl::fnFind(1027), nullptr);
  // Without a driver the recording backend answers with its defaults.
  EXPECT_EQ(first.FlashVersion(), 10);
  first.SetVariable(u"m_nPage", u"3");
  EXPECT_EQ(first.GetVariable(u"m_nPage"), u"3");
  host.DestroyWindow();
}

TEST_F(DriverLines, LinesThatCannotBePlayedFailTheRun) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"box yes", "no box is open"},
      {"fs 1040 MN_READ", "no movie control 1040"},
      {"web 1028 complete", "no web control 1028"},
      {"filedialog cancel", "no file dialog is open"},
      {"advance soon", "usage: advance <milliseconds>"},
      {"dance", "no such script line: dance (type help for the script lines)"},
      {"pixel 5", "usage: pixel <x> <y>"},
      {"pixel -1 5", "no pixel at -1,5 on the screen"},
      {"fs \"open", "cannot read the line: a text without its closing quote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ::testing::TestPartResultArray failures;
    std::vector<std::string> transcript;
    {
      ::testing::ScopedFakeTestPartResultReporter spy(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      // An idle modal dialog keeps the program waiting, so the driver plays the script lines
      // against it.
      transcript = fnPlay({c.line, "quit"}, [] {
        CqDialog dialog(nullptr, u"Idle", {0, 0, 10, 10});
        dialog.DoModal();
      });
    }
    // Exactly one failure per bad line: the run stops there, so no second one follows.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find(c.message), std::string::npos)
        << failures.GetTestPartResult(0).message();
    // The same message also goes into the transcript after an exclamation mark and a space.
    EXPECT_NE(std::find(transcript.begin(), transcript.end(), std::string("! ") + c.message), transcript.end());
    EXPECT_EQ(std::find(transcript.begin(), transcript.end(), "> quit"), transcript.end());  // the run stopped
  }
}

TEST_F(DriverLines, HelpListsTheScriptLinesOneALineAndEveryVerbItNamesPlays) {
  const std::vector<std::string> transcript = fnPlay({"help", "quit"}, [] {
    CqDialog dialog(nullptr, u"Idle", {0, 0, 10, 10});
    dialog.DoModal();
  });
  // A heading, then a form and what it plays a line, indented.
  const auto help = std::find(transcript.begin(), transcript.end(), "> help");
  // The line right after the echoed help line must exist to hold the heading.
  ASSERT_TRUE(help != transcript.end() && help + 1 != transcript.end());
  EXPECT_TRUE(help[1].starts_with("Script lines")) << help[1];
  std::vector<std::string> verbs;
  for (const std::string& line : transcript) {
    if (!line.starts_with("  ")) continue;
    // The verb runs from the third character to the next space, or to the end when there is none:
    // npos minus 2 is still past the end, so substr stops there. An indented line reading box yes
    // gives box.
    const std::string verb = line.substr(2, line.find(' ', 2) - 2);
    // Each verb is kept once, in the order help first names it.
    if (std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) verbs.push_back(verb);
  }
  // The driver's own verbs that the other tests use must all be listed.
  for (const char* verb : {"fs", "box", "filedialog", "web", "advance", "quit", "help"})
    EXPECT_NE(std::find(verbs.begin(), verbs.end(), verb), verbs.end()) << verb;
  // Each verb it names is a line the driver knows: with words it does not
  // take, it fails on its usage (or its check), never as an unknown line.
  for (const std::string& verb : verbs) {
    SCOPED_TRACE(verb);
    ::testing::TestPartResultArray failures;
    std::vector<std::string> played;
    {
      ::testing::ScopedFakeTestPartResultReporter spy(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      played = fnPlay({verb + " 1 2 3 4 5 6", "quit"}, [] {
        CqDialog dialog(nullptr, u"Idle", {0, 0, 10, 10});
        dialog.DoModal();
      });
    }
    // Usage or check failures are caught by the spy and allowed; only the unknown-line message is
    // ruled out.
    EXPECT_EQ(std::find_if(played.begin(), played.end(),
                           [](const std::string& line) { return line.starts_with("! no such script line"); }),
              played.end());
  }
}

TEST_F(DriverLines, ALineOfTabsPlaysNothing) {
  // Lines of only tabs and spaces split into no words, so they play nothing, raise no failure
  // line, and the run still reaches quit.
  const std::vector<std::string> transcript = fnPlay({"\t", " \t ", "quit"}, [] {
    CqDialog dialog(nullptr, u"Idle", {0, 0, 10, 10});
    dialog.DoModal();
  });
  EXPECT_EQ(std::count_if(transcript.begin(), transcript.end(), [](const std::string& l) { return l.starts_with("!"); }),
            0);
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "> quit"), transcript.end());
}

TEST_F(DriverLines, AnswersBoxesAndFileDialogsAndPlaysTheClock) {
  std::vector<std::string> transcript = fnPlay(
      {"advance 250", "box no", "filedialog {documents}/a", "quit 3"}, [] {
        CqWnd main;
        main.fnCreate(u"Main", WS_POPUP | WS_VISIBLE, {0, 0, 200, 100});
        main.fnSetTimer(1, 100);
        EXPECT_EQ(fnMessageBox(u"Replace it?", u"Tamso", MB_YESNO, &main), IDNO);
        // false asks for a save dialog, reported as filedialog save. The default extension txt is
        // added to the answer a, giving {documents}/a.txt.
        CqFileDialog dialog(false, u"txt", u"", OFN_OVERWRITEPROMPT, u"Text|*.txt||", &main);
        // The initial folder is reported as a token, folder={documents}.
        dialog.fnSetInitialFolder(fnGetDocumentsFolder());
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // The loop ends on the script's quit 3 while its predicate is never true, so fnRunUntil
        // returns false and the quit code is 3.
        EXPECT_FALSE(CqEventLoop::fnGet().fnRunUntil([] { return false; }));
        EXPECT_EQ(CqEventLoop::fnGet().fnGetQuit(), 3);
      });
  // Lines beginning with > are the script lines as played, and the others are what the program
  // traced. Each box or dialog is reported open before the line that answers it, and its end right
  // after that line.
  const std::vector<std::string> expected = {
      "window CqWnd show 0,0 200x100",
      "box open Tamso \"Replace it?\" yesno",
      "> advance 250",
      "> box no",
      "box end no",
      "filedialog save Text|*.txt|| ext=txt folder={documents}",
      "> filedialog {documents}/a",
      "filedialog end {documents}/a.txt",
      "> quit 3",
      "window CqWnd hide",  // destroyed while shown
  };
  EXPECT_EQ(transcript, expected);
}

TEST_F(DriverLines, APixelLineReadsWhatTheScreenShows) {
  const std::vector<std::string> transcript = fnPlay({"pixel 12 13", "pixel 30 25", "quit"}, [] {
    CqWnd main;
    main.fnSetBackgroundColor(fnRgb(0x12, 0x34, 0x56));
    main.fnCreate(u"Main", WS_POPUP | WS_VISIBLE, {10, 10, 110, 60});
    CqButton child;  // painted over its parent
    child.fnSetBackgroundColor(fnRgb(0xAB, 0xCD, 0xEF));
    child.fnCreate(u"", WS_CHILD | WS_VISIBLE, {15, 10, 35, 20}, &main, 7);
    // Keeps the windows up until the script's quit ends the loop.
    CqEventLoop::fnGet().fnRunUntil([] { return false; });
  });
  // A pixel is reported as its screen point and a colour of six hex digits, in the order of
  // fnRgb's arguments: fnRgb(0x12, 0x34, 0x56) reads back as 123456.
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "pixel 12,13 123456"), transcript.end());
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "pixel 30,25 ABCDEF"), transcript.end());
}

TEST_F(DriverLines, KeysAndClicksReachTheActiveDialog) {
  struct Case {
    const char* line;
    intptr_t result;
  } cases[] = {{"key esc", IDCANCEL}, {"key enter", IDOK}, {"click 2", IDCANCEL}, {"click CqDialog 1", IDOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    intptr_t result = 0;
    // There is no quit line: the key or click ends the dialog, and with it the program, as the
    // script runs out.
    fnPlay({c.line}, [&] {
      CqDialog dialog(nullptr, u"Ask", {0, 0, 100, 50});
      result = dialog.DoModal();
    });
    EXPECT_EQ(result, c.result);
  }
}

// A dialog that stands for a message box, as the program's own boxes drawn
// by a movie do.
class CqMovieBox : public CqDialog {
 public:
  explicit CqMovieBox(CqWnd* owner) : CqDialog(owner, u"", {0, 0, 50, 20}) {}
  // Giving a box type marks the dialog as a message box to the driver, so box lines answer it.
  // MB_OK means it offers only OK.
  std::optional<uint32_t> fnGetBoxType() const override { return MB_OK; }
};

// A window whose timers open a box inside the one that is up: timer 1 a
// message box, timer 2 a movie box.
class CqBoxHost : public CqWnd {
 public:
  void OnTimer(uintptr_t id) override {
    // The timer is killed first so it fires once. The inner box runs its own loop, in which the
    // timer would keep firing and open more boxes.
    fnKillTimer(id);
    if (id == 1) {
      m_answers.push_back(fnMessageBox(u"Inner?", u"Tamso", MB_YESNO, this));
    } else {
      CqMovieBox box(this);
      m_answers.push_back(static_cast<int>(box.DoModal()));
    }
  }
  std::vector<int> m_answers;
};

TEST_F(DriverLines, ABoxLineAnswersTheInnermostBoxTheProgramsOwnIncluded) {
  CqBoxHost host;
  std::vector<int> outer;
  const std::vector<std::string> transcript =
      fnPlay({"advance 100", "box yes", "box cancel", "advance 100", "box ok", "box no"}, [&] {
        host.fnCreate(u"Host", WS_POPUP | WS_VISIBLE, {0, 0, 200, 100});
        // A movie box with a message box opened inside it...
        host.fnSetTimer(1, 100);
        CqMovieBox box(&host);
        outer.push_back(static_cast<int>(box.DoModal()));
        // ...and a message box with a movie box opened inside it.
        host.fnSetTimer(2, 100);
        outer.push_back(fnMessageBox(u"Outer?", u"Tamso", MB_OKCANCEL, &host));
        host.DestroyWindow();
      });
  // Each answer went to the box that opened last, as the box could take it.
  EXPECT_EQ(host.m_answers, (std::vector<int>{IDYES, IDOK}));
  EXPECT_EQ(outer, (std::vector<int>{IDOK, IDCANCEL}));
  std::vector<std::string> ends;
  for (const std::string& line : transcript)
    if (line.starts_with("box end ")) ends.push_back(line.substr(8));
  EXPECT_EQ(ends, (std::vector<std::string>{"yes", "ok", "ok", "cancel"}));
}

TEST_F(DriverLines, TheProgramsOwnLinesPlayWhileItRunsAndHelpListsThem) {
  int played = 0;
  ::testing::TestPartResultArray failures;
  std::vector<std::string> transcript;
  {
    ::testing::ScopedFakeTestPartResultReporter spy(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // The first shelf plays while the program's lines are registered. key esc ends that dialog and
    // with it their scope, so the second shelf is unknown.
    transcript = fnPlay({"shelf", "help", "key esc", "shelf"}, [&] {
      {
        // Registers a verb, its form, its help text and a handler for as long as lines lives,
        // followed by two lines of extra help text. The handler returns false on words it does not
        // take.
        CqScopedDriverLines lines({{"shelf", "shelf", "lists the shelf",
                                    [&](const std::vector<std::string>& words) {
                                      if (words.size() != 1) return false;
                                      ++played;
                                      // fnTrace adds a plain transcript line. fnNote adds one
                                      // marked with an exclamation mark that does not fail the
                                      // run.
                                      CqDriver::fnTrace("shelf empty");
                                      CqDriver::fnNote("nothing is on the shelf");
                                      return true;
                                    }}},
                                  {"Controls:", "  1040 the shelf"});
        CqDialog dialog(nullptr, u"Shelf", {0, 0, 10, 10});
        dialog.DoModal();
      }
      // Gone with the program's object: an unknown line again.
      CqDialog dialog(nullptr, u"After", {0, 0, 10, 10});
      dialog.DoModal();
    });
  }
  EXPECT_EQ(played, 1);
  // A note is no failure; the unknown line after is.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("no such script line: shelf"), std::string::npos);
  auto at = [&](const std::string& line) { return std::find(transcript.begin(), transcript.end(), line); };
  EXPECT_NE(at("shelf empty"), transcript.end());
  EXPECT_NE(at("! nothing is on the shelf"), transcript.end());
  // Help: the driver's lines, the program's, then its text.
  const auto form = std::find_if(transcript.begin(), transcript.end(),
                                 [](const std::string& line) { return line.starts_with("  shelf "); });
  ASSERT_NE(form, transcript.end());
  EXPECT_NE(form->find("lists the shelf"), std::string::npos);
  // The program's form comes after the echoed help line, and its extra text follows it directly.
  EXPECT_GT(form - transcript.begin(), at("> help") - transcript.begin());
  EXPECT_EQ(*(form + 1), "Controls:");
  EXPECT_EQ(*(form + 2), "  1040 the shelf");
}

TEST_F(DriverLines, AProgramLineWithWordsItDoesNotTakeFailsWithItsForm) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter spy(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    fnPlay({"shelf now", "quit"}, [] {
      // The handler refuses any word after the verb, so shelf now must fail with the usage built
      // from the form.
      CqScopedDriverLines lines({{"shelf", "shelf", "lists the shelf", [](const auto& words) { return words.size() == 1; }}},
                                {});
      CqDialog dialog(nullptr, u"Shelf", {0, 0, 10, 10});
      dialog.DoModal();
    });
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("usage: shelf"), std::string::npos);
}

}  // namespace

namespace {

// A worker whose transfer is in flight until the driver has played `after`;
// then its result (the line "result") is posted and the transfer ends. The
// driver's lines play meanwhile: a transfer holds no line back.
class CqLateTransfer {
 public:
  // The thread owns a pending transfer, and while that lives the transfer counts as in flight.
  explicit CqLateTransfer(std::string after)
      : m_thread([after = std::move(after), work = std::make_unique<CqPendingWork>(CqPendingWork::EqKind::transfer)]() mutable {
          auto played = [&] {
            const auto lines = CqDriver::fnGetActive()->fnGetTranscript();
            return std::find(lines.begin(), lines.end(), "> " + after) != lines.end();
          };
          while (!played()) std::this_thread::yield();
          // The result is posted before the work is released, so once the transfer is seen to end,
          // its result is already queued for the loop.
          CqEventLoop::fnGet().fnPostTask([] { CqDriver::fnTrace("result"); });
          work.reset();
        }) {}
  // Joins the thread, which ends only after the held line was played.
  ~CqLateTransfer() { m_thread.join(); }

 private:
  std::thread m_thread;
};

}  // namespace

TEST_F(DriverLines, SettleAndWaitHoldTheNextLinesForWhatTransfersBring) {
  // Each form holds the line after it until the result is in. The transfer
  // starts with the program and posts only once the holding line has been
  // played: without the hold, "quit" would come first.
  for (const std::string hold : {"settle", "wait res.*"}) {
    SCOPED_TRACE(hold);
    std::optional<CqLateTransfer> transfer;
    const auto lines = fnPlay({hold, "quit"}, [&] {
      transfer.emplace(hold);
      CqDialog dialog(nullptr, u"Idle", {0, 0, 10, 10});
      dialog.DoModal();
    });
    // Joining here, after the run, ends the thread before the next case starts a new one.
    transfer.reset();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("!"); }), 0);
    const auto held = std::find(lines.begin(), lines.end(), "> " + hold);
    const auto result = std::find(lines.begin(), lines.end(), "result");
    const auto quit = std::find(lines.begin(), lines.end(), "> quit");
    EXPECT_TRUE(held < result && result < quit && quit != lines.end());
  }
}

TEST_F(DriverLines, AWaitNothingInFlightCanAnswerFailsAtOnceUnderTheTestClock) {
  // Time moves only by script lines and nothing is in flight: the line can
  // never come, and the run fails at once instead of waiting out the guard.
  ::testing::TestPartResultArray failures;
  std::vector<std::string> lines;
  {
    ::testing::ScopedFakeTestPartResultReporter spy(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    lines = fnPlay({"wait never", "quit"}, [] {
      CqDialog dialog(nullptr, u"Idle", {0, 0, 10, 10});
      dialog.DoModal();
    });
  }
  // The failure is also written into the transcript, naming the pattern.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "! waited in vain for a line like never"), lines.end());
  // With no transfer in flight a settle holds nothing back.
  lines = fnPlay({"settle", "quit"}, [] {
    CqDialog dialog(nullptr, u"Idle", {0, 0, 10, 10});
    dialog.DoModal();
  });
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("!"); }), 0);
}
